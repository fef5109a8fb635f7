/*
 * Builds the six tabs of the settings window, fills them from the current settings and stores each
 * change as the user makes it, so there is no OK or Cancel step. The constructor creates all
 * controls first; Form_Load() then fills them and connects their reactions. A reaction usually
 * updates AppSettings, which the running program shares, and writes the same value to the store
 * through write(). Numbers and the fill server's address are checked when editing ends, and a
 * refused entry is replaced in its box. The download path comes from the directory picker through
 * a receiver registered for as long as the window lives.
 */
#include "ui/windows/Prefs.h"

#include "core/AppContext.h"
#include "core/ErrorReport.h"
#include "core/Messages.h"
#include "core/SettingsStore.h"
#include "engine/ServerAddress.h"
#include "pipeline/BinaryPipeline.h"
#include "ui/common/EscRule.h"
#include "ui/common/Twips.h"
#include "ui/common/WindowPlace.h"
#include "ui/windows/SharedWindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include <cmath>
#include <limits>

namespace {
// Made without a parent; the layout it is added to gives it one, and with that an owner. The same
// holds for the other small builders here.
QLabel* wrapped(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// The entries run from 1 to last, so 0 can't be chosen. Their text is the plain number, which
// selectNumber() searches for and the reactions convert back.
QComboBox* numberList(const QString& name, int last) {
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    for (int i = 1; i <= last; ++i)
        combo->addItem(QString::number(i));
    return combo;
}

QCheckBox* checkBox(const QString& name, const QString& text) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    return box;
}

QLineEdit* textBox(const QString& name) {
    auto* box = new QLineEdit;
    box->setObjectName(name);
    return box;
}

// A label and a control on one line; the label names the control to a screen reader.
QHBoxLayout* row(QWidget* left, QWidget* right, int rightWidth = 0) {
    // Only a label can have a buddy; for another kind of widget on the left this step is skipped.
    if (auto* label = qobject_cast<QLabel*>(left))
        label->setBuddy(right);
    auto* line = new QHBoxLayout;
    line->addWidget(left);
    if (rightWidth > 0)
        right->setFixedWidth(rightWidth);
    // Without a width the control takes all the room that is left. With one it stays fixed, and
    // the stretch added after it keeps it next to its label instead of at the far edge.
    line->addWidget(right, rightWidth > 0 ? 0 : 1);
    if (rightWidth > 0)
        line->addStretch();
    return line;
}

// A number missing from the list gives index -1, which leaves the combo box without a selection:
// 12 in a list from 1 to 10 shows nothing, and the setting itself is not changed.
void selectNumber(QComboBox* combo, int value) {
    combo->setCurrentIndex(combo->findText(QString::number(value)));
}
} // namespace

