#pragma once

#include <QString>

// What the harvest driver needs of its window: the texts of the settings boxes
// (read when the driver needs them, so changes during a run take effect at
// their next use), the five counter boxes and the status log.
class HarvesterView {
public:
    enum class Counter { tbPagesFound, tbPagesSearched, tbFound, tbSkipped, tbDownloaded };

    virtual ~HarvesterView() = default;

    virtual QString tbMatchPath() const = 0;
    virtual QString tbSave() const = 0;
    virtual QString tbSize() const = 0;
    virtual QString tbMaxDown() const = 0;
    virtual bool cbAlwaysDownload() const = 0;
    virtual QString tbMaxPages() const = 0;
    virtual QString tbMaxImages() const = 0;

    virtual void showCounter(Counter box, const QString& text) = 0;
    // Appends one line to the status log and shows it.
    virtual void appendStatus(const QString& line) = 0;
};
