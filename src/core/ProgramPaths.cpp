#include "core/ProgramPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

ProgramPaths::ProgramPaths(QString programDir, QString dataDir)
    : m_programDir(std::move(programDir))
    , m_dataDir(std::move(dataDir)) {}

ProgramPaths ProgramPaths::forExecutable() {
    const QString programDir = QCoreApplication::applicationDirPath();
    if (QFileInfo(programDir).isWritable())
        return {programDir, programDir};
    const QString dataDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Grabwell");
    QDir().mkpath(dataDir);
    return {programDir, dataDir};
}

QString ProgramPaths::helpDir() const {
    if (QFileInfo::exists(m_programDir + QStringLiteral("/QuickStart.txt")))
        return m_programDir;
    const QString installed = QDir::cleanPath(m_programDir + QStringLiteral("/../share/grabwell"));
    return QFileInfo::exists(installed + QStringLiteral("/QuickStart.txt")) ? installed : m_programDir;
}
