/*
 * Copies the log's existing entries into a read-only text box, then appends one line for each
 * entry the log announces through its added signal. Both go through MessageLog::line(), so old and
 * new entries look alike. The window keeps no list of its own: lines() and copyAll() read the text
 * box back and so give what it still holds.
 */
#include "ui/windows/MessageLogWindow.h"

#include "core/MessageLog.h"
#include "ui/common/EscRule.h"
#include "ui/common/Twips.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

MessageLogWindow::MessageLogWindow(MessageLog& log, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_list(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("MessageLog"));
    setWindowTitle(QStringLiteral("Message Log"));
    resize(Twips::clientSize(9000, 4500));
    m_list->setObjectName(QStringLiteral("LogList"));
    m_list->setAccessibleName(QStringLiteral("Messages and status changes, newest last"));
    m_list->setReadOnly(true);
    m_list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Past this many lines the box drops its oldest as new ones are appended, so a window left
    // open does not grow without end.
    m_list->setMaximumBlockCount(int(MessageLog::kKeptEntries));
    auto* where = new QLabel(QStringLiteral("Also written to ") + log.filePath(), this);
    where->setObjectName(QStringLiteral("lbLogFile"));
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* copy = new QPushButton(QStringLiteral("&Copy All"), this);
    copy->setObjectName(QStringLiteral("cbCopyAll"));
    connect(copy, &QPushButton::clicked, this, &MessageLogWindow::copyAll);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(where, 1);
    bottom->addWidget(copy);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(bottom);

    QStringList lines;
    for (const MessageLog::Entry& entry : log.entries())
        lines << MessageLog::line(entry);
    m_list->setPlainText(lines.join(u'\n'));
    m_list->verticalScrollBar()->setValue(m_list->verticalScrollBar()->maximum());
    connect(&log, &MessageLog::added, this, [this](const MessageLog::Entry& entry) {
        // Follows the newest line unless the user scrolled up to read.
        QScrollBar* bar = m_list->verticalScrollBar();
        // Read before the append, which can raise the maximum: a bar at 40 of 40 would stand at 40
        // of 41 afterwards and look as if the user had scrolled up.
        const bool atEnd = bar->value() == bar->maximum();
        m_list->appendPlainText(MessageLog::line(entry));
        if (atEnd)
            bar->setValue(bar->maximum());
    });
    EscRule::coverWindow(this);
}

QStringList MessageLogWindow::lines() const {
    const QString text = m_list->toPlainText();
    // Splitting an empty string yields one empty string, so an empty box is answered separately
    // with an empty list.
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

void MessageLogWindow::copyAll() const {
    // The last line has no line end in the box; one is added so that pasted text ends with a
    // complete line.
    QGuiApplication::clipboard()->setText(m_list->toPlainText() + u'\n');
}
