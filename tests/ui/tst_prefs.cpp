/*
 * Drives a real settings window through its controls and checks three places after each change:
 * the settings store, the in-memory settings and the messages shown to the user. Passwords are
 * also looked up in the secret store and searched for in the settings file. Each test starts from
 * a fresh environment built by init, may preset in-memory values, and then calls open(), which
 * loads the window from that state. Changes go in through control signals, clicks or simulated
 * keys, depending on when the control is expected to store. The expected texts are exact, so a
 * change of spelling such as Yes to True fails a row.
 */
#include "support/Files.h"
#include "support/TestEnvironment.h"
#include "ui/main/Startup.h"
#include "ui/windows/Prefs.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTest>

// The settings window: what each control stores, in the exact stored texts.
class TestPrefs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void loadingStoresNothing();
    // QTest calls a slot ending in _data first, then runs the slot of the same name once per row
    // it added.
    void eachControlStoresItsText_data();
    void eachControlStoresItsText();
    void cyclingBoxAnswers_data();
    void cyclingBoxAnswers();
    void cyclingOffDisablesTheCountButKeepsIt();
    void connectionsBoxAnswers_data();
    void connectionsBoxAnswers();
    void oneDownloadBoxStaysTicked_data();
    void oneDownloadBoxStaysTicked();
    void passwordIsMaskedAndKeptOutOfTheSettingsFile();
    void fillServerBoxesStoreTheirSettings_data();
    void fillServerBoxesStoreTheirSettings();
    void browsedDownloadPathIsShownNextTime();
    void everyExtensionHasItsTick();
    void everyFrameFitsItsPage();

private:
    Prefs& open();
    // Members are destroyed in reverse order, so the environment is declared first to outlive the
    // shared windows built on it.
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<SharedWindows> m_shared;
    // The window can be deleted on its own after it is closed. The QPointer then turns null, so a
    // later delete does nothing instead of freeing it twice.
    QPointer<Prefs> m_prefs;
    QStringList m_pickGroupModes;
};

// QTest runs this before every test and again before every data row, so no stored value carries
// over from one row to the next.
void TestPrefs::init() {
    m_env = std::make_unique<TestEnvironment>();
    m_env->context();
    m_shared = std::make_unique<SharedWindows>(m_env->messages());
    m_pickGroupModes.clear();
}

// Takes things down in the reverse order of creation: the window was built from the context and
// the shared windows, and the shared windows from the environment's messages.
void TestPrefs::cleanup() {
    delete m_prefs;
    m_shared.reset();
    m_env.reset();
}

// Replaces any window still open, so a second call within a test shows what a new window loads
// from the current settings. Values a test puts into AppSettings must be set before this call to
// appear in the controls. References to the earlier window or its controls are dangling
// afterwards.
Prefs& TestPrefs::open() {
    delete m_prefs;
    m_prefs = new Prefs(m_env->context(), *m_shared,
                        [this](const QString& mode) { m_pickGroupModes.append(mode); });
    m_prefs->show();
    return *m_prefs;
}

void TestPrefs::loadingStoresNothing() {
    open();
    // Filling the controls can fire the same signals as a user's change. An empty file shows that
    // loading wrote nothing, while the checks below show that the defaults did reach the controls.
    QVERIFY(readFileBytes(m_env->settingsFile()).isEmpty());
    QCOMPARE(m_prefs->crossPostCombo()->currentText(), QStringLiteral("10"));
    QCOMPARE(m_prefs->reconnectCombo()->currentText(), QStringLiteral("2"));
    QCOMPARE(m_prefs->roundWaitCombo()->currentText(), QStringLiteral("60"));
    QCOMPARE(m_prefs->cycleNoBox()->text(), QStringLiteral("5"));
    QCOMPARE(m_prefs->cloakedNameBox()->text(), QStringLiteral("Grabwell"));
    QVERIFY(!m_prefs->userNameBox()->isEnabled());
    QVERIFY(m_prefs->compressBox()->isChecked());
    QVERIFY(m_env->messages().informations.isEmpty());
}

