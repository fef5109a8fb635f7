#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>

class QTcpSocket;

// A private INN news server (Debian's inn2) for tests and benchmarks: its
// own configuration, history and spool in a temporary directory, listening
// on 127.0.0.1 at a free port, stopped by its own PID. Needs root (innd
// drops to the news user) and the inn2 package.
class InnServer final {
public:
    InnServer();
    // A server whose configuration, history and spool live in a directory of
    // its own that outlasts it (the demo): a second start takes up the
    // articles already there.
    explicit InnServer(const QString& directory);
    ~InnServer();

    // Empty when a server can be started here, else why not.
    static QString unavailableReason();

    // Before start: the group's active-file marks say its last article is
    // last, so the next article posted to it is numbered last + 1.
    void setLastArticle(const QString& group, qint64 last) { m_marks[group] = last; }
    // Before start, for a server in a network namespace of its own (the
    // bench's delayed path): readers may also come from readerHost, and innd
    // listens on every address of its namespace, not only on 127.0.0.1.
    void setReaderHost(const QString& readerHost) { m_readerHost = readerHost; }

    // Starts innd with the given groups. Returns an empty text or the reason
    // it failed.
    QString start(const QStringList& groups);
    void stop();

    quint16 port() const { return m_port; }
    // "127.0.0.1:<port>", as the server box holds it.
    QString address() const;
    qint64 pid() const { return m_innd.processId(); }
    // True when start() found a spool of an earlier start and kept it.
    bool reused() const { return m_reused; }

    // Posts through a reader connection (POST, RFC 3977 6.3.1). Returns an
    // empty text or the server's refusal.
    // extraHeaders are further header lines, each without its line end; a
    // "From: " line among them replaces the test poster's.
    QString post(const QByteArray& group, const QByteArray& subject, const QByteArray& body,
                 const QList<QByteArray>& extraHeaders = {});

    // Two servers given the same tag and the same posts in the same order
    // give them the same message-ids (by default the port tells them apart).
    void setMessageIdTag(const QByteArray& tag) { m_idTag = tag; }
    // The spool file of an article (tradspool): removed, its overview line
    // stays and the server has no article there any more.
    QString spoolFile(const QString& group, qint64 article) const;

private:
    QString writeConfiguration(const QStringList& groups);
    QString startOnPort(); // innd on m_port, configured already
    QString runTool(const QString& tool, const QStringList& arguments);
    QByteArray readLine(QTcpSocket& socket);
    QString openPoster();

    QTemporaryDir m_dir;
    QString m_root; // m_dir, or the directory given
    bool m_reused = false;
    QProcess m_innd;
    quint16 m_port = 0;
    std::unique_ptr<QTcpSocket> m_poster;
    int m_posted = 0;
    QByteArray m_idTag;
    std::map<QString, qint64> m_marks;
    QString m_readerHost;
};