Prefs::Prefs(AppContext& context, SharedWindows& shared, std::function<void(const QString&)> openPickGroup,
             QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_ctx(context)
    , m_shared(shared)
    , m_openPickGroup(std::move(openPickGroup))
    , m_tabs(new QTabWidget(this)) {
    setObjectName(QStringLiteral("Prefs"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(Twips::clientToHold(8520, 5625, 90 + 8325, 105 + 5445, 90));
    centreOnScreen(this);
    EscRule::coverWindow(this);
    m_tabs->setObjectName(QStringLiteral("SSTab1"));
    m_tabs->setGeometry(Twips::rect(90, 105, 8325, 5445));
    // The tabs first: the frames are placed below the tab strip they make.
    QWidget* pages[6];
    // The pages are added empty and filled afterwards, because frame() reads the height of the tab
    // bar, which depends on the tabs in it.
    for (int tab = 0; tab < 6; ++tab) {
        pages[tab] = new QWidget;
        m_tabs->addTab(pages[tab], QStringLiteral("Settings %1").arg(tab + 1));
    }
    buildTab1(pages[0]);
    buildTab2(pages[1]);
    buildTab3(pages[2]);
    buildTab4(pages[3]);
    buildTab5(pages[4]);
    buildTab6(pages[5]);
    // The tag ties three places together: this registration, the Browse button that opens the
    // picker with it, and the destructor that takes it back. The lambda holds this window, so the
    // registration must not outlive it.
    m_shared.registerReceiver(QStringLiteral("DownloadPath"),
                              [this](const QString& path) { UpdateDownloadPath(path); });
    // Has to come after all tabs are built, since it fills and connects controls from each of
    // them.
    Form_Load();
}

Prefs::~Prefs() {
    // An empty function under the same tag replaces the lambda, so a path picked after this window
    // has closed does not reach a deleted object.
    m_shared.registerReceiver(QStringLiteral("DownloadPath"), {});
    // The boxes lose the focus while the window's widgets are taken down,
    // when this object is gone already: nothing more is checked then.
    m_tbCycleNo->disconnect(this);
}

// Makes a titled group box with an upright layout at a place given in twips. The callers cast the
// result's layout to QVBoxLayout to add whole lines to it; that holds because this method sets no
// other kind.
QGroupBox* Prefs::frame(QWidget* page, const QString& title, int left, int top, int width, int height) {
    // Frame places are measured from the top of the tab control, tab strip included.
    const int strip = Twips::fromPx(m_tabs->tabBar()->sizeHint().height());
    auto* box = new QGroupBox(title, page);
    // The page begins below the tab strip, so its height is taken off: with a strip of 375 twips,
    // a frame given at 510 lies 135 below the top of the page.
    box->setGeometry(Twips::rect(left, top - strip, width, height));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 2, 8, 3);
    layout->setSpacing(2);
    return box;
}

// Only lays out the controls. The two download boxes and the cross-post list get their values and
// reactions in Form_Load(); the two buttons keep no setting and are connected here.
void Prefs::buildTab1(QWidget* page) {
    QGroupBox* cross = frame(page, QStringLiteral("Cross Posts"), 255, 510, 7785, 1185);
    m_crossPostCombo = numberList(QStringLiteral("CrossPostCombo"), 10);
    cross->layout()->addWidget(
        wrapped(QStringLiteral("Files posted to more than one news group are often spam. Use "
                               "this setting to reject excessively cross-posted files.")));
    // addLayout() belongs to QBoxLayout and not to the QLayout that layout() returns, hence the
    // cast here and in the other tabs.
    static_cast<QVBoxLayout*>(cross->layout())
        ->addLayout(
            row(new QLabel(QStringLiteral("Do not download files posted to more than this many groups:")),
                m_crossPostCombo, 50));

    QGroupBox* what = frame(page, QStringLiteral("What to Download"), 255, 1860, 7785, 1035);
    what->layout()->addWidget(
        wrapped(QStringLiteral("Grabwell can download images and movies. However, you can download only one "
                               "or the other by using these "
                               "check boxes. (At least one box must always be checked, though.)")));
    m_boxDownloadImages = checkBox(QStringLiteral("boxDownloadImages"), QStringLiteral("Download Images"));
    m_boxDownloadMovies = checkBox(QStringLiteral("boxDownloadMovies"), QStringLiteral("Download Movies"));
    what->layout()->setContentsMargins(8, 0, 8, 0); // the lowest of the frames for its text
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(m_boxDownloadImages);
    boxes->addWidget(m_boxDownloadMovies);
    boxes->addStretch();
    static_cast<QVBoxLayout*>(what->layout())->addLayout(boxes);

    QGroupBox* reset = frame(page, QStringLiteral("Reset or Clear Newsgroup"), 255, 3090, 7785, 2085);
    reset->layout()->addWidget(
        wrapped(QStringLiteral("Grabwell scans newsgroups from the oldest post to the newest. Once all posts "
                               "have been scanned, Grabwell will "
                               "wait for new ones to arrive. If you want Grabwell to go back to the "
                               "beginning of a group, use the Reset "
                               "Newsgroup button.  (If you do so, keep in mind that the 'Times Found' "
                               "numbers in the Duplicates Database "
                               "will be inflated.)")));
    reset->layout()->addWidget(wrapped(QStringLiteral(
        "To have Grabwell ignore old posts and only download new ones, use the Clear Newsgroup button.")));
    auto* resetButton = new QPushButton(QStringLiteral("Reset Newsgroup..."));
    resetButton->setObjectName(QStringLiteral("cbResetNewsgroup"));
    resetButton->setToolTip(QStringLiteral("Causes Grabwell to scan from the beginning of the group."));
    auto* clearButton = new QPushButton(QStringLiteral("Clear Newsgroup..."));
    clearButton->setObjectName(QStringLiteral("cbClearNewsgroup"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(resetButton);
    buttons->addWidget(clearButton);
    buttons->addStretch();
    static_cast<QVBoxLayout*>(reset->layout())->addLayout(buttons);
    // The two words are exactly those PickGroup::Init() accepts as a mode. They are not display
    // text and must not be changed on one side alone.
    connect(resetButton, &QPushButton::clicked, this, [this] { m_openPickGroup(QStringLiteral("Reset")); });
    connect(clearButton, &QPushButton::clicked, this, [this] { m_openPickGroup(QStringLiteral("Clear")); });
}

// The tab for reconnecting, the download path and group cycling. Apart from Browse, its controls
// are connected in Form_Load().
void Prefs::buildTab2(QWidget* page) {
    QGroupBox* reconnect = frame(page, QStringLiteral("Reconnect"), 255, 510, 7755, 1425);
    reconnect->layout()->addWidget(
        wrapped(QStringLiteral("If your news server stops responding, Grabwell will attempt to reconnect "
                               "after this many minutes. If you have "
                               "a typically slow response from your news server, set this to a higher value. "
                               "Grabwell will re-attempt to "
                               "download the last file it was trying to get.")));
    m_reconnectCombo = numberList(QStringLiteral("ReconnectCombo"), 10);
    auto* question = wrapped(QStringLiteral(
        "If the news server stops responding, wait this many minutes before trying to reconect:"));
    static_cast<QVBoxLayout*>(reconnect->layout())->addLayout(row(question, m_reconnectCombo, 50));

    QGroupBox* path = frame(page, QStringLiteral("Default Download Path"), 255, 2160, 7755, 1125);
    path->layout()->addWidget(wrapped(QStringLiteral(
        "This is the path that will automatically be entered for you when you add a new news group:")));
    m_tbDownloadPath = textBox(QStringLiteral("tbDownloadPath"));
    // The path can't be typed here. It changes only through UpdateDownloadPath(), so an entry
    // can't be left half-finished.
    m_tbDownloadPath->setReadOnly(true);
    m_tbDownloadPath->setAccessibleName(QStringLiteral("Default Download Path"));
    auto* browse = new QPushButton(QStringLiteral("Browse"));
    browse->setObjectName(QStringLiteral("cbDownloadPath"));
    auto* line = new QHBoxLayout;
    line->addWidget(m_tbDownloadPath, 1);
    line->addWidget(browse);
    static_cast<QVBoxLayout*>(path->layout())->addLayout(line);
    // The box's text is read at the moment of the click, so the picker gets the path as it stands
    // then, including one picked earlier in this window.
    connect(browse, &QPushButton::clicked, this,
            [this] { m_shared.showPickDir(QStringLiteral("DownloadPath"), m_tbDownloadPath->text()); });

    QGroupBox* cycling = frame(page, QStringLiteral("News Group Cycling"), 255, 3480, 7755, 1725);
    cycling->layout()->addWidget(
        wrapped(QStringLiteral("This is the number of files that Grabwell will download from a news group "
                               "before switchng to the next group. "
                               "This allows you to get a sampling of files from many different groups in on "
                               "session. If this is turned off, "
                               "Grabwell will go through an entire group before going to the next one.")));
    m_boxCycleOn = checkBox(QStringLiteral("boxCycleOn"),
                            QStringLiteral("News Group Cycling is on when this is checked."));
    cycling->layout()->addWidget(m_boxCycleOn);
    // A free text box rather than a list, so tbCycleNo_Change() has to check what is entered.
    m_tbCycleNo = textBox(QStringLiteral("tbCycleNo"));
    static_cast<QVBoxLayout*>(cycling->layout())
        ->addLayout(
            row(new QLabel(QStringLiteral("Move to the next group after downloading this many files:")),
                m_tbCycleNo, 50));
}

// The user name and password boxes are usable only while the password box is ticked;
// UpdatePasswordBoxes() sees to that at loading and after each click.
void Prefs::buildTab3(QWidget* page) {
    QGroupBox* password = frame(page, QStringLiteral("Password"), 255, 510, 7755, 1905);
    password->layout()->addWidget(
        wrapped(QStringLiteral("In the majority of cases, news servers do not require passwords. However, if "
                               "your news server does require "
                               "one, please check the box and enter it along with your user name.")));
    m_boxPassword = checkBox(QStringLiteral("boxPassword"),
                             QStringLiteral("My news server requires me to enter a user name and password."));
    password->layout()->addWidget(m_boxPassword);
    m_tbUserName = textBox(QStringLiteral("tbUserName"));
    m_tbPassword = textBox(QStringLiteral("tbPassword"));
    m_tbPassword->setEchoMode(QLineEdit::Password);
    auto* userLabel = new QLabel(QStringLiteral("User Name:"));
    auto* passwordLabel = new QLabel(QStringLiteral("Password:"));
    // Each line has its own layout, so nothing lines them up by itself. Giving the password label
    // at least the width of the user name label makes both boxes start at the same place.
    passwordLabel->setMinimumWidth(userLabel->sizeHint().width());
    static_cast<QVBoxLayout*>(password->layout())->addLayout(row(userLabel, m_tbUserName, 200));
    static_cast<QVBoxLayout*>(password->layout())->addLayout(row(passwordLabel, m_tbPassword, 200));

    QGroupBox* headers = frame(page, QStringLiteral("Save Headers"), 240, 2610, 7755, 1485);
    headers->layout()->addWidget(
        wrapped(QStringLiteral("Grabwell can save the headers of files that it downloads. You can view them "
                               "by right-clicking on the file on "
                               "the Duplicates Database window. Turning on this option will cause your "
                               "Grabwell.mdb file to become larger.")));
    m_boxSaveHeaders = checkBox(QStringLiteral("boxSaveHeaders"),
                                QStringLiteral("Save the headers for each file downloaded."));
    headers->layout()->addWidget(m_boxSaveHeaders);

    QGroupBox* compression = frame(page, QStringLiteral("Compression"), 240, 4185, 7755, 1035);
    compression->layout()->addWidget(wrapped(QStringLiteral(
        "Grabwell asks your news server to compress what it sends, when the server offers it.")));
    m_boxCompress = checkBox(QStringLiteral("boxCompress"),
                             QStringLiteral("Compress the connection when the news server offers it."));
    compression->layout()->addWidget(m_boxCompress);
}

// The tab for the program's name, the silent start and the wait between rounds. Its boxes store at
// once, as on the other tabs, even where the change shows only after a restart.
void Prefs::buildTab4(QWidget* page) {
    QGroupBox* name = frame(page, QStringLiteral("Program Name"), 255, 510, 7755, 1605);
    // "the taskbar": the text named one desktop's taskbar, which this platform need not have.
    name->layout()->addWidget(wrapped(QStringLiteral(
        "You can enter an alternative program name here that Grabwell will display on the taskbar and in "
        "window titles. For copyright reasons, the name on the splash screen can not be changed. You must "
        "restart "
        "Grabwell for the changes to take effect.")));
    m_tbCloakedName = textBox(QStringLiteral("tbCloakedName"));
    m_tbCloakedName->setFixedWidth(250);
    m_tbCloakedName->setAccessibleName(QStringLiteral("Program Name"));
    name->layout()->addWidget(m_tbCloakedName);

    QGroupBox* silent = frame(page, QStringLiteral("Silent Start"), 255, 2445, 7755, 1440);
    silent->layout()->addWidget(
        wrapped(QStringLiteral("When this box is checked, Grabwell will start up minimized. So if someone "
                               "walks up and looks over your "
                               "shoulder right after you launch the program, they will not see anything.")));
    m_boxSilentStart = checkBox(QStringLiteral("boxSilentStart"), QStringLiteral("Silent Start"));
    silent->layout()->addWidget(m_boxSilentStart);

    QGroupBox* rest = frame(page, QStringLiteral("Waiting for New Posts"), 255, 4080, 7755, 1125);
    rest->layout()->addWidget(
        wrapped(QStringLiteral("When Grabwell has been through all of your groups and found nothing new, it "
                               "waits before asking the server again.")));
    // Filled by hand, because the steps are uneven and begin at 0, which numberList() can't give.
    // A stored value outside these steps is added in Form_Load().
    m_roundWaitCombo = new QComboBox;
    m_roundWaitCombo->setObjectName(QStringLiteral("RoundWaitCombo"));
    // The values must fit the 16-bit setting they are converted to, so an entry above 32767 can't
    // be added here.
    for (int seconds : {0, 15, 30, 60, 120, 300, 600, 1800, 3600})
        m_roundWaitCombo->addItem(QString::number(seconds));
    static_cast<QVBoxLayout*>(rest->layout())
        ->addLayout(row(new QLabel(QStringLiteral("Seconds to wait before checking the groups again:")),
                        m_roundWaitCombo, 70));
}

// The extensions the recogniser looks for, each with a tick: a file type can
// be turned off on its own, beside the two kinds of tab 1.
void Prefs::buildTab5(QWidget* page) {
    QGroupBox* types = frame(page, QStringLiteral("File Types"), 255, 510, 7785, 3600);
    types->layout()->addWidget(wrapped(QStringLiteral(
        "Grabwell looks for these extensions in each subject, in this order, and downloads the "
        "files they name. Clear the box of an extension to have Grabwell pass over its files. "
        "(Download Images and Download Movies on the first tab still apply.)")));
    auto* columns = new QHBoxLayout;
    QVBoxLayout* images = new QVBoxLayout;
    QVBoxLayout* movies = new QVBoxLayout;
    images->addWidget(new QLabel(QStringLiteral("Images:")));
    movies->addWidget(new QLabel(QStringLiteral("Movies:")));
    for (const RecognisedExtension& row : recognisedExtensions()) {
        // The extension is also the text of its box, and that text is the key: Form_Load() looks
        // it up in the list of those turned off, and extensionClicked() collects it again. A
        // friendlier caption would break both.
        const QString extension(row.extension);
        QCheckBox* box = checkBox(QStringLiteral("boxExtension") + extension, extension);
        (row.kind == kKindImage ? images : movies)->addWidget(box);
        // One list for both columns, in the recogniser's order, so loading and storing need not
        // know which kind a box belongs to.
        m_extensionBoxes << box;
    }
    // The columns can differ in length; the stretch at the end of each keeps its boxes together at
    // the top.
    images->addStretch();
    movies->addStretch();
    columns->addLayout(images);
    columns->addSpacing(40);
    columns->addLayout(movies);
    columns->addStretch();
    static_cast<QVBoxLayout*>(types->layout())->addLayout(columns, 1);

    QGroupBox* connections = frame(page, QStringLiteral("Connections"), 255, 4230, 7785, 1080);
    connections->layout()->addWidget(wrapped(QStringLiteral(
        "More connections fetch several files at once. Use no more than your news server allows.")));
    // The range in the label is not enforced by the box itself but by connectionsChanged(), once
    // editing ends.
    m_tbConnections = textBox(QStringLiteral("tbConnections"));
    static_cast<QVBoxLayout*>(connections->layout())
        ->addLayout(row(new QLabel(QStringLiteral("Connections to the news server (1 to 50):")),
                        m_tbConnections, 50));
}

// A second server for the articles the news server lacks.
void Prefs::buildTab6(QWidget* page) {
    // The fill server's user name and password are always open for typing, unlike the news
    // server's, as no tick box governs them.
    QGroupBox* fill = frame(page, QStringLiteral("Fill Server"), 255, 510, 7785, 2580);
    fill->layout()->addWidget(wrapped(QStringLiteral(
        "Grabwell asks a fill server, by message-id, for the articles your news server lacks. Enter it as "
        "you would in the News Server box. Leave it empty to use none.")));
    m_tbFillServer = textBox(QStringLiteral("tbFillServer"));
    m_tbFillUserName = textBox(QStringLiteral("tbFillUserName"));
    m_tbFillPassword = textBox(QStringLiteral("tbFillPassword"));
    m_tbFillPassword->setEchoMode(QLineEdit::Password);
    m_tbFillConnections = textBox(QStringLiteral("tbFillConnections"));
    // Told apart from the news server's own boxes of tab 3.
    m_tbFillUserName->setAccessibleName(QStringLiteral("Fill Server User Name"));
    m_tbFillPassword->setAccessibleName(QStringLiteral("Fill Server Password"));
    auto* layout = static_cast<QVBoxLayout*>(fill->layout());
    auto* serverLabel = new QLabel(QStringLiteral("Fill Server:"));
    auto* userLabel = new QLabel(QStringLiteral("User Name:"));
    auto* passwordLabel = new QLabel(QStringLiteral("Password:"));
    // The widest of the three labels sets the width for all: with hints of 62, 70 and 58 pixels
    // each gets 70, so the three boxes start in one column.
    const int labelWidth = std::max(
        {serverLabel->sizeHint().width(), userLabel->sizeHint().width(), passwordLabel->sizeHint().width()});
    for (QLabel* label : {serverLabel, userLabel, passwordLabel})
        label->setMinimumWidth(labelWidth);
    layout->addLayout(row(serverLabel, m_tbFillServer, 300));
    layout->addLayout(row(userLabel, m_tbFillUserName, 200));
    layout->addLayout(row(passwordLabel, m_tbFillPassword, 200));
    layout->addLayout(row(new QLabel(QStringLiteral("Connections to the fill server (1 to 50):")),
                          m_tbFillConnections, 50));
}

// Builds the whole list anew from the boxes instead of adding or removing the one clicked, so it
// can hold neither duplicates nor leftovers. With all boxes ticked the list is empty.
void Prefs::extensionClicked() {
    QStringList off;
    for (QCheckBox* box : std::as_const(m_extensionBoxes)) {
        if (!box->isChecked())
            off << box->text();
    }
    m_ctx.AppSettings.ExtensionsOff = off;
    // The running program gets the list itself, while the store gets it as one text made by
    // extensionsText().
    write(SettingsKey::ExtensionsOff, extensionsText(off));
}

// Writes the store only: the caller sets the matching field of AppSettings itself. An error thrown
// by the store goes to trapErrors() under the window's name instead of out of a signal handler.
void Prefs::write(const QString& key, const QString& text) {
    trapErrors(m_ctx.messages, QStringLiteral("Prefs"), [&] { m_ctx.store.write(key, text); });
}

// Fills first and connects second. Several boxes react to textChanged, which setText() emits too,
// so with the order turned round, opening the window would write the settings back. It must run
// only once per window, or each reaction would be connected twice.
void Prefs::Form_Load() {
    AppSettings& s = m_ctx.AppSettings;
    selectNumber(m_crossPostCombo, s.CrossPostThreshold);
    selectNumber(m_reconnectCombo, s.MinutesToWaitBeforeReset);
    // A value such as 45 is not among the listed steps. It is appended at the end, after 3600, so
    // that the next line finds it and the box shows what is really in force instead of staying
    // blank.
    if (m_roundWaitCombo->findText(QString::number(s.SecondsBetweenRounds)) < 0)
        m_roundWaitCombo->addItem(QString::number(s.SecondsBetweenRounds)); // set outside this window
    selectNumber(m_roundWaitCombo, s.SecondsBetweenRounds);
    m_tbDownloadPath->setText(s.DownloadPath);
    m_tbCycleNo->setText(QString::number(s.RotateGroupsNo));
    m_boxCycleOn->setChecked(s.RotateGroupsOn);
    // The number can be edited only while cycling is on. Its value stays in the box and in the
    // settings when cycling is off.
    m_tbCycleNo->setEnabled(s.RotateGroupsOn);
    m_boxDownloadMovies->setChecked(s.DownloadMovies);
    m_boxDownloadImages->setChecked(s.DownloadImages);
    m_boxPassword->setChecked(s.PasswordRequired);
    m_tbUserName->setText(s.UserName);
    m_tbPassword->setText(s.Password);
    UpdatePasswordBoxes();
    m_boxSaveHeaders->setChecked(s.SaveHeaders);
    m_tbConnections->setText(QString::number(s.Connections));
    m_tbFillServer->setText(s.FillServer);
    m_tbFillUserName->setText(s.FillUserName);
    m_tbFillPassword->setText(s.FillPassword);
    m_tbFillConnections->setText(QString::number(s.FillConnections));
    m_boxCompress->setChecked(s.Compress);
    // Read from the store, with the default name when the key is absent, and not taken from
    // AppSettings like the values around it.
    m_tbCloakedName->setText(m_ctx.store.read(SettingsKey::CloakedName, defaultSettings().CloakedName));
    m_boxSilentStart->setChecked(s.SilentStart);
    // A box is ticked unless its text is in the list, so an extension the list does not mention
    // counts as on.
    for (QCheckBox* box : std::as_const(m_extensionBoxes))
        box->setChecked(!s.ExtensionsOff.contains(box->text()));

    // The reactions come after the filling, which therefore stores nothing.
    connect(m_crossPostCombo, &QComboBox::activated, this, [this](int index) {
        const QString text = m_crossPostCombo->itemText(index);
        m_ctx.AppSettings.CrossPostThreshold = static_cast<qint16>(text.toInt());
        write(SettingsKey::CrossPostThreshold, text);
    });
    // The activated signal comes only from the user's choice in the list, and its entries are
    // plain numbers, so the conversion can't fail and needs no check.
    connect(m_reconnectCombo, &QComboBox::activated, this, [this](int index) {
        const QString text = m_reconnectCombo->itemText(index);
        m_ctx.AppSettings.MinutesToWaitBeforeReset = static_cast<qint16>(text.toInt());
        write(SettingsKey::MinutesToWaitBeforeReset, text);
    });
    connect(m_roundWaitCombo, &QComboBox::activated, this, [this](int index) {
        const QString text = m_roundWaitCombo->itemText(index);
        m_ctx.AppSettings.SecondsBetweenRounds = static_cast<qint16>(text.toInt());
        write(SettingsKey::SecondsBetweenRounds, text);
    });
    // The tick boxes use clicked and not toggled: a tick set from code then starts no reaction.
    // downloadKindClicked() has to allow for this when it ticks the other box.
    connect(m_boxCycleOn, &QCheckBox::clicked, this, [this](bool on) {
        m_tbCycleNo->setEnabled(on);
        m_ctx.AppSettings.RotateGroupsOn = on;
        write(SettingsKey::RotateGroupsOn, yesNo(on));
    });
    // Checked when the user leaves the box or presses Enter: while typing, an
    // empty box or a half-typed number is no error.
    connect(m_tbCycleNo, &QLineEdit::editingFinished, this, &Prefs::tbCycleNo_Change);
    connect(m_boxDownloadImages, &QCheckBox::clicked, this, [this] { downloadKindClicked(true); });
    connect(m_boxDownloadMovies, &QCheckBox::clicked, this, [this] { downloadKindClicked(false); });
    // The setting must change before UpdatePasswordBoxes() is called, since that method reads the
    // setting and not the tick box.
    connect(m_boxPassword, &QCheckBox::clicked, this, [this](bool on) {
        m_ctx.AppSettings.PasswordRequired = on;
        write(SettingsKey::PasswordRequired, yesNo(on));
        UpdatePasswordBoxes();
    });
    // Stored with each keystroke, because any text is acceptable as a user name and there is
    // nothing to check.
    connect(m_tbUserName, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_ctx.AppSettings.UserName = text;
        write(SettingsKey::UserName, text);
    });
    connect(m_tbPassword, &QLineEdit::textChanged, this, &Prefs::storePassword);
    connect(m_tbConnections, &QLineEdit::editingFinished, this, &Prefs::tbConnections_Change);
    // Waits until editing ends, as an address that is still being typed would be refused at nearly
    // every key.
    connect(m_tbFillServer, &QLineEdit::editingFinished, this, &Prefs::tbFillServer_Change);
    connect(m_tbFillUserName, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_ctx.AppSettings.FillUserName = text;
        write(SettingsKey::FillUserName, text);
    });
    connect(m_tbFillPassword, &QLineEdit::textChanged, this, &Prefs::storeFillPassword);
    // The box, the setting and the key are passed together, so the fill server's count follows the
    // same rules as the news server's in tbConnections_Change().
    connect(m_tbFillConnections, &QLineEdit::editingFinished, this, [this] {
        connectionsChanged(m_tbFillConnections, m_ctx.AppSettings.FillConnections,
                           SettingsKey::FillConnections);
    });
    // Stored in the form trueFalse() gives, like the silent start, while the other tick boxes of
    // this window use yesNo(). Whatever reads the key depends on that form.
    connect(m_boxSaveHeaders, &QCheckBox::clicked, this, [this](bool on) {
        m_ctx.AppSettings.SaveHeaders = on;
        write(SettingsKey::SaveHeaders, trueFalse(on));
    });
    connect(m_boxCompress, &QCheckBox::clicked, this, [this](bool on) {
        m_ctx.AppSettings.Compress = on;
        write(SettingsKey::Compress, yesNo(on));
    });
    connect(m_boxSilentStart, &QCheckBox::clicked, this, [this](bool on) {
        m_ctx.AppSettings.SilentStart = on;
        write(SettingsKey::SilentStart, trueFalse(on));
    });
    connect(m_tbCloakedName, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_ctx.AppSettings.CloakedName = text;
        write(SettingsKey::CloakedName, text);
    });
    // All extension boxes share one reaction, which does not need to know which of them was
    // clicked.
    for (QCheckBox* box : std::as_const(m_extensionBoxes))
        connect(box, &QCheckBox::clicked, this, &Prefs::extensionClicked);
}

// Only enables or disables the boxes. Their texts and the stored user name and password stay, so
// ticking the box again brings them back unchanged.
void Prefs::UpdatePasswordBoxes() {
    m_tbUserName->setEnabled(m_ctx.AppSettings.PasswordRequired);
    m_tbPassword->setEnabled(m_ctx.AppSettings.PasswordRequired);
}

void Prefs::tbCycleNo_Change() {
    const QString text = m_tbCycleNo->text();
    bool isNumber = false;
    // Read as a floating-point number, so "2.5" counts as a number and is rounded. The words "nan"
    // and "inf" convert as well, which is why the test below also asks for a finite value.
    const double value = text.trimmed().toDouble(&isNumber);
    QString refusal;
    // The tests run in this order and the first that fails gives the message. The upper limit is
    // tested on the rounded value: 32767.4 rounds to 32767 and passes, while 32767.5 rounds to
    // 32768 and is refused. The lower one is tested before rounding, so 0.9 is refused although it
    // would round to 1.
    if (!isNumber || !std::isfinite(value))
        refusal = QStringLiteral("You must enter a number here.");
    else if (value < 1)
        refusal = QStringLiteral("Please enter a positive number.");
    else if (std::round(value) > std::numeric_limits<qint16>::max())
        refusal = QStringLiteral("Please enter a number no larger than 32767.");
    if (refusal.isEmpty()) {
        // The tests above have shown that the rounded value fits into 16 bits.
        m_ctx.AppSettings.RotateGroupsNo = static_cast<qint16>(std::round(value));
        write(SettingsKey::RotateGroupsNo, text);
        return;
    }
    // The box holds 5 again before the message takes the focus, so that
    // leaving the box for the message does not refuse the same text twice.
    const QString fallback = QStringLiteral("5");
    // Setting the text from code does not emit editingFinished, so this method is not entered
    // again and the fallback has to be put into the settings and the store here.
    m_tbCycleNo->setText(fallback);
    m_ctx.AppSettings.RotateGroupsNo = static_cast<qint16>(fallback.toInt());
    write(SettingsKey::RotateGroupsNo, fallback);
    m_ctx.messages.information(refusal);
}

void Prefs::tbConnections_Change() {
    connectionsChanged(m_tbConnections, m_ctx.AppSettings.Connections, SettingsKey::Connections);
}

// Serves both servers: the setting comes in by reference, so the same variable gives the old value
// back after a refusal and takes the new one on success.
void Prefs::connectionsChanged(QLineEdit* box, std::int16_t& setting, const QString& key) {
    bool isNumber = false;
    // Only a whole number converts: an empty box or "4.5" fails here and is refused like a number
    // out of range.
    const int value = box->text().trimmed().toInt(&isNumber);
    if (!isNumber || value < 1 || value > kMostConnections) {
        m_ctx.messages.information(QStringLiteral("Please enter a number of connections from 1 to 50."));
        // The setting has not been touched yet, so it still holds the last good number: with 4 in
        // force, a typed 80 turns back into 4.
        box->setText(QString::number(setting));
        return;
    }
    setting = static_cast<qint16>(value);
    // The number is written and not the typed text, so " 08 " is stored as "8".
    write(key, QString::number(value));
}

// An empty text is let through without parsing, because it means that no fill server is used.
// Anything else must be an address parseServerAddress() finds valid.
void Prefs::tbFillServer_Change() {
    const QString text = m_tbFillServer->text().trimmed();
    if (!text.isEmpty() && !parseServerAddress(text).valid) {
        // The old address is back in the box before the message appears. When the message takes
        // the focus from the box, the refused text is no longer there to be checked again.
        m_tbFillServer->setText(m_ctx.AppSettings.FillServer);
        m_ctx.messages.information(
            QStringLiteral("Please enter the fill server as the News Server box takes it, for example "
                           "nntps://news.example.com:563, or leave it empty."));
        return;
    }
    // The trimmed text is kept, so blanks around the address reach neither the settings nor the
    // store.
    m_ctx.AppSettings.FillServer = text;
    write(SettingsKey::FillServer, text);
}

void Prefs::storeFillPassword(const QString& text) {
    QString problem;
    // The leading colons reach the free function, which this method of the same name hides. If it
    // throws, problem is still empty and tellSecretProblem() stays silent, since trapErrors() has
    // dealt with the error.
    trapErrors(m_ctx.messages, QStringLiteral("tbFillPassword_Change"),
               [&] { problem = ::storeFillPassword(m_ctx.AppSettings, m_ctx.secrets, text); });
    tellSecretProblem(problem);
}

// One of the two kinds stays on: clearing the last ticked box ticks the
// other, whose own reaction then stores it.
void Prefs::downloadKindClicked(bool images) {
    // The argument says which box was clicked, true for images; the other one is the box that may
    // have to step in.
    QCheckBox* box = images ? m_boxDownloadImages : m_boxDownloadMovies;
    QCheckBox* other = images ? m_boxDownloadMovies : m_boxDownloadImages;
    const bool on = box->isChecked();
    (images ? m_ctx.AppSettings.DownloadImages : m_ctx.AppSettings.DownloadMovies) = on;
    // With only Images ticked, clearing it ticks Movies and calls this method again for Movies,
    // which stores that as on; then this call stores Images as off. The inner call goes no deeper,
    // because its own box is ticked. The call is made by hand since setChecked() does not emit
    // clicked.
    if (!on && !other->isChecked()) {
        other->setChecked(true);
        downloadKindClicked(!images);
    }
    write(images ? SettingsKey::DownloadImages : SettingsKey::DownloadMovies, yesNo(on));
}

// Works like storeFillPassword(), but the free function is also given the store. Both run at each
// keystroke and return a text describing a problem, empty when there is none.
void Prefs::storePassword(const QString& text) {
    QString problem;
    trapErrors(m_ctx.messages, QStringLiteral("tbPassword_Change"),
               [&] { problem = ::storePassword(m_ctx.AppSettings, m_ctx.store, m_ctx.secrets, text); });
    tellSecretProblem(problem);
}

// An empty text means there is nothing to tell. The flag is shared by the two password boxes, so a
// problem told for one of them is not followed by a second message for the other.
void Prefs::tellSecretProblem(const QString& problem) {
    // Said once per window: every keystroke stores the password again.
    if (!problem.isEmpty() && !m_secretProblemShown) {
        m_secretProblemShown = true;
        m_ctx.messages.information(problem);
    }
}

// Called with the directory chosen in the picker, whose path ends in a slash. It sets the box, the
// store and the running settings itself, because no reaction is connected to the read-only box.
void Prefs::UpdateDownloadPath(const QString& path) {
    m_tbDownloadPath->setText(path);
    write(SettingsKey::DownloadPath, path);
    m_ctx.AppSettings.DownloadPath = path;
}
