#pragma once

#include "pipeline/PipelineEngineRig.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <map>

#include <fcntl.h>
#include <unistd.h>

// Every file under dir, recursively, with the bytes it holds.
inline std::map<QString, QByteArray> everyFile(const QString& dir) {
    std::map<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[path] = fileBytes(path);
    }
    return files;
}

// The pipeline's engine rig with what the fault tests read.
struct ReliabilityRig : PipelineEngineRig {
    QString partsDir() const { return rig.app.AppSettings.PartsDir; }
    // The article numbers asked for with ARTICLE, in order.
    QList<int> fetched() const {
        QList<int> numbers;
        for (const QByteArray& command : rig.server.commandsStartingWith("ARTICLE "))
            numbers << command.mid(8).toInt();
        return numbers;
    }
    bool idle() { return rig.context().State == SessionState::Idle && !rig.app.Scanning; }
    // Stop Now, and wait for the run to end.
    bool stop() {
        engine->cbStopNow_Click();
        return waitUntil([&] { return idle(); }, 20000);
    }
};

// A file system mounted over a directory for the life of this object: a
// tmpfs, or a FUSE view (bindfs) of a directory of its own, which has no
// unnamed files (O_TMPFILE), so that files are written under a scratch name.
class MountedDirectory final {
public:
    MountedDirectory(const QString& kind, const QString& dir)
        : m_dir(dir) {
        if (geteuid() != 0) {
            m_whyNot = QStringLiteral("mounting a file system needs root; run the suite as root (CI does)");
            return;
        }
        QStringList arguments;
        QString program = QStringLiteral("mount");
        if (kind == QLatin1String("tmpfs")) {
            arguments = {QStringLiteral("-t"),      QStringLiteral("tmpfs"), QStringLiteral("-o"),
                         QStringLiteral("size=4m"), QStringLiteral("tmpfs"), dir};
        } else {
            if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
                m_whyNot = QStringLiteral("/dev/fuse is missing: no FUSE file system can be mounted here");
                return;
            }
            program = QStringLiteral("bindfs");
            arguments = {m_under.path(), dir};
        }
        QProcess mount;
        mount.start(program, arguments);
        if (!mount.waitForFinished(20000) || mount.exitStatus() != QProcess::NormalExit ||
            mount.exitCode() != 0) {
            m_whyNot = program + QStringLiteral(" failed: ") +
                       QString::fromLocal8Bit(mount.readAllStandardError()) + mount.errorString();
            return;
        }
        m_mounted = true;
    }
    ~MountedDirectory() {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_dir});
    }
    // Empty when mounted, else why not.
    const QString& whyNot() const { return m_whyNot; }
    // Whether a file can be made there with no name (O_TMPFILE).
    bool takesUnnamedFiles() const {
        const int fd = ::open(QFile::encodeName(m_dir).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }

private:
    QString m_dir;
    QTemporaryDir m_under; // what a FUSE view shows
    QString m_whyNot;
    bool m_mounted = false;
};
