#pragma once

#include "core/AppContext.h"
#include "core/Database.h"
#include "core/NewsgroupTable.h"
#include "engine/NewsClient.h"
#include "engine/ScanEngine.h"
#include "support/FakeNntpServer.h"
#include "support/FakeScanView.h"
#include "support/PassingHandler.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QEventLoop>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>

// Runs the event loop until done() holds or ms have passed. Unlike QTRY_*,
// which sleeps between its turns of the loop, this answers the server at
// full speed.
inline bool waitUntil(const std::function<bool()>& done, int ms = 30000) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    check.start(5);
    loop.exec();
    return done();
}

// One engine in a private world: its own program directory, database and
// settings, a fake window, and a fake news server it is pointed at.
struct EngineRig {
    TestEnvironment env;
    FakeNntpServer server;
    FakeScanView view;
    AppContext& app;
    std::unique_ptr<NewsgroupTable> site;
    std::unique_ptr<ScanEngine> engine;
    std::unique_ptr<PostHandler> handler; // of engine's posts, goes before it

    EngineRig()
        : app(env.context()) {
        QDir(env.root()).mkpath(QStringLiteral("parts"));
        app.AppSettings.PartsDir = env.root() + QStringLiteral("/parts/");
        view.server = server.address();
        app.AppSettings.NewsServer = view.server;
    }

    ~EngineRig() {
        handler.reset();
        engine.reset();
        site.reset();
    }

    // A Channel row with its save-to directory (made unless told otherwise).
    int addGroup(const QString& name, bool on = true, const QVariant& lastMessageID = QVariant(),
                 bool makeDir = true) {
        const QString dir = env.root() + QStringLiteral("/save/") + QString::number(++m_groups);
        if (makeDir)
            QDir().mkpath(dir);
        QSqlQuery query = Database::run(
            app.AppDatabase,
            QStringLiteral(
                "INSERT INTO Channel (\"On\", Name, Save_To_Dir, LastMessageID) VALUES (?, ?, ?, ?)"),
            {on ? 1 : 0, name, dir, lastMessageID});
        if (site)
            site->refresh();
        return query.lastInsertId().toInt();
    }

    ScanEngine& makeEngine() {
        handler.reset();
        site = std::make_unique<NewsgroupTable>(
            app.DatabasePath(), QStringLiteral("site-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        engine = std::make_unique<ScanEngine>(app, *site, view);
        return *engine;
    }

    // A new engine with a post handler of type Handler, made with
    // (app, engine, args...).
    template <typename Handler, typename... Args> Handler& makeEngineWith(Args&... args) {
        makeEngine();
        auto made = std::make_unique<Handler>(app, *engine, args...);
        Handler& ref = *made;
        handler = std::move(made);
        return ref;
    }

    ScanContext& context() { return engine->context(); }

    // Moves the test's clock to the end of the wait under way, before a
    // reconnection or between two rounds over the groups; true when it did.
    bool passWait() {
        if (!engine || !(engine->reconnectWaiting() || engine->idleWaiting()))
            return false;
        env.clock().set(env.clock().nextWaitEnd());
        return true;
    }

    QVariant lastMessageID(int id) {
        QSqlQuery query = Database::run(
            app.AppDatabase, QStringLiteral("SELECT LastMessageID FROM Channel WHERE ID = ?"), {id});
        return query.next() ? query.value(0) : QVariant();
    }

    // The server falls silent for good at the first command of the first
    // connection that starts with prefix ("(greeting)" for the greeting).
    void silenceOn(const QByteArray& prefix) {
        server.script = [prefix](const QByteArray& command, int connection) -> std::optional<FakeReply> {
            if (connection == 1 && command.startsWith(prefix))
                return FakeReply{"", FakeReply::After::Silence, 0, 0};
            return std::nullopt;
        };
    }

    // Runs the engine for seconds of the test's clock: the event loop
    // answers the server until the engine waits on the clock (a back-off or
    // a rest between rounds) or the run ends; then the clock moves on one
    // second and the watchdog ticks.
    void runClock(int seconds) {
        for (int s = 0; s < seconds && app.Scanning; ++s) {
            waitUntil([&] { return engine->reconnectWaiting() || engine->idleWaiting() || !app.Scanning; },
                      3000);
            env.clock().advanceSeconds(1);
            engine->Timer_Timer();
        }
    }

    // The commands of one kind the server received, e.g. "XOVER".
    QList<QByteArray> sent(const QByteArray& verb) const { return server.commandsStartingWith(verb + ' '); }

private:
    int m_groups = 0;
};

// A post handler that stands in for the pipeline: it counts each article as
// a saved file, or fetches every article and records it when it has arrived.
class FetchingHandler final : public PassingHandler {
public:
    using PassingHandler::PassingHandler;

    bool fetchArticles = true;
    // The hint the client reads ahead by: every article whole, or headers.
    bool hintWhole = false;
    int filesPerArticle = 1;
    QList<qint64> headersSeen;
    QList<qint64> articlesReceived;
    // Articles held as files still being made, in the order seen.
    QList<qint64> toHold;
    QList<PostScan::HeldArticle> held;
    // Told of each header before it is handled.
    std::function<void(qint64 article)> onHeader;

    void GotHeader() override {
        if (onHeader)
            onHeader(m_scan.currentArticleNo());
        headersSeen << m_scan.currentArticleNo();
        if (toHold.contains(m_scan.currentArticleNo()))
            held << m_scan.holdCurrentArticle();
        if (!fetchArticles) {
            m_scan.recordCurrentArticle();
            m_scan.countGroupFiles(filesPerArticle);
            m_scan.nextArticle();
            return;
        }
        m_scan.armDeadline();
        m_scan.fetchArticle();
    }

    bool probablyFetched(const QByteArray& /*overviewLine*/) override { return hintWhole; }

    void GotArticle() override {
        articlesReceived << m_scan.currentArticleNo();
        m_scan.recordCurrentArticle();
        m_scan.countGroupFiles(filesPerArticle);
        m_scan.nextArticle();
    }
};
