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
    m_msg->setPlainText(message);
    show();
    raise();
}

QString ErrBox::message() const {
    return m_msg->toPlainText();
}
