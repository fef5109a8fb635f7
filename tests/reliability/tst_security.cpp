// Hostile or careless input against the whole engine and pipeline: the
// password stays out of every file and message, names with SQL's quote and
// wildcard characters are plain values, names that try to leave their
// directory are refused, and TLS servers are checked.

#include "ReliabilityRig.h"

#include "core/AppSettings.h"
#include "pipeline/FileWrite.h"
#include "pipeline/PartsMove.h"
#include "support/NginxServer.h"
#include "support/TestCertificate.h"
#include "web/HarvestHarness.h"

#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWait = 20000;
const QByteArray kGroup = "alt.binaries.pictures";

void report(const char* name, const char* input, const QString& reaction, const QString& checked) {
    qInfo("case | %s | %s | %s | %s", name, input, qPrintable(reaction), qPrintable(checked));
}

} // namespace

class TestSecurity final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void passwordInNoFileOrMessage();
    void quotesAndWildcardsInNames();
    void namesThatTryToLeaveTheirDirectory();
    void tlsCertificateChecked_data();
    void tlsCertificateChecked();
    void loginOnlyOverTlsWhenTheBoxAsksForIt();
    void loginNotOverAServerThatDoesNotSpeakTls();
    void loginOnlyWhenTheServerAsks();
    void plantedLinksAreNeverWrittenThrough_data();
    void plantedLinksAreNeverWrittenThrough();
};

namespace {
// The settings of a user whose server box holds a login.
void withLogin(ReliabilityRig& r, const QString& password) {
    AppSettings& settings = r.rig.app.AppSettings;
    settings.PasswordRequired = true;
    settings.UserName = QStringLiteral("reader");
    settings.Password = password;
}
} // namespace

// The password goes to the secret store and to the server in AUTHINFO PASS,
// nowhere else: not into the settings file, the database or any other file,
// not into a message, a status line or the ErrBox of a refused login.
void TestSecurity::passwordInNoFileOrMessage() {
    const QString password = QStringLiteral("Pa55-w'o\"rd-7391");
    ReliabilityRig r;
    AppSettings& settings = r.rig.app.AppSettings;
    settings.PasswordRequired = true;
    settings.UserName = QStringLiteral("reader");
    const QString stored = storePassword(settings, r.rig.env.store(), r.rig.env.secrets(), password);
    QVERIFY2(stored.isEmpty(), qPrintable(stored));
    r.rig.server.groups[kGroup] = groupOf({samplePost(1, "sunset.jpg", QStringLiteral("uu_single.txt"))});
    r.rig.server.requiresLogin = true;
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    // First connection refused, the second let in.
    r.rig.server.script = [](const QByteArray& command, int connection) -> std::optional<FakeReply> {
        if (command.startsWith("AUTHINFO PASS") && connection == 1)
            return FakeReply::line("481 authentication failed");
        return std::nullopt;
    };
    ScanEngine& engine = r.make();
    engine.Scan_Click();
    QVERIFY(waitUntil([&] { return !r.rig.app.Scanning; }, kWait));
    engine.Scan_Click();
    QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 1; }, kWait));
    QVERIFY(r.stop());
    QVERIFY(r.rig.server.commands.contains("AUTHINFO PASS " + password.toUtf8()));
    QVERIFY(!r.rig.view.errBox.isEmpty());

    const QByteArray secret = password.toUtf8();
    for (const auto& [path, bytes] : everyFile(r.rig.env.root()))
        QVERIFY2(!bytes.contains(secret) && !bytes.contains(password.toLatin1()), qPrintable(path));
    QStringList shown =
        r.rig.view.errBox + r.rig.env.messages().informations + r.rig.env.messages().questions;
    for (const auto& [label, texts] : r.rig.view.history)
        shown += texts;
    for (const QString& text : shown)
        QVERIFY2(!text.contains(password), qPrintable(text));
    report("password", "login refused, then accepted, with a password holding quotes",
           QStringLiteral("ErrBox: the server help text, without the password"),
           QStringLiteral("%1 files under the program directory and %2 texts shown hold no password")
               .arg(everyFile(r.rig.env.root()).size())
               .arg(shown.size()));
}

