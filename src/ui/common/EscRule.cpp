/*
 * Marks windows with a dynamic property and looks it up from any control through its top-level
 * window, so marking the window covers its children too.
 */
#include "ui/common/EscRule.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <cstdlib>

namespace {
const char* const kCoveredProperty = "grabwellEscEndsProgram";
}

EscRule::EscRule(ExitFunction exitFunction)
    : m_exit(exitFunction ? std::move(exitFunction) : ExitFunction([] { std::_Exit(0); })) {
    qApp->installEventFilter(this);
}

EscRule::~EscRule() {
    qApp->removeEventFilter(this);
}

void EscRule::coverWindow(QWidget* window) {
    window->setProperty(kCoveredProperty, true);
}

bool EscRule::covers(const QWidget* window) {
    return window && window->window()->property(kCoveredProperty).toBool();
}

bool EscRule::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees events of all objects, so isWidgetType() has to come before the cast to
    // QWidget.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        watched->isWidgetType() && covers(static_cast<QWidget*>(watched))) {
        m_exit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
