#include "VisibleWindows.h"
#include "core/Database.h"
#include "support/TestEnvironment.h"
#include "ui/common/Twips.h"
#include "ui/main/MainWindow.h"
#include "ui/windows/ChannelFilters.h"
#include "ui/windows/Dupes.h"
#include "ui/windows/ErrBox.h"
#include "ui/windows/MessageLogWindow.h"
#include "ui/windows/Parts.h"
#include "ui/windows/PartsList.h"
#include "ui/windows/PickDir.h"
#include "ui/windows/PickGroup.h"
#include "ui/windows/PostInfo.h"
#include "ui/windows/Prefs.h"
#include "ui/windows/ProgressWindow.h"
#include "ui/windows/SharedWindows.h"
#include "ui/windows/ShowHeaders.h"
#include "ui/windows/TableGrid.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>

// Checks that hold for each window of the program, opened as the user opens it.
class TestEveryWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void everyControlHasANameOfItsOwn();
    void dialogsOpenOverTheirWindowOnTheScreen();
    void messageWindowOpensOverTheMainWindowWhenNoneIsActive();

private:
    // Every window of the program, each with the name it is known by.
    QList<QPair<QString, QWidget*>> openEveryWindow();
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<SharedWindows> m_shared;
    MainWindow* m_main = nullptr;
};

namespace {
bool isInputControl(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QTextEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractItemView*>(w);
}

// The controls a user reaches in a window: not the parts that make up
// another control (a combo box's list, a grid's corner button, a tab strip's
// scroll arrows), nor those of another window inside it.
QList<QWidget*> inputControls(QWidget* window) {
    QList<QWidget*> controls;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!isInputControl(w) || w->window() != window)
            continue;
        bool part = false;
        for (QWidget* up = w->parentWidget(); up && up != window; up = up->parentWidget())
            part = part || isInputControl(up) || qobject_cast<QTabBar*>(up) || qobject_cast<QMenuBar*>(up);
        if (!part)
            controls << w;
    }
    return controls;
}

// What a screen reader announces a control by, from what the program gave it:
// a name of its own, the text of the label that is its buddy, or a button's
// own text. Without any, the toolkit falls back on the title of the frame the
// control sits in (every box in one frame alike) or on a list's current
// value; such a control counts as nameless.
QString givenName(QWidget* control) {
    if (!control->accessibleName().isEmpty())
        return control->accessibleName();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    if (!face)
        return {};
    if (qobject_cast<QAbstractButton*>(control))
        return face->text(QAccessible::Name).trimmed();
    for (const auto& [other, relation] : face->relations(QAccessible::Label))
        if (qobject_cast<QLabel*>(other->object()))
            return other->text(QAccessible::Name).trimmed();
    return {};
}
} // namespace

void TestEveryWindow::init() {
    m_env = std::make_unique<TestEnvironment>();
    AppContext& ctx = m_env->context();
    Database::run(ctx.AppDatabase,
                  QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, 'alt.a', ?)"),
                  {m_env->root()});
    Database::run(
        ctx.AppDatabase,
        QStringLiteral("INSERT INTO Hist (FileName, FileSize, DateSaved, DateLastFound, NoOfTimesFound) "
                       "VALUES ('a.jpg', 10, ?, ?, 1)"),
        {QDateTime::currentDateTime(), QDateTime::currentDateTime()});
    Database::run(ctx.AppDatabase, QStringLiteral("INSERT INTO Parts VALUES ('b.txt', ?, ?, 3, 1, 0, 'jpg')"),
                  {QDateTime::currentDateTime(), QDateTime::currentDateTime()});
    m_shared = std::make_unique<SharedWindows>(m_env->messages());
}

void TestEveryWindow::cleanup() {
    delete m_main;
    m_main = nullptr;
    deleteAllWindows();
    m_shared.reset();
    m_env.reset();
}

