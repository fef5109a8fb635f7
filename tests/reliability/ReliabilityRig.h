#pragma once

#include "pipeline/PipelineEngineRig.h"

#include <QDirIterator>

#include <map>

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
