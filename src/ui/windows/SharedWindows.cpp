/*
 * Keeps one folder picker and one error box, each created at first need and then reused. Windows
 * register a receiver under a tag; showPickDir gives the picker that tag, and the picker's
 * callback goes through deliver, which finds the receiver by tag.
 */
#include "ui/windows/SharedWindows.h"

#include "ui/common/WindowPlace.h"
#include "ui/windows/ErrBox.h"
#include "ui/windows/PickDir.h"

#include <QApplication>
#include <QMainWindow>

SharedWindows::SharedWindows(Messages& messages)
    : m_messages(messages) {}

// Neither window is given a parent here, so they are deleted by hand; deleting a null pointer does
// nothing.
SharedWindows::~SharedWindows() {
    delete m_pickDir;
    delete m_errBox;
}

void SharedWindows::registerReceiver(const QString& tag, Receiver receiver) {
    if (receiver)
        m_receivers[tag] = std::move(receiver);
    else
        m_receivers.erase(tag); // the window is gone: its choice goes nowhere
}

PickDir* SharedWindows::showPickDir(const QString& tag, const QString& currentValue) {
    if (!m_pickDir)
        m_pickDir =
            new PickDir(m_messages, [this](const QString& t, const QString& path) { deliver(t, path); });
    m_pickDir->SetCallBack(tag);
    m_pickDir->openAt(currentValue);
    m_pickDir->show();
    m_pickDir->raise();
    return m_pickDir;
}

void SharedWindows::unloadPickDir() {
    if (m_pickDir)
        m_pickDir->close();
}

// A tag without a receiver is ignored, so a choice made after its window unregistered is dropped.
void SharedWindows::deliver(const QString& tag, const QString& path) {
    const auto receiver = m_receivers.find(tag);
    if (receiver != m_receivers.end())
        receiver->second(path);
}

void SharedWindows::showError(const QString& message) {
    if (!m_errBox)
        m_errBox = new ErrBox;
    // Over the window the user is at, else over the main window; where the
    // user moved it, once shown.
    if (!m_errBox->isVisible()) {
        // This is null when no window of the program is active; the loop then takes the first
        // visible main window.
        QWidget* over = QApplication::activeWindow();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (!over && qobject_cast<QMainWindow*>(window) && window->isVisible())
                over = window;
        placeOver(m_errBox, over);
    }
    m_errBox->InitAndOpen(message);
}

void SharedWindows::clearErrors() {
    if (m_errBox)
        m_errBox->clear();
}