// The control column has three forms: "name:text" picks an entry of a combo box, "name=text" fills
// a line edit, and a bare name clicks a check box. For example, "CrossPostCombo:3" picks the entry
// "3" in CrossPostCombo and expects "3" under its key.
void TestPrefs::eachControlStoresItsText_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::newRow("cross posts") << QStringLiteral("CrossPostCombo:3") << SettingsKey::CrossPostThreshold
                                 << QStringLiteral("3");
    QTest::newRow("reconnect") << QStringLiteral("ReconnectCombo:7") << SettingsKey::MinutesToWaitBeforeReset
                               << QStringLiteral("7");
    QTest::newRow("rest between rounds")
        << QStringLiteral("RoundWaitCombo:300") << SettingsKey::SecondsBetweenRounds << QStringLiteral("300");
    QTest::newRow("no rest between rounds")
        << QStringLiteral("RoundWaitCombo:0") << SettingsKey::SecondsBetweenRounds << QStringLiteral("0");
    // A check box row expects the opposite of the box's starting state, since it is clicked once.
    // This one starts ticked and so ends as No.
    QTest::newRow("cycling off") << QStringLiteral("boxCycleOn") << SettingsKey::RotateGroupsOn
                                 << QStringLiteral("No");
    QTest::newRow("password required")
        << QStringLiteral("boxPassword") << SettingsKey::PasswordRequired << QStringLiteral("Yes");
    QTest::newRow("save headers") << QStringLiteral("boxSaveHeaders") << SettingsKey::SaveHeaders
                                  << QStringLiteral("True");
    QTest::newRow("silent start") << QStringLiteral("boxSilentStart") << SettingsKey::SilentStart
                                  << QStringLiteral("True");
    QTest::newRow("compression off") << QStringLiteral("boxCompress") << SettingsKey::Compress
                                     << QStringLiteral("No");
    QTest::newRow("movies off") << QStringLiteral("boxDownloadMovies") << SettingsKey::DownloadMovies
                                << QStringLiteral("No");
    QTest::newRow("user name") << QStringLiteral("tbUserName=joe") << SettingsKey::UserName
                               << QStringLiteral("joe");
    QTest::newRow("program name") << QStringLiteral("tbCloakedName=Notepad") << SettingsKey::CloakedName
                                  << QStringLiteral("Notepad");
}

// Finds the control by its object name, so renaming a control in the window breaks its row here.
void TestPrefs::eachControlStoresItsText() {
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(QString, stored);
    Prefs& prefs = open();
    if (control.contains(QLatin1Char(':'))) {
        const QStringList parts = control.split(QLatin1Char(':'));
        auto* combo = prefs.findChild<QComboBox*>(parts[0]);
        // findText matches the whole text by default, so "3" can't pick "30". It gives -1 when
        // there is no such entry.
        const int index = combo->findText(parts[1]);
        combo->setCurrentIndex(index);
        // setCurrentIndex doesn't emit activated, which Qt keeps for a choice made by the user, so
        // the signal is sent by hand.
        Q_EMIT combo->activated(index);
    } else if (control.contains(QLatin1Char('='))) {
        const QStringList parts = control.split(QLatin1Char('='));
        auto* box = prefs.findChild<QLineEdit*>(parts[0]);
        // The user name box starts disabled, as loadingStoresNothing checks. It is enabled here
        // without going through the password tick, so that only the one setting changes.
        box->setEnabled(true);
        // setText emits textChanged but not editingFinished, so these rows need the value stored
        // without the box being left.
        box->setText(parts[1]);
    } else {
        prefs.findChild<QCheckBox*>(control)->click();
    }
    // The fallback text differs from every expected value, so a key that was never written can't
    // pass as stored.
    QCOMPARE(m_env->store().read(key, QStringLiteral("<missing>")), stored);

    // The in-memory copy follows at once.
    const AppSettings& s = m_env->context().AppSettings;
    // Each value is turned into the text its key uses in the store, Yes/No for some switches and
    // True/False for others, so one comparison serves all rows. A new data row needs its key here
    // too, because at() throws for a key it doesn't find.
    const std::map<QString, QString> memory = {
        {SettingsKey::CrossPostThreshold, QString::number(s.CrossPostThreshold)},
        {SettingsKey::MinutesToWaitBeforeReset, QString::number(s.MinutesToWaitBeforeReset)},
        {SettingsKey::SecondsBetweenRounds, QString::number(s.SecondsBetweenRounds)},
        {SettingsKey::RotateGroupsOn, yesNo(s.RotateGroupsOn)},
        {SettingsKey::PasswordRequired, yesNo(s.PasswordRequired)},
        {SettingsKey::SaveHeaders, trueFalse(s.SaveHeaders)},
        {SettingsKey::SilentStart, trueFalse(s.SilentStart)},
        {SettingsKey::DownloadMovies, yesNo(s.DownloadMovies)},
        {SettingsKey::Compress, yesNo(s.Compress)},
        {SettingsKey::UserName, s.UserName},
        {SettingsKey::CloakedName, s.CloakedName},
    };
    QCOMPARE(memory.at(key), stored);
}