// Names from posts and groups that hold SQL's quote, wildcard and statement
// characters are bound as values: they are stored as they are, find only
// themselves in the history and in table Parts, and harm no table.
void TestSecurity::quotesAndWildcardsInNames() {
    ReliabilityRig r;
    const QByteArray group = "alt.o'brien.\"pics\"";
    r.rig.server.groups[group] = groupOf({
        samplePost(1, "100%_off.jpg", QStringLiteral("uu_single.txt")),
        samplePost(2, "100xyoff.jpg", QStringLiteral("uu_single.txt")),
        samplePost(3, "x;DROP-TABLE-Hist;--.jpg", QStringLiteral("uu_single.txt")),
        samplePost(4, "a%.gif (1/2)", QStringLiteral("uu_multi_1.txt")),
        samplePost(5, "ab.gif (2/2)", QStringLiteral("uu_multi_2.txt")),
    });
    const int id = r.rig.addGroup(QString::fromLatin1(group));
    r.make().Scan_Click();
    QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 5; }, kWait));
    QVERIFY(r.stop());
    QVERIFY(r.rig.env.messages().informations.isEmpty());
    const QString dir = r.saveDir(id);
    QCOMPARE(filesIn(dir), (QStringList{QStringLiteral("100%_off.jpg"), QStringLiteral("100xyoff.jpg"),
                                        QStringLiteral("x;DROP-TABLE-Hist;--.jpg")}));
    QSqlQuery hist =
        Database::run(r.rig.app.AppDatabase, QStringLiteral("SELECT FileName FROM Hist ORDER BY FileName"));
    QStringList names;
    while (hist.next())
        names << hist.value(0).toString();
    QCOMPARE(names, (QStringList{QStringLiteral("100%_off.jpg"), QStringLiteral("100xyoff.jpg"),
                                 QStringLiteral("x;DROP-TABLE-Hist;--.jpg")}));
    QSqlQuery parts = Database::run(
        r.rig.app.AppDatabase, QStringLiteral("SELECT FileName, PartsFound FROM Parts ORDER BY FileName"));
    QStringList rows;
    while (parts.next())
        rows << parts.value(0).toString() + QLatin1Char(' ') + parts.value(1).toString();
    QCOMPARE(rows, (QStringList{QStringLiteral("a%.txt 1"), QStringLiteral("ab.txt 1")}));
    report(
        "SQL quotes and wildcards",
        "group alt.o'brien.\"pics\"; names 100%_off.jpg, x;DROP-TABLE-Hist;--.jpg, a%.gif",
        QStringLiteral("none needed"),
        QStringLiteral("every name stored as it is, matches only itself in Hist and Parts; tables intact"));
}

// Subjects whose names climb out of the save-to directory, name an absolute
// path, or hide one in a Content-Type line: none is fetched, and no file
// appears anywhere but in the save-to directory.
void TestSecurity::namesThatTryToLeaveTheirDirectory() {
    ReliabilityRig r;
    r.rig.server.groups[kGroup] = groupOf({
        samplePost(1, "../../evil1.jpg", QStringLiteral("uu_single.txt")),
        samplePost(2, "..\\..\\evil2.jpg", QStringLiteral("uu_single.txt")),
        samplePost(3, "/tmp/evil3.jpg", QStringLiteral("uu_single.txt")),
        samplePost(4, "see \"../evil4.gif\" (1/2)", QStringLiteral("uu_multi_1.txt")),
        samplePost(5, "picture", QStringLiteral("uu_single.txt"),
                   {"Content-Type: image/jpeg; name=\"../../evil5.jpg\""}),
        samplePost(6, "C:evil6.jpg", QStringLiteral("uu_single.txt")),
        samplePost(7, "..jpg", QStringLiteral("uu_single.txt")),
    });
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    const auto before = everyFile(r.rig.env.root());
    r.make().Scan_Click();
    QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 7; }, kWait));
    QVERIFY(r.stop());
    // "..jpg" is a name of dots alone before its extension: refused as well.
    QCOMPARE(r.fetched(), QList<int>());
    QCOMPARE(r.rig.view.errBox,
             QStringList{QStringLiteral(
                 "Skipped article 7, file name \"..jpg\": it is only dots before its extension.")});
    QCOMPARE(r.posts->fields().NamesRefused, 1);
    const QString dir = r.saveDir(id);
    QCOMPARE(filesIn(dir), QStringList());
    QCOMPARE(filesIn(r.partsDir()), QStringList());
    for (const auto& [path, bytes] : everyFile(r.rig.env.root())) {
        if (!before.count(path))
            QVERIFY2(path.endsWith(QStringLiteral("Grabwell.mdb-wal")) ||
                         path.endsWith(QStringLiteral("Grabwell.mdb-shm")),
                     qPrintable(path));
    }
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/evil3.jpg")));
    report("names that leave their directory",
           "../../evil1.jpg, ..\\..\\evil2.jpg, /tmp/evil3.jpg, \"../evil4.gif\" (1/2), "
           "Content-Type name=\"../../evil5.jpg\", C:evil6.jpg, ..jpg",
           QStringLiteral("not binary posts: none fetched; ErrBox: ..jpg skipped, only dots"),
           QStringLiteral("no new file anywhere but the database's journals"));
}