QList<QPair<QString, QWidget*>> TestEveryWindow::openEveryWindow() {
    AppContext& ctx = m_env->context();
    QList<QPair<QString, QWidget*>> windows;
    m_main = new MainWindow(ctx, *m_shared);
    m_main->show();
    windows.append({QStringLiteral("main window"), m_main});
    m_main->mnuSettings_Click();
    windows.append({QStringLiteral("Settings"), m_main->prefsWindow()});
    m_main->mnuDupes_Click();
    windows.append({QStringLiteral("Duplicates"), m_main->dupesWindow()});
    m_main->dupesWindow()->grid().selectRow(0);
    windows.append({QStringLiteral("Show Headers"), m_main->dupesWindow()->mnuShowHeaders_Click()});
    m_main->mnuParts_Click();
    windows.append({QStringLiteral("Parts"), m_main->partsWindow()});
    m_main->partsWindow()->grid().selectRow(0);
    m_main->partsWindow()->mnuPartsList_Click();
    windows.append({QStringLiteral("Parts list"), m_main->partsWindow()->partsList()});
    windows.append({QStringLiteral("Filters"), m_main->mnuFilters_Click(0)});
    windows.append({QStringLiteral("Pick Directory"),
                    m_shared->showPickDir(QStringLiteral("DavuDezavivud"), m_env->root())});
    m_shared->showError(QStringLiteral("Disk full."));
    windows.append({QStringLiteral("Whoops"), m_shared->errBox()});
    windows.append({QStringLiteral("Message Log"), m_main->mnuMessageLog_Click()});
    auto* pickGroup = new PickGroup(ctx, {});
    pickGroup->Init(QStringLiteral("Reset"));
    pickGroup->show();
    windows.append({QStringLiteral("Reset Newsgroup"), pickGroup});
    m_main->mnuPostInfo_Click();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<PostInfo*>(w))
            windows.append({QStringLiteral("Article Info"), w});
    auto* working = new ProgressWindow;
    working->SetUpWorking(3, QStringLiteral("Copying Parts: "));
    windows.append({QStringLiteral("Working"), working});
    return windows;
}

// A screen reader says a control's accessible name: its own text, the label
// that is its buddy, or else the title of the frame it sits in, which two
// boxes in one frame would share.
void TestEveryWindow::everyControlHasANameOfItsOwn() {
    QStringList faults;
    int checked = 0;
    for (const auto& [title, window] : openEveryWindow()) {
        QVERIFY2(window, qPrintable(title));
        QHash<QString, QString> named; // accessible name -> the control's object name
        for (QWidget* control : inputControls(window)) {
            ++checked;
            const QString name = givenName(control);
            const QString who = title + QStringLiteral(": ") +
                                QString::fromLatin1(control->metaObject()->className()) + QLatin1Char(' ') +
                                control->objectName();
            if (name.isEmpty())
                faults << who + QStringLiteral(" has no name");
            else if (named.contains(name))
                faults << who + QStringLiteral(" is called \"") + name + QStringLiteral("\" as ") +
                              named.value(name) + QStringLiteral(" is");
            else
                named.insert(name, control->objectName());
        }
    }
    QVERIFY(checked > 40);
    // What a screen reader says for the two boxes of the login frame.
    const Prefs* prefs = m_main->prefsWindow();
    QCOMPARE(QAccessible::queryAccessibleInterface(prefs->userNameBox())->text(QAccessible::Name),
             QStringLiteral("User Name:"));
    QCOMPARE(QAccessible::queryAccessibleInterface(prefs->passwordTextBox())->text(QAccessible::Name),
             QStringLiteral("Password:"));
    for (const QString& fault : std::as_const(faults))
        qWarning("%s", qPrintable(fault));
    QCOMPARE(faults.size(), 0);
}

