#pragma once

#include "FakeHarvesterView.h"
#include "core/AppSettings.h"
#include "support/MessageRecorder.h"
#include "web/HarvestDriver.h"
#include "web/HttpTransfer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// A list of texts written as plain literals.
inline QStringList lines(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// One harvester without a window: the driver, a real transfer, a fake view and
// a message recorder, saving into a fresh directory.
struct HarvestHarness {
    HarvestHarness() {
        view.save = saveDir();
        QDir().mkpath(view.save);
    }

    // Presses "Get Pics" and waits for the run to end; false when it did not.
    bool run(int seconds = 20) {
        QSignalSpy ended(&driver, &HarvestDriver::runEnded);
        driver.GetPics_Click();
        if (!driver.running())
            return true;
        return ended.wait(seconds * 1000);
    }

    QString saveDir() const { return root.path() + QStringLiteral("/saved"); }
    QStringList savedFiles() const {
        return QDir(saveDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QByteArray saved(const QString& name) const {
        QFile file(saveDir() + u'/' + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString counter(HarvesterView::Counter box) const { return view.counter(box); }

    QTemporaryDir root;
    FakeHarvesterView view;
    MessageRecorder messages;
    HttpTransfer transfer;
    AppSettings settings = defaultSettings();
    HarvestDriver driver{view, transfer, messages, settings};
};
