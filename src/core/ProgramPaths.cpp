/*
 * Chooses where data lives from the place of one help file and from write permission.
 * forExecutable passes its directory to forProgramDir, which first tries a candidate with program
 * and data together and otherwise falls back on the per-user directory.
 */
#include "core/ProgramPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QString kHelpFile = QStringLiteral("QuickStart.txt");

QString installedHelpDir(const QString& programDir) {
    // cleanPath resolves the ".." in the text alone: /usr/bin gives /usr/share/grabwell.
    return QDir::cleanPath(programDir + QStringLiteral("/../share/grabwell"));
}

bool hasHelp(const QString& dir) {
    return QFileInfo::exists(dir + QLatin1Char('/') + kHelpFile);
}
} // namespace

ProgramPaths::ProgramPaths(QString programDir, QString dataDir)
    : m_programDir(std::move(programDir))
    , m_dataDir(std::move(dataDir)) {}

ProgramPaths ProgramPaths::forExecutable() {
    return forProgramDir(QCoreApplication::applicationDirPath());
}

ProgramPaths ProgramPaths::forProgramDir(const QString& programDir) {
    const ProgramPaths beside(programDir, programDir);
    if (!beside.isInstalled() && QFileInfo(programDir).isWritable())
        return beside;
    const QString dataDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Grabwell");
    const ProgramPaths paths(programDir, dataDir);
    // Only a missing data directory gets the default folders, so one the user deletes later is not
    // put back here.
    if (!QFileInfo::exists(dataDir))
        paths.makeDefaultFolders();
    return paths;
}

QString ProgramPaths::helpDir() const {
    return isInstalled() ? installedHelpDir(m_programDir) : m_programDir;
}

bool ProgramPaths::isInstalled() const {
    // Help beside the program wins even when ../share/grabwell has it too; with help in neither
    // place the program counts as not installed.
    return !hasHelp(m_programDir) && hasHelp(installedHelpDir(m_programDir));
}

bool ProgramPaths::makeDefaultFolders() const {
    QDir dir;
    return dir.mkpath(m_dataDir + QStringLiteral("/Parts")) &&
           dir.mkpath(m_dataDir + QStringLiteral("/Downloads"));
}