void TestSecurity::tlsCertificateChecked_data() {
    QTest::addColumn<QString>("certifiedName");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("reason"); // what the message window says is wrong
    const QString localhost = QStringLiteral("localhost");
    QTest::newRow("trusted, for the host") << localhost << false << true << true << QString();
    QTest::newRow("trusted, for another host")
        << QStringLiteral("news.example.com") << false << true << false
        << QStringLiteral("The host name did not match any of the valid hosts for this certificate");
    QTest::newRow("trusted, expired")
        << localhost << true << true << false << QStringLiteral("The certificate has expired");
    QTest::newRow("nobody vouches for it") << localhost << false << false << false
                                           << QStringLiteral("The certificate is self-signed, and untrusted");
}

// NNTP over TLS (the server box's nntps:// form): the certificate must come
// from a trusted issuer, be in its dates and name the host typed in the box.
void TestSecurity::tlsCertificateChecked() {
    QFETCH(QString, certifiedName);
    QFETCH(bool, expired);
    QFETCH(bool, trusted);
    QFETCH(bool, connects);
    QFETCH(QString, reason);
    const TestCertificate cert =
        expired ? TestCertificate::createExpired(certifiedName) : TestCertificate::create(certifiedName);
    QVERIFY(cert.valid());
    FakeNntpServer tls(cert.certificate, cert.key);
    tls.groups[kGroup] = groupOf({samplePost(1, "sunset.jpg", QStringLiteral("uu_single.txt"))});
    ReliabilityRig r;
    r.rig.view.server = QStringLiteral("nntps://localhost:") + QString::number(tls.port());
    r.rig.app.AppSettings.NewsServer = r.rig.view.server;
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    ScanEngine& engine = r.make();
    if (trusted)
        engine.setExtraCaCertificates({cert.certificate});
    engine.Scan_Click();
    if (connects) {
        QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 1; }, kWait));
        QVERIFY(r.stop());
        QCOMPARE(fileBytes(r.saveDir(id) + QStringLiteral("sunset.jpg")),
                 sampleBytes(QStringLiteral("sunset.jpg")));
        QVERIFY(r.rig.view.errBox.isEmpty());
    } else {
        // Refused, and told: the host and the reason, no way to accept it.
        QVERIFY(waitUntil([&] { return !r.rig.app.Scanning; }, kWait));
        QCOMPARE(r.rig.view.errBox.size(), 1);
        const QString told = r.rig.view.errBox.constFirst();
        // Why, in the plain sentence before the number.
        QVERIFY2(told.startsWith(
                     QStringLiteral("Something has gone wrong.\nThe server's certificate was refused (")),
                 qPrintable(told));
        QVERIFY2(told.section(u'\n', 1, 1).contains(reason), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("\n-2146808278 - The certificate of localhost was refused: ")),
                 qPrintable(told));
        QVERIFY2(told.contains(reason), qPrintable(told));
        QCOMPARE(r.rig.view.label(ScanLabel::lbTimer), QStringLiteral("Status: Not connected."));
        QVERIFY(r.rig.view.isEnabled(ScanControl::Scan));
        QVERIFY(tls.commands.isEmpty());
        QVERIFY(filesIn(r.saveDir(id)).isEmpty());
    }
    const QByteArray name = "TLS certificate: " + QByteArray(QTest::currentDataTag());
    report(name.constData(), "nntps://localhost:<port>",
           connects ? QStringLiteral("connects, scans")
                    : QStringLiteral("ErrBox: the host and ") + reason +
                          QStringLiteral("; run ended, "
                                         "\"Status: Not connected.\""),
           connects ? QStringLiteral("picture saved whole")
                    : QStringLiteral("no command sent, nothing saved"));
}

