/*
 * Builds the small window used both at start-up and as the About window. The constructor prepares
 * a single-shot timer but does not start it; the owner does that when the main window may appear.
 * Either the timer or the button then asks for the main window by signal and closes this one. A
 * timer that is not running makes the button a plain close, which is the About case.
 */
#include "ui/main/Splash.h"

#include "ui/common/EscRule.h"
#include "ui/common/Logo.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#ifndef GRABWELL_HOMEPAGE
// Used when the build does not define its own address.
#define GRABWELL_HOMEPAGE "https://grabwell.example.org/"
#endif

namespace {
// The banner: the product name on a band of evening blue.
QPixmap drawBanner(const QString& title, QSize size) {
    // A new pixmap has undefined contents; the gradient fill below covers all of it.
    QPixmap pixmap(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, size.width(), 0);
    band.setColorAt(0, QColor(0x1d, 0x3b, 0x6e));
    band.setColorAt(1, QColor(0x4f, 0x86, 0xc6));
    painter.fillRect(pixmap.rect(), band);
    QFont font = painter.font();
    font.setPixelSize(size.height() / 2);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The logo ends at 16 + 60 = 76, so a left margin of 88 keeps the title 12 pixels clear of it.
    painter.drawText(pixmap.rect().adjusted(88, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
    return pixmap;
}

} // namespace

Splash::Splash(const QString& programTitle, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_timer1(new QTimer(this)) {
    setObjectName(QStringLiteral("Splash"));
    // The window deletes itself on closing, so an owner must hold it in a pointer that notices
    // this, such as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("About ") + programTitle);
    EscRule::coverWindow(this);

    auto* banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("Banner"));
    banner->setPixmap(drawBanner(programTitle, QSize(400, 64)));
    auto* logo = new QLabel(banner);
    logo->setObjectName(QStringLiteral("Logo"));
    logo->setPixmap(drawLogo(60));
    // Placed by hand on the banner, outside any layout: 60 high in 64 leaves 2 pixels above and
    // below.
    logo->setGeometry(16, 2, 60, 60);

    auto* version = new QLabel(QStringLiteral("Version ") + QStringLiteral(GRABWELL_VERSION), this);
    version->setObjectName(QStringLiteral("lblVersion"));
    auto* legal = new QLabel(
        QStringLiteral("Copyright \u00a9 2026 the Grabwell developers. All rights reserved."), this);
    legal->setObjectName(QStringLiteral("lblCopyright"));
    auto* platform = new QLabel(QStringLiteral("For Linux"), this);
    platform->setObjectName(QStringLiteral("lblPlatform"));
    auto* home = new QLabel(QStringLiteral(GRABWELL_HOMEPAGE), this);
    home->setObjectName(QStringLiteral("Label2"));
    auto* goAway = new QPushButton(QStringLiteral("Go Away"), this);
    goAway->setObjectName(QStringLiteral("Command1"));
    goAway->setDefault(true);
    connect(goAway, &QPushButton::clicked, this, &Splash::Command1_Click);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(16, 12, 16, 12);
    text->setSpacing(6);
    text->addWidget(version);
    text->addWidget(legal);
    text->addWidget(platform);
    text->addWidget(home);
    text->addSpacing(8);
    text->addWidget(goAway, 0, Qt::AlignRight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(banner);
    layout->addLayout(text);
    // Ties the window to the size its contents need, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(1500);
    m_timer1->setSingleShot(true);
    connect(m_timer1, &QTimer::timeout, this, &Splash::Timer1_Timer);
}

void Splash::Timer1_Timer() {
    // Sent before closing: by default Qt ends the application when its last visible window closes.
    Q_EMIT showMainWindow(false);
    close();
}

void Splash::Command1_Click() {
    if (m_timer1->isActive()) {
        // Stopped so that the timeout cannot ask for the main window a second time.
        m_timer1->stop();
        Q_EMIT showMainWindow(true);
    }
    close();
}
