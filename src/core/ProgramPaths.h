#pragma once

#include <QString>

// Where the program finds its files. The program directory is the directory of
// the executable; the data directory holds Grabwell.mdb and the default Parts
// and Downloads folders: the program directory when it can be written to,
// otherwise the per-user data directory (~/.local/share/Grabwell).
class ProgramPaths {
public:
    // Paths of the running executable.
    static ProgramPaths forExecutable();
    // Given directories (tests, demo): the data directory is used as it is.
    ProgramPaths(QString programDir, QString dataDir);

    const QString& programDir() const { return m_programDir; }
    const QString& dataDir() const { return m_dataDir; }
    QString databasePath() const { return m_dataDir + QStringLiteral("/Grabwell.mdb"); }
    // The directory holding QuickStart.txt and Manual.txt: beside the program,
    // or ../share/grabwell when installed.
    QString helpDir() const;

private:
    QString m_programDir;
    QString m_dataDir;
};