// nntps:// in the server box: the login goes only over TLS that is up, each
// AUTHINFO command read by the server from an encrypted connection.
void TestSecurity::loginOnlyOverTlsWhenTheBoxAsksForIt() {
    const QString password = QStringLiteral("tls-only-secret-5521");
    const TestCertificate cert = TestCertificate::create(QStringLiteral("localhost"));
    QVERIFY(cert.valid());
    FakeNntpServer tls(cert.certificate, cert.key);
    tls.requiresLogin = true;
    tls.groups[kGroup] = groupOf({samplePost(1, "sunset.jpg", QStringLiteral("uu_single.txt"))});
    ReliabilityRig r;
    withLogin(r, password);
    r.rig.view.server = QStringLiteral("nntps://localhost:") + QString::number(tls.port());
    r.rig.app.AppSettings.NewsServer = r.rig.view.server;
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    ScanEngine& engine = r.make();
    engine.setExtraCaCertificates({cert.certificate});
    engine.Scan_Click();
    QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 1; }, kWait));
    QVERIFY(r.stop());
    QVERIFY(tls.commands.contains("AUTHINFO PASS " + password.toUtf8()));
    int logins = 0;
    for (qsizetype i = 0; i < tls.commands.size(); ++i) {
        QVERIFY2(tls.commandEncrypted[i], tls.commands[i].constData());
        logins += tls.commands[i].startsWith("AUTHINFO ") ? 1 : 0;
    }
    QCOMPARE(logins, 2);
    report("login over nntps://", "nntps://localhost:<port>, a trusted certificate, user and password set",
           QStringLiteral("connects, logs in, scans"),
           QStringLiteral("AUTHINFO USER and PASS read by the server only from the encrypted connection"));
}

// nntps:// in the box, but the server there speaks plain NNTP: the client
// insists on its TLS handshake, and neither the login nor the password
// reaches the server in any form.
void TestSecurity::loginNotOverAServerThatDoesNotSpeakTls() {
    const QString password = QStringLiteral("never-in-clear-8830");
    ReliabilityRig r;
    withLogin(r, password);
    r.rig.server.groups[kGroup] = groupOf({samplePost(1, "sunset.jpg", QStringLiteral("uu_single.txt"))});
    r.rig.view.server = QStringLiteral("nntps://127.0.0.1:") + QString::number(r.rig.server.port());
    r.rig.app.AppSettings.NewsServer = r.rig.view.server;
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    r.make().Scan_Click();
    // The plain greeting can end the run before this process's server has
    // read the client's first record.
    QVERIFY(waitUntil([&] { return !r.rig.app.Scanning && !r.rig.server.received.isEmpty(); }, kWait));
    QVERIFY(r.rig.server.connectionCount() >= 1);
    QVERIFY(r.rig.server.received.startsWith('\x16')); // a TLS handshake record
    QVERIFY(!r.rig.server.received.contains("AUTHINFO"));
    QVERIFY(!r.rig.server.received.contains(password.toUtf8()));
    QVERIFY(r.rig.server.commandsStartingWith("AUTHINFO").isEmpty());
    QVERIFY(r.rig.lastMessageID(id).toString().isEmpty()); // no article recorded
    QVERIFY(filesIn(r.saveDir(id)).isEmpty());
    report("nntps:// to a plain server", "nntps://127.0.0.1:<port> where a plain NNTP server answers",
           QStringLiteral("run ended") +
               (r.rig.view.errBox.isEmpty() ? QString() : QStringLiteral(", ErrBox")),
           QStringLiteral("the server got a TLS handshake and no AUTHINFO; the password in no byte it read"));
}