void TestPrefs::cyclingBoxAnswers_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("leaveKey"); // Enter, Tab to the next control, or 0: the window is closed
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QString>("stored");
    // QTest checks the type of each value put into a row against its column, so the Qt::Key values
    // are converted to int first.
    const int enter = Qt::Key_Return;
    const int tab = Qt::Key_Tab;
    QTest::newRow("12, Enter") << QStringLiteral("12") << enter << QString() << QStringLiteral("12")
                               << QStringLiteral("12");
    QTest::newRow("12, Tab") << QStringLiteral("12") << tab << QString() << QStringLiteral("12")
                             << QStringLiteral("12");
    QTest::newRow("12, window closed")
        << QStringLiteral("12") << 0 << QString() << QStringLiteral("12") << QStringLiteral("12");
    QTest::newRow("empty, Tab") << QString() << tab << QStringLiteral("You must enter a number here.")
                                << QStringLiteral("5") << QStringLiteral("5");
    QTest::newRow("abc, Enter") << QStringLiteral("abc") << enter
                                << QStringLiteral("You must enter a number here.") << QStringLiteral("5")
                                << QStringLiteral("5");
    QTest::newRow("0, Tab") << QStringLiteral("0") << tab << QStringLiteral("Please enter a positive number.")
                            << QStringLiteral("5") << QStringLiteral("5");
    QTest::newRow("40000, Enter") << QStringLiteral("40000") << enter
                                  << QStringLiteral("Please enter a number no larger than 32767.")
                                  << QStringLiteral("5") << QStringLiteral("5");
}

// Typed as a user does: select all, delete, type, then leave the box.
void TestPrefs::cyclingBoxAnswers() {
    QFETCH(QString, typed);
    QFETCH(int, leaveKey);
    QFETCH(QString, message);
    QFETCH(QString, boxText);
    QFETCH(QString, stored);
    // Starts from 9 so that the refused rows show where the 5 comes from: it is a fixed fallback,
    // not the number the box held before. With "0, Tab" the box opens on 9, the 0 is refused, and
    // box, store and memory all end at 5.
    m_env->context().AppSettings.RotateGroupsNo = 9;
    Prefs& prefs = open();
    // The box sits on the second tab, and a widget on a hidden page can't take the keyboard focus.
    prefs.tabs()->setCurrentIndex(1);
    prefs.activateWindow();
    // Focus is only given within an active window, and activation comes from the window system
    // some time after the request.
    QVERIFY(QTest::qWaitForWindowActive(&prefs));
    QLineEdit* box = prefs.cycleNoBox();
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    // Clears the 9 the box opened with. In the empty row nothing is typed afterwards, so the box
    // stays empty until it is left.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, typed);
    // Nothing is said or stored while typing.
    QCOMPARE(box->text(), typed);
    QCOMPARE(m_env->messages().informations, QStringList());
    // On the way to "12" the box already held a valid "1", so an empty result here shows that the
    // count waits for the box to be left.
    QCOMPARE(m_env->store().read(SettingsKey::RotateGroupsNo, {}), QString());
    if (leaveKey != 0) {
        QTest::keyClick(box, Qt::Key(leaveKey));
        QCOMPARE(box->text(), boxText);
    } else {
        // Closing must store the number even though neither Enter nor Tab was pressed. The box's
        // text is not read on this path, since the window goes away once closed.
        prefs.close();
    }
    // Compares the whole list, so a refusal that is announced twice, say once for Enter and again
    // for the loss of focus, fails as well.
    QCOMPARE(m_env->messages().informations, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(m_env->store().read(SettingsKey::RotateGroupsNo, {}), stored);
    QCOMPARE(m_env->context().AppSettings.RotateGroupsNo, stored.toInt());
}

// Uses 9 rather than the default 5, so that a count reset to its default would be noticed.
void TestPrefs::cyclingOffDisablesTheCountButKeepsIt() {
    m_env->context().AppSettings.RotateGroupsNo = 9;
    Prefs& prefs = open();
    prefs.cycleOnBox()->click();
    QVERIFY(!prefs.cycleNoBox()->isEnabled());
    QCOMPARE(prefs.cycleNoBox()->text(), QStringLiteral("9"));
    QCOMPARE(m_env->store().read(SettingsKey::RotateGroupsOn, {}), QStringLiteral("No"));
}

void TestPrefs::connectionsBoxAnswers_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QString>("stored"); // empty: nothing stored
    // The rows test both ends of the range, 1 and 50, and the first number outside each, 0 and 51.
    // Unlike the cycling count, a refused number brings back the previous value, here 4, and
    // writes nothing to the store.
    const QStringList refused{QStringLiteral("Please enter a number of connections from 1 to 50.")};
    QTest::newRow("20") << QStringLiteral("20") << QStringList{} << QStringLiteral("20")
                        << QStringLiteral("20");
    QTest::newRow("50") << QStringLiteral("50") << QStringList{} << QStringLiteral("50")
                        << QStringLiteral("50");
    QTest::newRow("1") << QStringLiteral("1") << QStringList{} << QStringLiteral("1") << QStringLiteral("1");
    QTest::newRow("0") << QStringLiteral("0") << refused << QStringLiteral("4") << QString();
    QTest::newRow("51") << QStringLiteral("51") << refused << QStringLiteral("4") << QString();
    QTest::newRow("letters") << QStringLiteral("many") << refused << QStringLiteral("4") << QString();
}

