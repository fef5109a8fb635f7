#pragma once

#include "core/MessageLog.h"

#include <QString>

#include <functional>

// Every message the program shows goes through this interface, so that tests
// can record them and answer questions without a modal dialog.
class Messages {
public:
    virtual ~Messages() = default;
    // A message with one OK button. While a scan runs and a scan window is
    // set, it goes to that window instead and the caller goes on at once: a
    // box would hold the scan up, and its event loop would run the engine's
    // events inside the engine's own handler.
    void information(const QString& text) {
        if (m_log)
            m_log->add(text);
        if (m_scanWindow && m_scanning && *m_scanning)
            m_scanWindow(text);
        else
            showInformation(text);
    }
    // A question with Yes and No buttons; true means Yes.
    virtual bool question(const QString& text) = 0;
    virtual void beep() = 0;

    // The main window sets, for its life, the flag of a scan in progress and
    // the non-blocking message window (ErrBox); an empty window clears them.
    void setScanWindow(const bool* scanning, std::function<void(const QString&)> window) {
        m_scanning = window ? scanning : nullptr;
        m_scanWindow = std::move(window);
    }

    // Where every message is also kept, with its time (none: nowhere).
    void setLog(MessageLog* log) { m_log = log; }

protected:
    virtual void showInformation(const QString& text) = 0;

private:
    const bool* m_scanning = nullptr;
    std::function<void(const QString&)> m_scanWindow;
    MessageLog* m_log = nullptr;
};