// A server that never asks for a login (no 480 to any command) is not sent
// one, even with a user name and password in the settings.
void TestSecurity::loginOnlyWhenTheServerAsks() {
    const QString password = QStringLiteral("not-asked-for-1197");
    ReliabilityRig r;
    withLogin(r, password);
    r.rig.server.groups[kGroup] = groupOf({samplePost(1, "sunset.jpg", QStringLiteral("uu_single.txt"))});
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    r.make().Scan_Click();
    QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 1; }, kWait));
    QVERIFY(r.stop());
    QCOMPARE(fileBytes(r.saveDir(id) + QStringLiteral("sunset.jpg")),
             sampleBytes(QStringLiteral("sunset.jpg")));
    report("login to a server that does not ask",
           "plain server that never answers 480; user and password set", QStringLiteral("scans"),
           r.rig.server.commandsStartingWith("AUTHINFO").isEmpty()
               ? QStringLiteral("no AUTHINFO sent")
               : QStringLiteral("AUTHINFO USER and PASS sent without a 480"));
    QVERIFY(r.rig.server.commandsStartingWith("AUTHINFO").isEmpty());
}

namespace {

// Where a link is planted before a run.
enum class Planted {
    SavedFile,          // a picture's name in the save-to directory
    SavedScratch,       // the name that picture is written under until whole
    PartFile,           // a part file's name
    PartScratch,        // the name that part is written under until whole
    JoinScratch,        // the name a joined file is written under until whole
    MovedPart,          // a part file's name in the directory the parts are moved to
    HarvestedFile,      // a harvested picture's name, over-write not ticked
    HarvestedOverwrite, // the same, over-write ticked
    HarvestedScratch,   // the name a harvested picture is written under until whole
};

bool isLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isPlainFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The names in a directory, links marked.
QString listing(const QString& dir) {
    QStringList names;
    for (const QString& name : filesIn(dir))
        names << (isLink(dir + u'/' + name) ? name + QStringLiteral(" (the link)") : name);
    return names.join(QStringLiteral(", "));
}

QString linkRefused(const QString& procedure, const QString& file, const QString& link) {
    return procedure + QStringLiteral("\n\n70 - Cannot write ") + file + QStringLiteral(": ") + link +
           QStringLiteral(" is a link this program did not make; nothing is written through it");
}

QByteArray harvested(int size, char seed) {
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i % 19);
    return data;
}

// What a row saw: the texts the user was shown, and what the directory
// written to holds afterwards.
struct Seen {
    QStringList told;
    QString holds;
};

// A symbolic link planted by someone else, to a file of the user's outside
// the directories written to, or to a name there that does not exist.
class PlantedLink final {
public:
    explicit PlantedLink(bool dangling)
        : m_dangling(dangling)
        , m_target(m_outside.path() +
                   (dangling ? QStringLiteral("/never-made.jpg") : QStringLiteral("/the-users-own-file"))) {
        if (!dangling) {
            QFile file(m_target);
            if (file.open(QIODevice::WriteOnly))
                file.write(kOwn);
        }
    }
    bool plantAt(const QString& path) {
        m_at = path;
        return QFile::link(m_target, path) && isLink(path);
    }
    const QString& at() const { return m_at; }
    // Nothing went through the link.
    bool targetUntouched() const {
        const QStringList outside = filesIn(m_outside.path());
        if (m_dangling)
            return outside.isEmpty();
        return outside == QStringList{QFileInfo(m_target).fileName()} && fileBytes(m_target) == kOwn;
    }

private:
    inline static const QByteArray kOwn = "the user's own file, not to be touched\n";
    QTemporaryDir m_outside;
    bool m_dangling;
    QString m_target;
    QString m_at;
};

