/*
 * Shows one message at a time in a small fixed-size window and appends a note when others came
 * before it. The count runs until clear() sets it back to zero.
 */
#include "ui/windows/ErrBox.h"

#include "ui/common/EscRule.h"
#include "ui/common/Twips.h"

#include <QPlainTextEdit>

ErrBox::ErrBox(QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_msg(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("ErrBox"));
    setWindowTitle(QStringLiteral("Whoops"));
    setFixedSize(Twips::px(4710), Twips::px(1965));
    m_msg->setObjectName(QStringLiteral("Msg"));
    m_msg->setAccessibleName(QStringLiteral("Message"));
    m_msg->setGeometry(Twips::rect(180, 165, 4335, 1620));
    m_msg->setReadOnly(true);
    m_msg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    EscRule::coverWindow(this);
}

void ErrBox::InitAndOpen(const QString& message) {
    m_message = message;
    // Counted before earlier() is read: the first message gives 0 and gets no note, the third
    // gives 2 and reads "2 messages came before this one". The note goes only into the box, so
    // message() still returns the bare text.
    ++m_shown;
    QString text = message;
    if (earlier() > 0)
        text += QStringLiteral("\n\n") +
                (earlier() == 1 ? QStringLiteral("1 message came")
                                : QString::number(earlier()) + QStringLiteral(" messages came")) +
                QStringLiteral(" before this one: see Help, Message Log.");
    m_msg->setPlainText(text);
    show();
    // show() alone does not bring a box that is already open above other windows.
    raise();
}

void ErrBox::clear() {
    close();
    m_message.clear();
    m_shown = 0;
    m_msg->clear();
}
