#pragma once

#include <QApplication>
#include <QWidget>

// How many top-level windows of a kind are showing.
template <typename Window>
int visibleWindows()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += qobject_cast<Window*>(widget) && widget->isVisible();
    return count;
}
