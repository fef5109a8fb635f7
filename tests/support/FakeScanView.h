#pragma once

#include "engine/ScanLabelView.h"

#include <QStringList>

#include <map>

// The main window as the engine sees it: keeps every label's text (and the
// history of the texts each label showed), the enabled and visible states,
// the timers, the selected grid row and the ErrBox messages; and of the
// events, the articles examined, the files saved, the parts stored and the
// runs ended.
class FakeScanView final : public ScanLabelView {
public:
    QString server;
    // Off for long runs: the history grows with every text shown.
    bool keepHistory = true;

    QString newsServerText() const override { return server; }
    QString labelText(ScanLabel label) const override {
        const auto found = labels.find(label);
        return found == labels.end() ? QString() : found->second;
    }
    void setLabelText(ScanLabel label, const QString& text) override {
        labels[label] = text;
        if (keepHistory)
            history[label] << text;
    }
    void setControlEnabled(ScanControl control, bool on) override { enabled[control] = on; }
    void setControlVisible(ScanControl control, bool on) override { visible[control] = on; }
    void setTimerEnabled(ScanTimerId timer, bool on) override { timers[timer] = on; }
    void selectGroupRow(int row) override { selectedRow = row; }
    void showErrBox(const QString& message) override { errBox << message; }
    void roundEnded(bool foundNew, bool /*failed*/) override { roundsEnded << foundNew; }
    void runEnded() override {
        ++runsEnded;
        ScanLabelView::runEnded();
    }
    void articleExamined(std::int64_t fromFirst, std::int64_t count) override {
        examined << fromFirst;
        ScanLabelView::articleExamined(fromFirst, count);
    }
    void fileSaved(const QString& name, const QString& path) override {
        filesSaved << path;
        ScanLabelView::fileSaved(name, path);
    }
    void partStored(const QString& file, int partNo, int partTotal, qint64 bytes) override {
        partsStored << QStringLiteral("%1 %2/%3 %4").arg(file).arg(partNo).arg(partTotal).arg(bytes);
    }

    void articleFromFillServer(int count) override { fromFillServer = count; }

    QString label(ScanLabel label) const { return labelText(label); }
    bool isEnabled(ScanControl control) const {
        const auto found = enabled.find(control);
        return found != enabled.end() && found->second;
    }
    bool isVisible(ScanControl control) const {
        const auto found = visible.find(control);
        return found == visible.end() || found->second;
    }
    bool timerOn(ScanTimerId timer) const {
        const auto found = timers.find(timer);
        return found != timers.end() && found->second;
    }

    int fromFillServer = 0; // articles the fill server brought, as last told
    std::map<ScanLabel, QString> labels;
    std::map<ScanLabel, QStringList> history;
    std::map<ScanControl, bool> enabled;
    std::map<ScanControl, bool> visible;
    std::map<ScanTimerId, bool> timers;
    int selectedRow = -1;
    QStringList errBox;
    QList<bool> roundsEnded; // for each round over the groups: whether it found something new
    int runsEnded = 0;
    QList<std::int64_t> examined; // each article examined, after its group's first
    QStringList filesSaved;       // the path of each file saved
    QStringList partsStored;      // "file partNo/partTotal bytes" of each part stored
};
