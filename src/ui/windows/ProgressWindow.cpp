/*
 * Builds a small frameless window that stays on top and words a task's progress. SetUpWorking
 * comes first, as it stores the message and total that DoWorking joins with the current count.
 */
#include "ui/windows/ProgressWindow.h"

#include "ui/common/Twips.h"
#include "ui/common/WindowPlace.h"

#include <QLabel>
#include <QPushButton>

ProgressWindow::ProgressWindow(QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_workingMessage(new QLabel(this))
    , m_cmdCancel(new QPushButton(QStringLiteral("Cancel"), this)) {
    setObjectName(QStringLiteral("Working"));
    setFixedSize(Twips::px(5625), Twips::px(1005));
    centreOnScreen(this);
    setAutoFillBackground(true);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(2);
    m_workingMessage->setObjectName(QStringLiteral("WorkingMessage"));
    m_workingMessage->setGeometry(Twips::rect(195, 165, 4695, 345));
    QFont big = font();
    big.setPointSize(12);
    m_workingMessage->setFont(big);
    m_cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cmdCancel->setGeometry(Twips::rect(4425, 555, 1020, 300));
    connect(m_cmdCancel, &QPushButton::clicked, this, &QWidget::hide);
}

// The label keeps its earlier text until the next DoWorking. The total is 16 bits wide, so it
// holds at most 32767.
void ProgressWindow::SetUpWorking(qint16 total, const QString& message) {
    m_total = total;
    m_message = message;
    show();
}

// With message "Reading" and total 40, a call with 3 gives "Reading 3 of 40". Only the label
// changes, so a cancelled window stays hidden.
void ProgressWindow::DoWorking(int i) {
    m_workingMessage->setText(m_message + QStringLiteral(" ") + QString::number(i) + QStringLiteral(" of ") +
                              QString::number(m_total));
}

QString ProgressWindow::text() const {
    return m_workingMessage->text();
}