// Files are written unnamed on the tmpfs and under their scratch names on
// the FUSE mount: the two ways a file comes into being.
bool unnamedFilesAsExpected(const QString& fileSystem, const MountedDirectory& mount) {
    const bool expected = fileSystem == QLatin1String("tmpfs");
    if (mount.takesUnnamedFiles() != expected)
        qWarning("the %s mount %s O_TMPFILE", qPrintable(fileSystem), expected ? "refuses" : "takes");
    return mount.takesUnnamedFiles() == expected;
}

// A scan run of sky.jpg in three parts (in the order 2, 1, 3) and sunset.jpg
// after them, with the link planted on the news side.
void newsRun(const QString& fileSystem, Planted at, PlantedLink& link, Seen& seen) {
    ReliabilityRig r;
    r.rig.server.groups[kGroup] = groupOf({samplePost(1, "sky.jpg (2/3)", QStringLiteral("uu_multi_2.txt")),
                                           samplePost(2, "sky.jpg (1/3)", QStringLiteral("uu_multi_1.txt")),
                                           samplePost(3, "sky.jpg (3/3)", QStringLiteral("uu_multi_3.txt")),
                                           samplePost(4, "sunset.jpg", QStringLiteral("uu_single.txt"))});
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    const QString save = r.saveDir(id);
    const QString parts = r.partsDir();
    const MountedDirectory saveMount(fileSystem, save);
    if (!saveMount.whyNot().isEmpty())
        QSKIP(qPrintable(saveMount.whyNot()));
    const MountedDirectory partsMount(fileSystem, parts);
    QVERIFY(partsMount.whyNot().isEmpty());
    QVERIFY(unnamedFilesAsExpected(fileSystem, saveMount) && unnamedFilesAsExpected(fileSystem, partsMount));

    const QString sky = save + QStringLiteral("sky.jpg");
    const QString sunset = save + QStringLiteral("sunset.jpg");
    const QString part2 = parts + QStringLiteral("002sky.txt");
    const QString scratch = FileWrite::kScratchSuffix;
    const std::map<Planted, QString> places{{Planted::SavedFile, sunset},
                                            {Planted::SavedScratch, sunset + scratch},
                                            {Planted::PartFile, parts + QStringLiteral("001sky.txt")},
                                            {Planted::PartScratch, part2 + scratch},
                                            {Planted::JoinScratch, sky + scratch}};
    QVERIFY(link.plantAt(places.at(at)));
    r.make().Scan_Click();
    QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 4; }, kWait));
    QVERIFY(r.stop());
    QVERIFY(link.targetUntouched());

    const std::map<Planted, QString> refusals{
        {Planted::SavedScratch, linkRefused(QStringLiteral("GotArticle"), sunset, link.at())},
        {Planted::PartScratch, linkRefused(QStringLiteral("SavePartFile"), part2, link.at())},
        {Planted::JoinScratch, linkRefused(QStringLiteral("StorePart"), sky, link.at())}};
    const bool refused = refusals.count(at) != 0;
    QCOMPARE(r.rig.view.errBox, refused ? QStringList{refusals.at(at)} : QStringList());
    for (QString told : std::as_const(r.rig.view.errBox))
        seen.told << told.replace(QStringLiteral("\n\n"), QStringLiteral(": "))
                         .replace(save, QStringLiteral("<save-to>/"))
                         .replace(parts, QStringLiteral("<parts>/"));
    // The link is replaced by the file, or left as it is when refused.
    QCOMPARE(isLink(link.at()), refused);
    // The rest of the run: what the refused file did not stop.
    const bool skyWhole = at != Planted::PartScratch && at != Planted::JoinScratch;
    QCOMPARE(isPlainFile(sky), skyWhole);
    if (skyWhole)
        QCOMPARE(fileBytes(sky), sampleBytes(QStringLiteral("sunset.jpg")));
    const bool sunsetWhole = at != Planted::SavedScratch;
    QCOMPARE(isPlainFile(sunset), sunsetWhole);
    if (sunsetWhole)
        QCOMPARE(fileBytes(sunset), sampleBytes(QStringLiteral("sunset.jpg")));
    if (at == Planted::PartScratch) {
        QCOMPARE(fileBytes(parts + QStringLiteral("001sky.txt")),
                 sampleBytes(QStringLiteral("uu_multi_1.txt")));
        QCOMPARE(fileBytes(parts + QStringLiteral("003sky.txt")),
                 sampleBytes(QStringLiteral("uu_multi_3.txt")));
    }
    seen.holds = listing(save);
}

