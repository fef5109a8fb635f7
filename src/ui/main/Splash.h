#pragma once

#include <QDialog>

class QTimer;

// The start-up window, which doubles as the About window. At start-up its
// timer shows the main window after 1500 ms; "Go Away" does it at once.
class Splash final : public QDialog {
    Q_OBJECT
public:
    explicit Splash(const QString& programTitle, QWidget* parent = nullptr);

    QTimer* Timer1() const { return m_timer1; }
    void Command1_Click();

Q_SIGNALS:
    // The main window is due; normalState is true when "Go Away" asked for it.
    void showMainWindow(bool normalState);

private:
    void Timer1_Timer();
    QTimer* m_timer1;
};