void TestPrefs::connectionsBoxAnswers() {
    QFETCH(QString, typed);
    QFETCH(QStringList, messages);
    QFETCH(QString, boxText);
    QFETCH(QString, stored);
    m_env->context().AppSettings.Connections = 4;
    Prefs& prefs = open();
    QLineEdit* box = prefs.connectionsBox();
    QCOMPARE(box->text(), QStringLiteral("4"));
    box->setText(typed);
    // Stands for leaving the box, because setText alone doesn't emit editingFinished.
    Q_EMIT box->editingFinished();
    QCOMPARE(m_env->messages().informations, messages);
    QCOMPARE(box->text(), boxText);
    QCOMPARE(m_env->store().read(SettingsKey::Connections, {}), stored);
    // After a refusal the expected text is "4", so this also checks that memory kept the old
    // number. The cast gives both sides the same type, which QCOMPARE needs.
    QCOMPARE(int(m_env->context().AppSettings.Connections), boxText.toInt());
}

void TestPrefs::oneDownloadBoxStaysTicked_data() {
    QTest::addColumn<bool>("imagesFirst");
    QTest::newRow("images cleared while movies are off") << true;
    QTest::newRow("movies cleared while images are off") << false;
}

void TestPrefs::oneDownloadBoxStaysTicked() {
    QFETCH(bool, imagesFirst);
    Prefs& prefs = open();
    // With imagesFirst true the movies box is the first to be cleared and the images box the
    // second. With false the roles are swapped.
    QCheckBox* first = imagesFirst ? prefs.downloadMoviesBox() : prefs.downloadImagesBox();
    QCheckBox* second = imagesFirst ? prefs.downloadImagesBox() : prefs.downloadMoviesBox();
    first->click();  // one kind off
    second->click(); // the other off too: the first comes back
    QVERIFY(!second->isChecked());
    QVERIFY(first->isChecked());
    const QString secondKey = imagesFirst ? SettingsKey::DownloadImages : SettingsKey::DownloadMovies;
    const QString firstKey = imagesFirst ? SettingsKey::DownloadMovies : SettingsKey::DownloadImages;
    QCOMPARE(m_env->store().read(secondKey, {}), QStringLiteral("No"));
    // The first click stored No under this key, so Yes shows that the box coming back was written
    // to the store and not just redrawn.
    QCOMPARE(m_env->store().read(firstKey, {}), QStringLiteral("Yes"));
    const AppSettings& s = m_env->context().AppSettings;
    QVERIFY(s.DownloadImages || s.DownloadMovies);
}

void TestPrefs::passwordIsMaskedAndKeptOutOfTheSettingsFile() {
    Prefs& prefs = open();
    prefs.tabs()->setCurrentIndex(2);
    // Ticking the password box is what enables the text box, so it has to come before the typing.
    prefs.passwordBox()->click();
    QVERIFY(prefs.passwordTextBox()->isEnabled());
    QCOMPARE(prefs.passwordTextBox()->echoMode(), QLineEdit::Password);
    // The box is never left after this, so the checks below need each keystroke to reach memory
    // and the secret store.
    QTest::keyClicks(prefs.passwordTextBox(), QStringLiteral("hunter2"));
    QCOMPARE(m_env->context().AppSettings.Password, QStringLiteral("hunter2"));
    // Looks for a part of the password, so a half-typed value left in the file, such as "hunter",
    // is caught too.
    QVERIFY(!readFileBytes(m_env->settingsFile()).contains("hunter"));
    QVERIFY(!m_env->store().contains(SettingsKey::Password));
    const SecretStore::Result secret = m_env->secrets().read(SettingsKey::Password);
    QVERIFY(secret.found);
    QCOMPARE(secret.value, QStringLiteral("hunter2"));
    QVERIFY(m_env->messages().informations.isEmpty());
}

