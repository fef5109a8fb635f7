#pragma once

#include "web/HarvestDriver.h"
#include "web/HarvesterView.h"
#include "web/HttpTransfer.h"

#include <QDialog>
#include <QHash>

struct AppContext;
class Messages;
class SharedWindows;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The web harvester window: settings, five counters, the status log, the
// "Get Pics" button (the default button, so Enter in a box presses it) and a
// "Stop" button for a run in progress. The start box takes "http://" or
// "https://" in front of the address, and keeps it: each run starts with the
// scheme the box holds, and plain text means http, as the label before the
// box then says. The Save-to folder, chosen by typing or with the directory
// picker, is checked before a run starts. The run itself is the
// HarvestDriver's; this class holds widgets and wiring.
class WebHarvester final : public QDialog, private HarvesterView {
    Q_OBJECT
public:
    WebHarvester(AppContext& context, SharedWindows& shared, QWidget* parent = nullptr);
    ~WebHarvester() override;

    // The most lines the status log keeps; older lines give way to new ones.
    static constexpr int kLogLines = 10000;

    const HarvestDriver& driver() const { return m_driver; }
    HttpTransfer& transfer() { return m_inet1; }
    QString statusText() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    void showSchemeOfStartBox();
    void startRun();
    bool saveDirectoryReady();
    void showRunning(bool running);

    // HarvesterView
    QString tbMatchPath() const override;
    QString tbSave() const override;
    QString tbSize() const override;
    QString tbMaxDown() const override;
    bool cbAlwaysDownload() const override;
    QString tbMaxPages() const override;
    QString tbMaxImages() const override;
    void showCounter(Counter box, const QString& text) override;
    void appendStatus(const QString& line) override;

    Messages& m_messages;
    SharedWindows& m_shared;
    QLabel* m_label1;
    QLineEdit* m_tbMatchPath;
    QLineEdit* m_tbSave;
    QPushButton* m_cbSave;
    QLineEdit* m_tbSize;
    QLineEdit* m_tbMaxDown;
    QCheckBox* m_cbAlwaysDownload;
    QLineEdit* m_tbMaxPages;
    QLineEdit* m_tbMaxImages;
    QHash<Counter, QLineEdit*> m_counters;
    QPlainTextEdit* m_tbStatus;
    QPushButton* m_getPics;
    QPushButton* m_cbStop;

    HttpTransfer m_inet1;
    HarvestDriver m_driver;
};