// The main window away from the screen's corner, then each dialog opened
// from a window: it lies over that window, within the screen. Run at display
// scale 1 and 2.
void TestEveryWindow::dialogsOpenOverTheirWindowOnTheScreen() {
    m_main = new MainWindow(m_env->context(), *m_shared);
    const QRect screen = m_main->screen()->availableGeometry();
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main));
    // Right of the centre and below it, as far as the screen lets it.
    m_main->move(screen.left() + std::max(0, screen.width() - m_main->frameGeometry().width()) * 3 / 4,
                 screen.top() + std::max(0, screen.height() - m_main->frameGeometry().height()) * 3 / 4);
    QTRY_VERIFY(m_main->frameGeometry().topLeft() != screen.topLeft() || screen.size() == m_main->size());
    m_main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_main));

    QList<QPair<QString, QPair<QWidget*, QWidget*>>> dialogs; // name, (dialog, opener)
    dialogs.append({QStringLiteral("Filters"), {m_main->mnuFilters_Click(0), m_main}});
    m_shared->showError(QStringLiteral("Disk full."));
    dialogs.append({QStringLiteral("Whoops"), {m_shared->errBox(), m_main}});
    m_main->mnuDupes_Click();
    Dupes* dupes = m_main->dupesWindow();
    dupes->grid().selectRow(0);
    dialogs.append({QStringLiteral("Show Headers"), {dupes->mnuShowHeaders_Click(), dupes}});
    m_main->mnuParts_Click();
    Parts* parts = m_main->partsWindow();
    parts->grid().selectRow(0);
    parts->mnuPartsList_Click();
    dialogs.append({QStringLiteral("Parts list"), {parts->partsList(), parts}});

    for (const auto& [title, pair] : dialogs) {
        const auto [dialog, opener] = pair;
        QVERIFY2(dialog && dialog->isVisible(), qPrintable(title));
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QRect placed = dialog->frameGeometry();
        const QRect over = opener->frameGeometry();
        qInfo("%s at %d,%d %dx%d over %d,%d %dx%d on %dx%d", qPrintable(title), placed.x(), placed.y(),
              placed.width(), placed.height(), over.x(), over.y(), over.width(), over.height(),
              screen.width(), screen.height());
        // Over its window: centred on it, unless the screen's edge is in the way.
        QVERIFY2(placed.intersects(over), qPrintable(title));
        const QPoint off = placed.center() - over.center();
        const bool fitsCentred = screen.contains(QRect(placed).translated(-off));
        // Before a window is shown its title bar is not known: up to its height off.
        if (fitsCentred)
            QVERIFY2(qAbs(off.x()) <= 4 && qAbs(off.y()) <= Twips::px(Twips::kTitleHeight),
                     qPrintable(title));
        // On the screen: whole when it fits, else from its top left corner.
        QVERIFY2(screen.contains(placed.topLeft()), qPrintable(title));
        if (placed.width() <= screen.width() && placed.height() <= screen.height())
            QVERIFY2(screen.contains(placed), qPrintable(title));
    }
}

// A message of the scan while the user is in another program: over the main window.
void TestEveryWindow::messageWindowOpensOverTheMainWindowWhenNoneIsActive() {
    m_main = new MainWindow(m_env->context(), *m_shared);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main));
    const QRect screen = m_main->screen()->availableGeometry();
    m_main->move(screen.topLeft() + QPoint(screen.width() / 4, screen.height() / 4));
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    other.close();
    QTRY_VERIFY(!QApplication::activeWindow());
    m_shared->showError(QStringLiteral("Disk full."));
    const QPoint off = m_shared->errBox()->frameGeometry().center() - m_main->frameGeometry().center();
    QVERIFY2(qAbs(off.x()) <= 4 && qAbs(off.y()) <= Twips::px(Twips::kTitleHeight),
             qPrintable(QStringLiteral("%1,%2").arg(off.x()).arg(off.y())));
}

QTEST_MAIN(TestEveryWindow)
#include "tst_everywindow.moc"