void TestPrefs::fillServerBoxesStoreTheirSettings_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // the address kept
    QTest::addColumn<bool>("refused");
    QTest::newRow("TLS with a port") << QStringLiteral("nntps://fill.example:563")
                                     << QStringLiteral("nntps://fill.example:563") << false;
    // The blanks around the name are dropped from the stored address, but the box goes on showing
    // them as typed.
    QTest::newRow("a name") << QStringLiteral(" fill.example ") << QStringLiteral("fill.example") << false;
    // An empty address is a valid answer and is stored as empty text, which differs from a
    // refusal, where nothing is written.
    QTest::newRow("empty: none") << QString() << QString() << false;
    // A scheme with no host after it is refused, and the address from before stays in force.
    QTest::newRow("not an address") << QStringLiteral("nntps://") << QStringLiteral("old.example") << true;
    QTest::newRow("a port past 65535")
        << QStringLiteral("fill.example:70000") << QStringLiteral("old.example") << true;
}

// The fill server's address as the News Server box takes it, its user name
// and connections in the settings file, its password in the secret store only.
void TestPrefs::fillServerBoxesStoreTheirSettings() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(bool, refused);
    // Set in memory only, so the store has no such key until the window writes one. The check for
    // "(none)" below relies on this.
    m_env->context().AppSettings.FillServer = QStringLiteral("old.example");
    Prefs& prefs = open();
    prefs.tabs()->setCurrentIndex(5);
    QCOMPARE(prefs.fillServerBox()->text(), QStringLiteral("old.example"));
    QCOMPARE(prefs.fillConnectionsBox()->text(), QStringLiteral("1"));
    prefs.fillServerBox()->setText(typed);
    Q_EMIT prefs.fillServerBox()->editingFinished();
    // An accepted entry stays as typed, while a refused one is replaced by the old address. For
    // "fill.example:70000" the box goes back to "old.example".
    QCOMPARE(prefs.fillServerBox()->text(), refused ? stored : typed);
    QCOMPARE(m_env->context().AppSettings.FillServer, stored);
    QCOMPARE(m_env->store().read(SettingsKey::FillServer, QStringLiteral("(none)")),
             refused ? QStringLiteral("(none)") : stored);
    QCOMPARE(m_env->messages().informations.size(), refused ? 1 : 0);

    // The user name and password are typed and never confirmed, whereas the connections need
    // editingFinished before they are stored.
    QTest::keyClicks(prefs.fillUserNameBox(), QStringLiteral("filler"));
    QCOMPARE(prefs.fillPasswordBox()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(prefs.fillPasswordBox(), QStringLiteral("fillpass"));
    prefs.fillConnectionsBox()->setText(QStringLiteral("6"));
    Q_EMIT prefs.fillConnectionsBox()->editingFinished();
    QCOMPARE(m_env->store().read(SettingsKey::FillUserName, {}), QStringLiteral("filler"));
    QCOMPARE(m_env->store().read(SettingsKey::FillConnections, {}), QStringLiteral("6"));
    QCOMPARE(int(m_env->context().AppSettings.FillConnections), 6);
    QVERIFY(!readFileBytes(m_env->settingsFile()).contains("fillpass"));
    const SecretStore::Result secret = m_env->secrets().read(SettingsKey::FillPassword);
    QCOMPARE(secret.value, QStringLiteral("fillpass"));
    QCOMPARE(m_env->context().AppSettings.FillPassword, QStringLiteral("fillpass"));
}

