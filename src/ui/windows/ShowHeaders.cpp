/*
 * Shows a given text under a given caption in its own window, in one read-only box that is laid
 * out in twips and refitted at every resize.
 */
#include "ui/windows/ShowHeaders.h"

#include "ui/common/EscRule.h"
#include "ui/common/Twips.h"

#include <QPlainTextEdit>
#include <QResizeEvent>

ShowHeaders::ShowHeaders(const QString& caption, const QString& text, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_text1(new QPlainTextEdit(text, this)) {
    setObjectName(QStringLiteral("ShowHeaders"));
    // Closing deletes the window, so it must be created with new, and a raw pointer to it is
    // invalid afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(caption);
    resize(Twips::clientSize(6390, 3615));
    EscRule::coverWindow(this);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setAccessibleName(QStringLiteral("Headers"));
    m_text1->setGeometry(Twips::rect(105, 120, 6165, 3375));
    m_text1->setReadOnly(true);
    m_text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void ShowHeaders::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The text keeps its margins and fills the rest of the window.
    const QRect margins = Twips::rect(105, 120, 105, 120);
    // The width and height of margins hold one margin each, not a size, so twice their value comes
    // off for the two sides.
    m_text1->setGeometry(margins.x(), margins.y(), width() - 2 * margins.width(),
                         height() - 2 * margins.height());
}

QString ShowHeaders::text() const {
    return m_text1->toPlainText();
}
