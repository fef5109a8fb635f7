/*
 * Lists the newsgroups the server knows and moves the stored scan position of the chosen one,
 * either back to 0 or forward to the server's last article. The constructor fills the list, Init()
 * must then set the mode, and the button asks for confirmation before it calls reset() or clear().
 * While that action runs, m_busy and the disabled window keep out a second action and a close.
 * Errors of the action end up in the button's handler as messages.
 */
#include "ui/windows/PickGroup.h"

#include "core/AppContext.h"
#include "core/AppError.h"
#include "core/ErrorReport.h"
#include "core/Messages.h"
#include "core/RecordTables.h"
#include "ui/common/EscRule.h"
#include "ui/common/SortedListItem.h"
#include "ui/common/Twips.h"
#include "ui/common/WindowPlace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>

namespace {
// These words are the mode and also its display text: the title, the button and the question are
// built from them.
const QString kReset = QStringLiteral("Reset");
const QString kClear = QStringLiteral("Clear");
// The connection time-out, whatever the client reports it as.
const long kConnectTimeout = 10060;
} // namespace

PickGroup::PickGroup(AppContext& context, LastArticleQuery lastArticle, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_ctx(context)
    , m_lastArticle(std::move(lastArticle))
    , m_list1(new QListWidget(this))
    , m_cbButton(new QPushButton(this))
    , m_label1(new QLabel(this)) {
    setObjectName(QStringLiteral("PickGroup"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(Twips::clientToHold(4860, 3675, 4613, 3480 + 210, 75));
    centreOnScreen(this);
    EscRule::coverWindow(this);
    m_list1->setObjectName(QStringLiteral("List1"));
    m_list1->setAccessibleName(QStringLiteral("Newsgroups"));
    m_list1->setGeometry(Twips::rect(248, 255, 4365, 2595));
    m_list1->setSortingEnabled(true);
    m_cbButton->setObjectName(QStringLiteral("cbButton"));
    m_cbButton->setGeometry(Twips::rect(1200, 3060, 2265, 375));
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setGeometry(Twips::rect(75, 3480, 3105, 210));
    connect(m_cbButton, &QPushButton::clicked, this, &PickGroup::cbButton_Click);

    // Loading: every group but those the server did not know.
    m_label1->clear();
    // Stays disabled when the list is empty, and also when loading throws, since the line that
    // enables it is then never reached.
    m_cbButton->setEnabled(false);
    trapErrors(m_ctx.messages, QStringLiteral("Form_Load"), [this] {
        for (const RecordTables::GroupEntry& group : RecordTables::groupsKnownToServer(m_ctx.AppDatabase)) {
            auto* entry = new SortedListItem(group.Name);
            // The row's ID travels with the entry, so the sorting of the list can't part a name
            // from its record.
            entry->setData(Qt::UserRole, group.ID);
            m_list1->addItem(entry);
        }
        if (m_list1->count() > 0) {
            m_list1->setCurrentRow(0);
            m_cbButton->setEnabled(true);
        }
    });
}

// An unknown word is ignored and leaves the earlier mode in place. Until a valid one arrives the
// mode is empty and the button does nothing.
void PickGroup::Init(const QString& mode) {
    if (mode != kReset && mode != kClear)
        return;
    m_mode = mode;
    const QString caption = mode + QStringLiteral(" Newsgroup");
    setWindowTitle(caption);
    m_cbButton->setText(caption);
}

void PickGroup::cbButton_Click() {
    QListWidgetItem* entry = m_list1->currentItem();
    if (!entry || m_mode.isEmpty())
        return;
    const QString name = entry->text();
    const int id = entry->data(Qt::UserRole).toInt();
    if (!m_ctx.messages.question(m_mode + QStringLiteral(" ") + name +
                                 QStringLiteral("? (This action can not be reversed.)")))
        return;
    // The window answers nothing until the server has: no second action, no close.
    m_busy = true;
    setEnabled(false);
    // Runs on each way out, also when an exception passes through. The messages shown below still
    // appear while the window is disabled.
    const auto done = qScopeGuard([this] {
        setEnabled(true);
        m_busy = false;
    });
    try {
        if (m_mode == kReset)
            reset(id, name);
        else
            clear(id, name);
    } catch (const AppError& error) {
        // clear() leaves its "Contacting" text behind when it throws, so it is removed here.
        m_label1->clear();
        if (error.number() == kConnectTimeout)
            m_ctx.messages.information(
                QStringLiteral("Can't clear group. You may not be connected to the internet."));
        else
            m_ctx.messages.information(
                errorReportText(QStringLiteral("cbButton"), error.number(), error.description()));
    }
}

// Disabling the window stops its controls, but a close request still comes as an event and has to
// be refused here while an action runs.
void PickGroup::closeEvent(QCloseEvent* event) {
    if (m_busy)
        event->ignore();
    else
        QWidget::closeEvent(event);
}

// Touches only the database; the server is not asked.
void PickGroup::reset(int id, const QString& name) {
    RecordTables::setLastMessageID(m_ctx.AppDatabase, id, 0);
    m_ctx.messages.information(
        name + QStringLiteral(" has been reset. Scanning will begin at the first message found "
                              "in the newsgroup."));
}

void PickGroup::clear(int id, const QString& name) {
    const AppSettings& s = m_ctx.AppSettings;
    m_label1->setText(QStringLiteral("Contacting ") + s.NewsServer + QStringLiteral("..."));
    // The query below blocks the event loop, so the text would not show in time without painting
    // it at once.
    m_label1->repaint();
    // Thrown as an AppError so that cbButton_Click reports it like a failed query.
    if (!m_lastArticle)
        throw AppError(51, QStringLiteral("No news client is available."));
    // The name and password go out empty when no password is required, even if the settings still
    // hold some.
    const qint64 last = m_lastArticle(s.NewsServer, s.PasswordRequired ? s.UserName : QString(),
                                      s.PasswordRequired ? s.Password : QString(), name);
    // Written only after the query has returned: a failure leaves the old position untouched.
    RecordTables::setLastMessageID(m_ctx.AppDatabase, id, last);
    m_label1->clear();
    m_ctx.messages.information(name +
                               QStringLiteral(" has been cleared. Downloading will resume when new articles "
                                              "arrive at your news server."));
}