// Three part files moved to a new parts directory, the link at the second
// one's name there.
void partsMove(const QString& fileSystem, PlantedLink& link, Seen& seen) {
    QTemporaryDir root;
    const QString from = root.path() + QStringLiteral("/old/");
    const QString to = root.path() + QStringLiteral("/new/");
    QVERIFY(QDir().mkpath(from) && QDir().mkpath(to));
    const MountedDirectory toMount(fileSystem, to);
    if (!toMount.whyNot().isEmpty())
        QSKIP(qPrintable(toMount.whyNot()));
    QVERIFY(unnamedFilesAsExpected(fileSystem, toMount));
    const QStringList names{QStringLiteral("001a.txt"), QStringLiteral("002a.txt"),
                            QStringLiteral("003a.txt")};
    for (const QString& name : names) {
        QFile file(from + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name.toLatin1().repeated(1000));
    }
    QVERIFY(link.plantAt(to + names[1]));
    const PartsMove::Outcome outcome =
        PartsMove::moveFiles(from, to, PartsMove::filesToMove(from), [](int) { return true; });
    QVERIFY(link.targetUntouched());

    QCOMPARE(int(outcome.result), int(PartsMove::Outcome::Result::Failed));
    const QString told = outcome.failureText(from, to);
    QCOMPARE(told, QStringLiteral("Could not move 002a.txt to ") + to +
                       QStringLiteral(" (a file of that name is already there). It and the files not yet "
                                      "moved are still in ") +
                       from + u'.');
    seen.told << QString(told).replace(from, QStringLiteral("<old>/")).replace(to, QStringLiteral("<new>/"));
    QVERIFY(isLink(link.at()));
    QCOMPARE(fileBytes(to + names[0]), names[0].toLatin1().repeated(1000));
    QCOMPARE(filesIn(from), names.mid(1));
    seen.holds = listing(to);
}

