/*
 * Shows an article's subject, sender and other header lines in three boxes that the pipeline fills
 * through the PostInfoView setters. The constructor places the controls at fixed positions given
 * in twips, and resizeEvent() then stretches the boxes and moves the note at the bottom with the
 * window. Until a setter is called, each box reads "none".
 */
#include "ui/windows/PostInfo.h"

#include "ui/common/EscRule.h"
#include "ui/common/Twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>

namespace {

// The parent owns the label. It is returned so that the caller can attach the buddy, the box the
// label names.
QLabel* rightLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setGeometry(geometry);
    return label;
}

} // namespace

PostInfo::PostInfo(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_tbSubject(new QPlainTextEdit(QStringLiteral("none"), this))
    , m_tbFrom(new QLineEdit(QStringLiteral("none"), this))
    , m_tbOther(new QPlainTextEdit(QStringLiteral("none"), this))
    , m_label1(
          new QLabel(QStringLiteral("This window shows the header information for the current article that "
                                    "Grabwell is downloading or scanning. "),
                     this)) {
    setObjectName(QStringLiteral("PostInfo"));
    setWindowTitle(QStringLiteral("Article Info"));
    resize(Twips::clientSize(5070, 3495));

    m_tbSubject->setObjectName(QStringLiteral("tbSubject"));
    m_tbSubject->setGeometry(Twips::rect(750, 150, 4125, 495));
    m_tbFrom->setObjectName(QStringLiteral("tbFrom"));
    m_tbFrom->setGeometry(Twips::rect(750, 750, 4125, 285));
    m_tbOther->setObjectName(QStringLiteral("tbOther"));
    m_tbOther->setGeometry(Twips::rect(750, 1140, 4125, 1695));
    m_tbOther->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_tbOther->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_tbOther->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    rightLabel(this, "Label9", QStringLiteral("Subject:"), Twips::rect(60, 195, 645, 225))
        ->setBuddy(m_tbSubject);
    rightLabel(this, "Label37", QStringLiteral("From:"), Twips::rect(210, 795, 495, 255))->setBuddy(m_tbFrom);
    rightLabel(this, "Label2", QStringLiteral("Other:"), Twips::rect(120, 1185, 585, 255))
        ->setBuddy(m_tbOther);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setGeometry(Twips::rect(735, 2985, 4215, 435));
    m_label1->setWordWrap(true);
    m_label1->setContentsMargins(0, 0, 4, 0); // the label reaches the window edge: keep the text off it
    m_label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    EscRule::coverWindow(this);
}

void PostInfo::setSubject(const QString& text) {
    m_tbSubject->setPlainText(text);
}
void PostInfo::setFrom(const QString& text) {
    m_tbFrom->setText(text);
}

void PostInfo::setOther(const QString& text) {
    QString shown = text;
    // The box breaks lines at a plain line feed, so otherText() returns LF where the caller passed
    // CR LF.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_tbOther->setPlainText(shown);
}

QString PostInfo::subjectText() const {
    return m_tbSubject->toPlainText();
}
QString PostInfo::fromText() const {
    return m_tbFrom->text();
}
QString PostInfo::otherText() const {
    return m_tbOther->toPlainText();
}

// The boxes follow the window's size (in twips, of the whole window); a size
// that would be negative is left alone, each on its own.
void PostInfo::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The size of a minimized window says nothing about the layout, so the boxes keep theirs.
    if (isMinimized())
        return;
    // The event gives the inner size; border and title are added because the margins below are
    // counted from the whole window.
    const int width = Twips::fromPx(event->size().width()) + Twips::kBorderWidth;
    const int height = Twips::fromPx(event->size().height()) + Twips::kTitleHeight;
    auto setWidth = [](QWidget* box, int twips) {
        if (twips >= 0)
            box->resize(Twips::px(twips), box->height());
    };
    // The boxes start at 750, so their right edge lies 300 twips inside the whole width: a width
    // of 6000 gives a box of 4950.
    setWidth(m_tbSubject, width - 1050);
    setWidth(m_tbFrom, width - 1050);
    setWidth(m_tbOther, width - 1050);
    // The box starts at 1140 and so ends at height - 960, which leaves 90 twips above the note
    // placed at height - 870. At a height of 5000 the box is 2900 high and ends at 4040, and the
    // note starts at 4130.
    if (height - 2100 >= 0)
        m_tbOther->resize(m_tbOther->width(), Twips::px(height - 2100));
    // Checked apart from the box: at a height of 1500 the note still moves, to 630, while the box
    // keeps its height.
    if (height - 870 >= 0)
        m_label1->move(m_label1->x(), Twips::px(height - 870));
}
