#pragma once

#include <QObject>

#include <functional>

class QWidget;

// The Esc key ends the whole program at once in every window marked with
// coverWindow(): no close handler runs, nothing is saved, nothing is sent.
// One filter on the application sees each key press before the controls do.
class EscRule final : public QObject {
    Q_OBJECT
public:
    using ExitFunction = std::function<void()>;

    // Installs the filter on the application; exitFunction defaults to ending
    // the process immediately.
    explicit EscRule(ExitFunction exitFunction = {});
    ~EscRule() override;

    static void coverWindow(QWidget* window);
    static bool covers(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ExitFunction m_exit;
};
