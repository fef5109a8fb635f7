#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

// How many top-level windows of a kind are showing.
template <typename Window> int visibleWindows() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += qobject_cast<Window*>(widget) && widget->isVisible();
    return count;
}

// Deletes every window the test opened, and those closed but not yet deleted,
// before the test's database goes away.
inline void deleteAllWindows() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QPointer<QWidget>> windows; // deleting one may take others with it
    for (QWidget* w : QApplication::topLevelWidgets())
        windows.append(w);
    for (const QPointer<QWidget>& w : windows)
        delete w.data();
}
