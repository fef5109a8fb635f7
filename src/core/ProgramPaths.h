#pragma once

#include <QString>

// Where the program finds its files. The program directory is the directory of
// the executable; the data directory holds Grabwell.mdb and the default Parts
// and Downloads folders. An installed program (its help in ../share/grabwell)
// keeps them in the per-user data directory ($XDG_DATA_HOME/Grabwell, by
// default ~/.local/share/Grabwell); a program run from elsewhere, its build
// tree for one, keeps them beside itself when it can write there, otherwise
// in the per-user data directory too.
class ProgramPaths {
public:
    // Paths of the running executable.
    static ProgramPaths forExecutable();
    // Paths of a program in the given directory.
    static ProgramPaths forProgramDir(const QString& programDir);
    // Given directories (tests, demo): the data directory is used as it is.
    ProgramPaths(QString programDir, QString dataDir);

    const QString& programDir() const { return m_programDir; }
    const QString& dataDir() const { return m_dataDir; }
    QString databasePath() const { return m_dataDir + QStringLiteral("/Grabwell.mdb"); }
    // The directory holding QuickStart.txt and Manual.txt: beside the program,
    // or ../share/grabwell when installed.
    QString helpDir() const;
    // True when the help files are found in ../share/grabwell, not beside the program.
    bool isInstalled() const;
    // Makes the data directory with the default Parts and Downloads folders
    // in it; what exists stays. False when one could not be made.
    bool makeDefaultFolders() const;

private:
    QString m_programDir;
    QString m_dataDir;
};
