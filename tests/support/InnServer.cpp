/*
 * Configures, launches, feeds and stops an innd of its own under one root directory. Starting
 * picks a port, writes the configuration for it, launches innd and polls the port until the
 * expected greeting arrives; along this path an empty text means success and any other text is the
 * reason for the failure. Posting keeps one reader connection open from call to call, and stopping
 * drops it before innd is shut down. The marks and the reader host are read while the
 * configuration is written, so they have to be set before the start.
 */
#include "support/InnServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

#include <unistd.h>

namespace {

// The pathbin and pathnews lines of inn.conf spell out this location again, so the two must change
// together.
const QString kInnBin = QStringLiteral("/usr/lib/news/bin");
const QString kDebianEtc = QStringLiteral("/etc/news");

// A short write counts as a failure. An empty text succeeds and leaves an empty file, which is how
// the blank configuration and history files are made.
bool writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Binding to port 0 lets the system choose. The probe closes on return, which frees the port for
// innd but also for anyone else until innd binds it.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// path() is empty when the temporary directory could not be made; start() checks for that. m_dir
// has to be declared before m_root for this initializer to work.
InnServer::InnServer()
    : m_root(m_dir.path()) {}

InnServer::InnServer(const QString& directory)
    : m_root(directory) {
    // The member m_dir has made a temporary directory all the same; it is not needed here.
    m_dir.remove();
}

InnServer::~InnServer() {
    // innd must be gone before the members are destroyed, because m_dir then deletes the directory
    // innd works in.
    stop();
}

QString InnServer::unavailableReason() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root: innd runs as the news user");
    if (!QFile::exists(kInnBin + QStringLiteral("/innd")))
        return QStringLiteral("inn2 is not installed");
    return {};
}

QString InnServer::address() const {
    return QStringLiteral("127.0.0.1:") + QString::number(m_port);
}

