/*
 * Lets the user edit one newsgroup's download filters and writes them back to the database. The
 * constructor loads the stored settings for the channel id into the boxes; each edit of a subject
 * list refreshes the warning, and Save parses the sizes, has GroupFilterSettings judge the whole
 * and stores it only when no problem turned up. Both messages go into wrapping labels, so each
 * change of text is followed by fitHeight. The window deletes itself on closing, so pointers to it
 * or its boxes must not be kept after that.
 */
#include "ui/windows/ChannelFilters.h"

#include "core/AppError.h"
#include "pipeline/GroupFilter.h"
#include "ui/common/EscRule.h"
#include "ui/common/WindowPlace.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Without wrapping, one line on screen is one line of the list, so a long pattern is not mistaken
// for two.
QPlainTextEdit* listBox(const QString& name, const QString& text) {
    auto* box = new QPlainTextEdit(text);
    box->setObjectName(name);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setFixedHeight(58);
    return box;
}

// A null value means no bound and leaves the box empty, which brings up the placeholder; a stored
// 0 is a real bound and shows as "0".
QLineEdit* sizeBox(const QString& name, const QVariant& value) {
    auto* box = new QLineEdit(value.isNull() ? QString() : QString::number(value.toLongLong()));
    box->setObjectName(name);
    box->setFixedWidth(110);
    box->setPlaceholderText(QStringLiteral("no limit"));
    return box;
}

// A size box's text: empty for no bound, else a whole number of bytes.
bool readSize(const QLineEdit* box, QVariant& value) {
    const QString text = box->text().trimmed();
    if (text.isEmpty()) {
        value = QVariant();
        return true;
    }
    // The text must be a number as a whole and fit 64 bits: " 5000 " gives 5000 after trimming,
    // while "5k" or "1.5" is refused. On refusal the value keeps what it held, so the caller has
    // to heed the result.
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    if (ok)
        value = number;
    return ok;
}

} // namespace

ChannelFilters::ChannelFilters(const QSqlDatabase& db, int channelId, const QString& groupName,
                               QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_db(db)
    , m_channelId(channelId) {
    setObjectName(QStringLiteral("ChannelFilters"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Filters for ") + groupName);
    EscRule::coverWindow(this);
    const GroupFilterSettings stored = GroupFilterSettings::load(db, channelId);

    auto* intro = new QLabel(QStringLiteral(
        "Of the pictures and movies found in this group, download only those that pass these filters. "
        "Patterns are regular expressions, one a line, matched anywhere in the subject whatever the case; "
        "posters are parts of the From line. Empty means no filter."));
    intro->setWordWrap(true);
    m_tbMinBytes = sizeBox(QStringLiteral("tbMinBytes"), stored.MinBytes);
    m_tbMaxBytes = sizeBox(QStringLiteral("tbMaxBytes"), stored.MaxBytes);
    m_tbTakeSubjects = listBox(QStringLiteral("tbTakeSubjects"), stored.TakeSubjects);
    m_tbSkipSubjects = listBox(QStringLiteral("tbSkipSubjects"), stored.SkipSubjects);
    m_tbSkipPosters = listBox(QStringLiteral("tbSkipPosters"), stored.SkipPosters);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Smallest article (bytes):"), m_tbMinBytes);
    form->addRow(QStringLiteral("Largest article (bytes):"), m_tbMaxBytes);
    form->addRow(QStringLiteral("Take only subjects matching:"), m_tbTakeSubjects);
    form->addRow(QStringLiteral("Skip subjects matching:"), m_tbSkipSubjects);
    form->addRow(QStringLiteral("Skip posts from:"), m_tbSkipPosters);

    m_lbProblem = new QLabel;
    m_lbProblem->setObjectName(QStringLiteral("lbProblem"));
    m_lbProblem->setWordWrap(true);
    m_lbProblem->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_lbWarning = new QLabel;
    m_lbWarning->setObjectName(QStringLiteral("lbWarning"));
    m_lbWarning->setWordWrap(true);
    m_lbWarning->setStyleSheet(QStringLiteral("color: #8a5a00;"));
    m_cbSave = new QPushButton(QStringLiteral("Save"));
    m_cbSave->setObjectName(QStringLiteral("cbSave"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cbCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cbSave);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(m_lbProblem);
    layout->addWidget(m_lbWarning);
    layout->addLayout(buttons);
    resize(460, sizeHint().height());
    placeOver(this, parent);
    connect(m_cbSave, &QPushButton::clicked, this, &ChannelFilters::cbSave_Click);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(m_tbTakeSubjects, &QPlainTextEdit::textChanged, this, &ChannelFilters::showWarning);
    connect(m_tbSkipSubjects, &QPlainTextEdit::textChanged, this, &ChannelFilters::showWarning);
    // The stored texts were put in before textChanged was connected, so they raised no warning;
    // this call covers patterns that were already there when the window opened.
    showWarning();
}

// Only the two pattern lists are passed on, since posters are plain parts of the From line. The
// rest of the settings object stays at its defaults, and it is never stored.
void ChannelFilters::showWarning() {
    GroupFilterSettings settings;
    settings.TakeSubjects = m_tbTakeSubjects->toPlainText();
    settings.SkipSubjects = m_tbSkipSubjects->toPlainText();
    m_lbWarning->setText(settings.warning());
    fitHeight();
}

void ChannelFilters::fitHeight() {
    // The labels wrap: what they need depends on the width.
    layout()->activate();
    // The layout is activated first so that this height counts the labels' new texts. The window
    // only grows: at 300 high with 340 needed it becomes 340, and it stays 340 when the message
    // goes away again.
    const int needed = layout()->totalHeightForWidth(width());
    if (height() < needed)
        resize(width(), needed);
}

// The first problem found is the one shown. The settings are judged as a whole only if both sizes
// could be read, because a size that failed to parse is left unset and would not stand for what
// was typed. An AppError while storing becomes a message in the same label, so the window stays
// open with the user's entries intact.
bool ChannelFilters::cbSave_Click() {
    GroupFilterSettings settings;
    QString problem;
    if (!readSize(m_tbMinBytes, settings.MinBytes))
        problem = QStringLiteral("The smallest size must be a whole number of bytes, or empty.");
    else if (!readSize(m_tbMaxBytes, settings.MaxBytes))
        problem = QStringLiteral("The largest size must be a whole number of bytes, or empty.");
    settings.TakeSubjects = m_tbTakeSubjects->toPlainText();
    settings.SkipSubjects = m_tbSkipSubjects->toPlainText();
    settings.SkipPosters = m_tbSkipPosters->toPlainText();
    if (problem.isEmpty())
        problem = settings.problem();
    if (problem.isEmpty()) {
        try {
            settings.store(m_db, m_channelId);
        } catch (const AppError& error) {
            problem = QString::number(error.number()) + QStringLiteral(" - ") + error.description();
        }
    }
    m_lbProblem->setText(problem);
    fitHeight();
    if (!problem.isEmpty())
        return false;
    // With WA_DeleteOnClose, Qt deletes the window later from the event loop, not inside this
    // call, so returning to the caller is still sound.
    close();
    return true;
}