void TestPrefs::browsedDownloadPathIsShownNextTime() {
    open();
    // The folder window belongs to the shared windows, not to the settings window, and is told by
    // name which setting the choice is for.
    m_shared->showPickDir(QStringLiteral("DownloadPath"));
    m_shared->pickDir()->setCurrentDirectory(m_env->programDir());
    m_shared->pickDir()->SelectDir_Click();
    // The chosen folder is stored with a slash at its end, which the bare programDir() doesn't
    // include.
    const QString chosen = m_env->programDir() + QStringLiteral("/");
    QCOMPARE(m_env->store().read(SettingsKey::DownloadPath, {}), chosen);
    QCOMPARE(m_env->context().AppSettings.DownloadPath, chosen);
    m_prefs->close();
    // The window is deleted some time after close(), so this runs the event loop until the
    // QPointer turns null. The next window then has to take the path from the settings.
    QTRY_VERIFY(!m_prefs);
    Prefs& again = open();
    QCOMPARE(again.downloadPathBox()->text(), chosen);
}

// Every extension of the recogniser, in its order, with a tick that stores
// the extensions turned off; the next window shows them as stored.
void TestPrefs::everyExtensionHasItsTick() {
    Prefs& prefs = open();
    QStringList shown;
    for (QCheckBox* box : prefs.extensionBoxes()) {
        shown << box->text();
        QVERIFY(box->isChecked());
    }
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    QCOMPARE(shown, (QStringList{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".gif"),
                                 QStringLiteral(".mov"), QStringLiteral(".avi"), QStringLiteral(".mpg"),
                                 QStringLiteral(".mpeg"), QStringLiteral(".png"), QStringLiteral(".webp"),
                                 QStringLiteral(".mp4"), QStringLiteral(".mkv"), QStringLiteral(".m4v"),
                                 QStringLiteral(".webm")}));
    // Simulated mouse clicks need the boxes on a visible page. Tab indexes start at 0, so index 4
    // is the tab titled "Settings 5".
    prefs.tabs()->setCurrentIndex(4);
    QCOMPARE(prefs.tabs()->tabText(4), QStringLiteral("Settings 5"));
    // The object name is "boxExtension" followed by the extension with its dot.
    QCheckBox* webp = prefs.findChild<QCheckBox*>(QStringLiteral("boxExtension.webp"));
    QCheckBox* gif = prefs.findChild<QCheckBox*>(QStringLiteral("boxExtension.gif"));
    QTest::mouseClick(webp, Qt::LeftButton);
    QTest::mouseClick(gif, Qt::LeftButton);
    // .webp was clicked first but .gif comes first in the text, so the stored order doesn't follow
    // the clicks. The entries are separated by one blank.
    QCOMPARE(m_env->store().read(SettingsKey::ExtensionsOff, {}), QStringLiteral(".gif .webp"));
    QCOMPARE(m_env->context().AppSettings.ExtensionsOff,
             (QStringList{QStringLiteral(".gif"), QStringLiteral(".webp")}));
    // Ticking .gif again takes it out of the list and leaves .webp where it was.
    QTest::mouseClick(gif, Qt::LeftButton);
    QCOMPARE(m_env->store().read(SettingsKey::ExtensionsOff, {}), QStringLiteral(".webp"));

    Prefs& again = open();
    for (QCheckBox* box : again.extensionBoxes())
        QCOMPARE(box->isChecked(), box->text() != QStringLiteral(".webp"));
}

// No frame of a tab is cut off at its page's edge.
void TestPrefs::everyFrameFitsItsPage() {
    Prefs& prefs = open();
    for (int tab = 0; tab < prefs.tabs()->count(); ++tab) {
        // Brings the page to the front before measuring, as a page that was never shown may not
        // have its final layout.
        prefs.tabs()->setCurrentIndex(tab);
        QWidget* page = prefs.tabs()->widget(tab);
        // findChildren searches at every depth, so frames nested inside other frames are measured
        // as well.
        for (const QGroupBox* frame : page->findChildren<QGroupBox*>()) {
            // Puts the frame into the page's own coordinates, whatever its direct parent is. On a
            // page 400 wide, a frame at x 380 with a width of 30 would reach past the edge and
            // fail, with its title in the message.
            const QRect where(frame->mapTo(page, QPoint(0, 0)), frame->size());
            QVERIFY2(page->rect().contains(where), qPrintable(frame->title()));
        }
    }
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Tests close the settings window, often the last one open, and this keeps Qt from quitting
    // the application in the middle of the run.
    app.setQuitOnLastWindowClosed(false);
    // The font decides how much room texts take, so it is set before any window is built, and
    // everyFrameFitsItsPage measures with it.
    Startup::applyProgramFont(app);
    TestPrefs test;
    // The result is the number of failed tests, so the process exits with 0 only when all have
    // passed.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_prefs.moc"