// Runs once for each port tried, since inn.conf holds the port. The history file decides whether a
// spool is kept: if it exists, only inn.conf is rewritten, so the groups and marks passed in do
// not reach the active file.
QString InnServer::writeConfiguration(const QStringList& groups) {
    const QString root = m_root;
    m_reused = QFile::exists(root + QStringLiteral("/db/history"));
    for (const char* sub : {"etc", "db", "run", "log", "tmp", "http", "filter", "spool/articles",
                            "spool/overview", "spool/incoming/tmp", "spool/outgoing", "spool/archive"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    // Debian's own files as the base (control.ctl, expire.ctl, ...), then ours.
    const QDir debian(kDebianEtc);
    // copy() does not overwrite, so files already in etc stay as they are. The files written below
    // replace Debian's versions because writeFile truncates.
    for (const QString& name : debian.entryList(QDir::Files))
        QFile::copy(debian.filePath(name), root + QStringLiteral("/etc/") + name);

    const QByteArray r = root.toUtf8();
    // The pathhost value is what startOnPort looks for in the greeting, so both must change
    // together. With /bin/true as the mailer, INN's reports send no mail.
    QByteArray conf = "organization: \"Grabwell test\"\n"
                      "domain: test.invalid\n"
                      "pathhost: grabwell-test\n"
                      "server: 127.0.0.1\n"
                      "bindaddress: " +
                      QByteArray(m_readerHost.isEmpty() ? "127.0.0.1" : "all") +
                      "\n"
                      "bindaddress6: none\n"
                      "port: " +
                      QByteArray::number(m_port) +
                      "\n"
                      "runasuser: news\n"
                      "runasgroup: news\n"
                      "ovmethod: tradindexed\n"
                      "hismethod: hisv6\n"
                      "enableoverview: true\n"
                      "artcutoff: 0\n"
                      "maxartsize: 0\n"
                      "localmaxartsize: 0\n"
                      "nnrpdloadlimit: 0\n"
                      "mta: \"/bin/true\"\n"
                      "mailcmd: /bin/true\n"
                      "wireformat: true\n"
                      "logsitename: false\n"
                      "docnfsstat: false\n"
                      // An article whose spool file is gone stays in the
                      // overview (as on a provider whose bodies went first).
                      "nnrpdcheckart: false\n"
                      "pathnews: /usr/lib/news\n"
                      "pathbin: /usr/lib/news/bin\n"
                      "pathcontrol: /usr/lib/news/bin/control\n"
                      "pathfilter: " +
                      r + "/filter\npathetc: " + r + "/etc\npathdb: " + r + "/db\npathrun: " + r +
                      "/run\npathlog: " + r + "/log\npathhttp: " + r + "/http\npathtmp: " + r +
                      "/tmp\npathspool: " + r + "/spool\npatharticles: " + r +
                      "/spool/articles\npathoverview: " + r + "/spool/overview\npathincoming: " + r +
                      "/spool/incoming\npathoutgoing: " + r + "/spool/outgoing\npatharchive: " + r +
                      "/spool/archive\n";
    // INN expects the control and junk groups to exist. Flag n keeps readers from posting to them,
    // while the test groups below get y.
    QByteArray active = "control 0000000000 0000000001 n\n"
                        "control.cancel 0000000000 0000000001 n\n"
                        "junk 0000000000 0000000001 n\n";
    // "name high low flag": an empty group's low mark is one past its high.
    for (const QString& group : groups) {
        // With a last article of 500 the line reads high 0000000500 and low 0000000501, and the
        // next post is number 501. Without a mark it reads 0 and 1, and numbering begins at 1.
        const auto mark = m_marks.find(group);
        const qint64 high = mark == m_marks.end() ? 0 : mark->second;
        active += group.toUtf8() + ' ' + QByteArray::number(high).rightJustified(10, '0') + ' ' +
                  QByteArray::number(high + 1).rightJustified(10, '0') + " y\n";
    }
    // Readers on 127.0.0.1 read and post; no feeder is listed, so a reader
    // is never taken for a peer (which would answer 401 MODE-READER).
    const QByteArray readers =
        "auth \"local\" {\n  hosts: \"127.0.0.1, localhost" +
        (m_readerHost.isEmpty() ? QByteArray() : ", " + m_readerHost.toUtf8()) +
        "\"\n  default: \"<local>\"\n}\n"
        "access \"local\" {\n  users: \"<local>\"\n  newsgroups: \"*\"\n  access: RP\n}\n";
    // An earlier spool keeps its groups, history and articles; only the port is new.
    const bool written = writeFile(root + QStringLiteral("/etc/inn.conf"), conf) &&
                         (m_reused || (writeFile(root + QStringLiteral("/etc/readers.conf"), readers) &&
                                       writeFile(root + QStringLiteral("/etc/incoming.conf"), "") &&
                                       writeFile(root + QStringLiteral("/etc/newsfeeds"), "ME:*::\n") &&
                                       writeFile(root + QStringLiteral("/etc/storage.conf"),
                                                 "method tradspool {\n  newsgroups: *\n  class: 0\n}\n") &&
                                       writeFile(root + QStringLiteral("/db/active"), active) &&
                                       writeFile(root + QStringLiteral("/db/active.times"), "") &&
                                       writeFile(root + QStringLiteral("/db/newsgroups"), "") &&
                                       writeFile(root + QStringLiteral("/db/history"), "")));
    if (!written)
        return QStringLiteral("cannot write the configuration in ") + root;
    // Everything belongs to news, which innd and its tools run as.
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
    // Has to follow all the writes above, since those files were created by root and -R reaches
    // only what exists, and has to precede makedbz and innd, which need to write there.
    if (QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"), QStringLiteral("news:news"), root}) != 0)
        return QStringLiteral("chown failed");
    // makedbz builds the index for the new, empty history, and innd needs it to start. A kept
    // spool has its index already.
    return m_reused ? QString()
                    : runTool(QStringLiteral("makedbz"), {QStringLiteral("-i"), QStringLiteral("-o")});
}

// INNCONF points the tool at this server's inn.conf; without it the tool would act on the system's
// own INN. A tool that cannot start, runs past 20 seconds or exits with a nonzero code is reported
// as failed.
QString InnServer::runTool(const QString& tool, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("INNCONF"), m_root + QStringLiteral("/etc/inn.conf"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_root + QStringLiteral("/db"));
    process.start(kInnBin + QLatin1Char('/') + tool, arguments);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
    return {};
}

QString InnServer::start(const QStringList& groups) {
    if (m_root.isEmpty() || !QDir().mkpath(m_root))
        return QStringLiteral("no directory for the server");
    // The free port found may be taken by another test's server before innd
    // binds it: innd then ends, or the greeting is not innd's, and another
    // port is tried.
    QString failed;
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        failed = writeConfiguration(groups);
        // A configuration error is returned at once, as another port would not cure it. Only a
        // failed launch leads to a new attempt.
        if (!failed.isEmpty())
            return failed;
        failed = startOnPort();
        if (failed.isEmpty())
            return {};
        // m_innd has to be idle before it can be started again, and an innd left over from this
        // attempt would still hold the directory.
        stop();
    }
    return failed;
}

QString InnServer::startOnPort() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("INNCONF"), m_root + QStringLiteral("/etc/inn.conf"));
    m_innd.setProcessEnvironment(environment);
    // With stderr merged in, readAll() below also puts innd's error output into the failure text.
    m_innd.setProcessChannelMode(QProcess::MergedChannels);
    // -f: stay in the foreground, so that the PID is innd's own; -c 0: take
    // articles of any age.
    m_innd.start(kInnBin + QStringLiteral("/innd"),
                 {QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("0")});
    if (!m_innd.waitForStarted(5000))
        return QStringLiteral("innd did not start");
    // Ready when a reader gets innd's greeting, which names our path host.
    const QDeadlineTimer deadline(15000);
    // The deadline is checked only between rounds, and a round can take 500 + 2000 + 50 ms, so one
    // begun at 14.9 seconds may end near 17.5.
    while (!deadline.hasExpired()) {
        if (m_innd.state() != QProcess::Running)
            return QStringLiteral("innd ended: ") + QString::fromLocal8Bit(m_innd.readAll());
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(500) && probe.waitForReadyRead(2000)) {
            const QByteArray greeting = probe.readLine();
            // Three outcomes: 200 with our path host means ready; an empty line or a 400 means
            // innd is not ready yet, so the loop tries again; anything else, even a 200 without
            // our name, comes from a different server.
            if (greeting.startsWith("200") && greeting.contains("grabwell-test"))
                return {};
            if (!greeting.isEmpty() && !greeting.startsWith("400"))
                return QStringLiteral("another server on port %1: ").arg(m_port) +
                       QString::fromUtf8(greeting);
        }
        QThread::msleep(50);
    }
    return QStringLiteral("innd did not answer: ") + QString::fromLocal8Bit(m_innd.readAll());
}

