#pragma once

#include "web/HarvesterView.h"

#include <QHash>
#include <QStringList>

#include <functional>

// The harvester window as the driver sees it: settings boxes a test fills in,
// counter boxes and status lines it reads back.
class FakeHarvesterView final : public HarvesterView {
public:
    QString matchPath;
    QString save;
    QString size = QStringLiteral("10000");
    QString maxDown = QStringLiteral("10");
    bool alwaysDownload = false;
    QString maxPages = QStringLiteral("25");
    QString maxImages = QStringLiteral("25");

    QHash<Counter, QString> counters;
    QStringList status;
    // Every text each counter box showed, in order.
    QHash<Counter, QStringList> counterHistory;

    QString tbMatchPath() const override { return matchPath; }
    QString tbSave() const override { return save; }
    QString tbSize() const override { return size; }
    QString tbMaxDown() const override { return maxDown; }
    bool cbAlwaysDownload() const override { return alwaysDownload; }
    QString tbMaxPages() const override { return maxPages; }
    QString tbMaxImages() const override { return maxImages; }

    void showCounter(Counter box, const QString& text) override {
        counters[box] = text;
        counterHistory[box].append(text);
    }
    void appendStatus(const QString& line) override {
        status.append(line);
        if (onStatus)
            onStatus(line);
    }
    // Called with each line as it is written, for a test to act at that step.
    std::function<void(const QString&)> onStatus;

    QString counter(Counter box) const { return counters.value(box); }
};