// A harvest of a site with pic.jpg and other.jpg, the link planted in the
// save directory.
void harvestRun(const QString& fileSystem, Planted at, bool dangling, PlantedLink& link, Seen& seen) {
    if (const QString why = NginxServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir www;
    QVERIFY(QDir().mkpath(www.path() + QStringLiteral("/site")));
    const QByteArray pic = harvested(20000, 'a');
    const QByteArray other = harvested(15000, 'k');
    const std::pair<const char*, QByteArray> files[] = {
        {"/site/index.html", "<img src=\"pic.jpg\"><img src=\"other.jpg\">"},
        {"/site/pic.jpg", pic},
        {"/site/other.jpg", other}};
    for (const auto& [name, bytes] : files) {
        QFile file(www.path() + QString::fromLatin1(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    NginxServer server;
    const int site = server.addSite(www.path());
    const QString failed = server.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    HarvestHarness h;
    h.view.matchPath = server.hostAndPort(site) + QStringLiteral("/site/");
    h.view.alwaysDownload = at == Planted::HarvestedOverwrite;
    const MountedDirectory saveMount(fileSystem, h.saveDir());
    if (!saveMount.whyNot().isEmpty())
        QSKIP(qPrintable(saveMount.whyNot()));
    QVERIFY(unnamedFilesAsExpected(fileSystem, saveMount));
    const QString picPath = h.saveDir() + QStringLiteral("/pic.jpg");
    QVERIFY(link.plantAt(at == Planted::HarvestedScratch ? picPath + FileWrite::kScratchSuffix : picPath));
    QVERIFY(h.run());
    QVERIFY(link.targetUntouched());

    const bool replaced = at == Planted::HarvestedOverwrite;
    QString told;
    if (replaced)
        told = QStringLiteral("Saving pic.jpg");
    else if (at == Planted::HarvestedFile && !dangling)
        told = QStringLiteral("Skipping pic.jpg. File already exists.");
    else
        told = QStringLiteral("Skipping pic.jpg. ") + QFileInfo(link.at()).fileName() +
               QStringLiteral(" in the save directory is a link this program did not make; nothing is "
                              "written through it.");
    QVERIFY2(h.view.status.contains(told), qPrintable(h.view.status.join(u'\n')));
    seen.told << told;
    QCOMPARE(isLink(link.at()), !replaced);
    QCOMPARE(isPlainFile(picPath), replaced);
    if (replaced)
        QCOMPARE(h.saved(QStringLiteral("pic.jpg")), pic);
    QCOMPARE(h.saved(QStringLiteral("other.jpg")), other);
    QCOMPARE(h.counter(HarvesterView::Counter::tbDownloaded),
             replaced ? QStringLiteral("2") : QStringLiteral("1"));
    QCOMPARE(h.counter(HarvesterView::Counter::tbSkipped),
             replaced ? QStringLiteral("0") : QStringLiteral("1"));
    QVERIFY(h.view.status.contains(QStringLiteral("****** All Done ******")));
    QVERIFY(h.messages.informations.isEmpty());
    seen.holds = listing(h.saveDir());
}

} // namespace

void TestSecurity::plantedLinksAreNeverWrittenThrough_data() {
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<int>("planted");
    QTest::addColumn<bool>("dangling");
    const std::pair<Planted, const char*> places[] = {
        {Planted::SavedFile, "saved file"},
        {Planted::SavedScratch, "saved file's scratch name"},
        {Planted::PartFile, "part file"},
        {Planted::PartScratch, "part file's scratch name"},
        {Planted::JoinScratch, "joined file's scratch name"},
        {Planted::MovedPart, "part file moved to a new parts directory"},
        {Planted::HarvestedFile, "harvester file"},
        {Planted::HarvestedOverwrite, "harvester file, over-write ticked"},
        {Planted::HarvestedScratch, "harvester file's scratch name"},
    };
    for (const char* fileSystem : {"tmpfs", "bindfs"}) {
        for (const auto& [planted, name] : places) {
            for (const bool dangling : {true, false}) {
                QTest::addRow("%s, %s, %s", fileSystem, name, dangling ? "dangling link" : "link to a file")
                    << QString::fromLatin1(fileSystem) << int(planted) << dangling;
            }
        }
    }
}

// Another local user plants a symbolic link where the program is about to
// write, in a directory both can write to: at a file's name, or at the name
// it is written under until whole. Nothing is ever written through the link:
// its target stays as it was (or is never made). A link at a file's own name
// is replaced by the file where the file replaces what has its name (the news
// side's files, the harvester's with over-write ticked); a link at a scratch
// name, or at a name that must be free (a harvested file's without
// over-write, a moved part's), is refused: the file is skipped and the user
// told which link it was; the rest of the run goes on. The same on a tmpfs
// and on a FUSE mount (no O_TMPFILE there).
void TestSecurity::plantedLinksAreNeverWrittenThrough() {
    QFETCH(QString, fileSystem);
    QFETCH(int, planted);
    QFETCH(bool, dangling);
    const Planted at = Planted(planted);
    PlantedLink link(dangling);
    Seen seen;
    if (at == Planted::MovedPart)
        partsMove(fileSystem, link, seen);
    else if (at >= Planted::HarvestedFile)
        harvestRun(fileSystem, at, dangling, link, seen);
    else
        newsRun(fileSystem, at, link, seen);
    if (QTest::currentTestFailed() || seen.holds.isEmpty())
        return; // failed, or skipped before anything was seen

    const QByteArray name = "planted link: " + QByteArray(QTest::currentDataTag());
    report(name.constData(),
           dangling ? "a symbolic link to a name outside that does not exist"
                    : "a symbolic link to a file outside",
           seen.told.isEmpty() ? QStringLiteral("none needed: the file replaces the link")
                               : seen.told.join(QStringLiteral("; ")),
           QStringLiteral("the link's target %1; the directory holds: %2; the run went on")
               .arg(dangling ? QStringLiteral("never made") : QStringLiteral("unchanged"), seen.holds));
}

QTEST_GUILESS_MAIN(TestSecurity)
#include "tst_security.moc"