// Does nothing more than drop the poster when innd is not running, so it can be called repeatedly
// or without a start.
void InnServer::stop() {
    m_poster.reset();
    if (m_innd.state() == QProcess::NotRunning)
        return;
    // The result is ignored because the wait below decides: if innd has not ended within 5
    // seconds, it is killed.
    runTool(QStringLiteral("ctlinnd"),
            {QStringLiteral("-s"), QStringLiteral("shutdown"), QStringLiteral("test done")});
    if (!m_innd.waitForFinished(5000)) {
        m_innd.kill(); // SIGKILL to innd's own PID
        m_innd.waitForFinished(5000);
    }
}

// Waits for a complete line and strips its line end. The 10 seconds apply to each wait for data,
// not to the whole line; a timeout or a closed connection gives an empty result.
QByteArray InnServer::readLine(QTcpSocket& socket) {
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(10000))
            return {};
    }
    return socket.readLine().trimmed();
}

QString InnServer::openPoster() {
    m_poster = std::make_unique<QTcpSocket>();
    m_poster->connectToHost(QHostAddress::LocalHost, m_port);
    if (!m_poster->waitForConnected(5000))
        return QStringLiteral("cannot connect to post");
    // Reading the greeting here also takes it off the stream, so that the next line post() reads
    // answers its POST. Code 200 means posting is allowed, 201 that it is not.
    if (!readLine(*m_poster).startsWith("200"))
        return QStringLiteral("no posting greeting");
    return {};
}

// Tradspool turns the dots of a group name into directories: article 7 of alt.test is
// spool/articles/alt/test/7 under the root.
QString InnServer::spoolFile(const QString& group, qint64 article) const {
    return m_root + QStringLiteral("/spool/articles/") +
           QString(group).replace(QLatin1Char('.'), QLatin1Char('/')) + QLatin1Char('/') +
           QString::number(article);
}

QString InnServer::post(const QByteArray& group, const QByteArray& subject, const QByteArray& body,
                        const QList<QByteArray>& extraHeaders) {
    // Opens the connection on the first post and again whenever the server has closed it.
    if (!m_poster || m_poster->state() != QAbstractSocket::ConnectedState) {
        const QString failed = openPoster();
        if (!failed.isEmpty())
            return failed;
    }
    // The article may follow only after a 340 answer. Qt buffers the write, and the wait inside
    // readLine sends it, so no event loop has to run.
    m_poster->write("POST\r\n");
    const QByteArray go = readLine(*m_poster);
    if (!go.startsWith("340"))
        return QString::fromUtf8(go);
    // A From line among the extra headers replaces the test poster's.
    const bool ownFrom = std::any_of(extraHeaders.begin(), extraHeaders.end(),
                                     [](const QByteArray& header) { return header.startsWith("From: "); });
    QByteArray article =
        (ownFrom ? QByteArray() : QByteArray("From: Test Poster <poster@test.invalid>\r\n")) +
        "Newsgroups: " + group + "\r\nSubject: " + subject + "\r\nMessage-ID: <" +
        QByteArray::number(++m_posted) + "." + (m_idTag.isEmpty() ? QByteArray::number(m_port) : m_idTag) +
        "@grabwell.test.invalid>\r\n";
    for (const QByteArray& header : extraHeaders)
        article += header + "\r\n";
    article += "\r\n";
    // Bodies with LF or CRLF line ends both go out with CRLF. A line that starts with a dot gets a
    // second one, as NNTP requires, so that a lone dot in the body does not end the article early.
    for (const QByteArray& line : body.split('\n')) {
        QByteArray text = line;
        if (text.endsWith('\r'))
            text.chop(1);
        article += (text.startsWith('.') ? "." + text : text) + "\r\n";
    }
    // A body ending in a newline splits into one extra empty piece: "a\n" gives "a" and "", and
    // the blank line that adds is cut off here. For an empty body the cut still leaves the blank
    // line that closes the headers.
    if (article.endsWith("\r\n\r\n"))
        article.chop(2);
    m_poster->write(article + ".\r\n");
    const QByteArray answer = readLine(*m_poster);
    return answer.startsWith("240") ? QString() : QString::fromUtf8(answer);
}
