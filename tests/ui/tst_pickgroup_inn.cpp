/*
 * Drives the Clear and Reset modes of the group picker and checks what each leaves in the Channel
 * table. Each test inserts one channel row, points AppSettings.NewsServer at a server it has
 * started, clicks the button, then reads back the row and the recorded messages. The picker gets
 * its question to the server as a callback, so each test can pass its own last argument to
 * askLastArticle.
 */
#include "core/Database.h"
#include "support/InnServer.h"
#include "support/TestEnvironment.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Startup.h"
#include "ui/windows/PickGroup.h"

#include <QApplication>
#include <QListWidget>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>

// Reset and Clear against a real news server, through the blocking client.
class TestPickGroupInn : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clearTakesTheServersLastArticleAndResetGoesBack();
    void silentServerIsAConnectionTimeOut();

private:
    // Reads the first row without filtering by name, so it relies on the test having inserted just
    // one channel.
    static int lastMessageId(AppContext& ctx) {
        QSqlQuery q = Database::run(ctx.AppDatabase, QStringLiteral("SELECT LastMessageID FROM Channel"));
        q.next();
        return q.value(0).toInt();
    }
};

void TestPickGroupInn::clearTakesTheServersLastArticleAndResetGoesBack() {
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    InnServer inn;
    const QString group = QStringLiteral("alt.binaries.pictures.o-neil");
    const QString failed = inn.start({group});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // Four posts to a newly made group should get the numbers 1 to 4. The row below starts at 1,
    // so the expected 4 can only come from asking the server.
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(inn.post(group.toUtf8(), "post " + QByteArray::number(i), "text\n"), QString());

    TestEnvironment env;
    AppContext& ctx = env.context();
    ctx.AppSettings.NewsServer = inn.address();
    Database::run(ctx.AppDatabase,
                  QStringLiteral("INSERT INTO Channel (\"On\", Name, LastMessageID) VALUES (1, ?, 1)"),
                  {group});
    PickGroup clear(
        ctx, [](const QString& host, const QString& user, const QString& password, const QString& name) {
            return MainWindow::askLastArticle(host, user, password, name, 10000);
        });
    clear.Init(QStringLiteral("Clear"));
    // The answer has to be queued before the click, because the question is asked and answered
    // inside cbButton_Click.
    env.messages().answers = {true};
    clear.cbButton_Click();
    QCOMPARE(env.messages().informations,
             QStringList{group + QStringLiteral(
                                     " has been cleared. Downloading will resume when new articles arrive at "
                                     "your news server.")});
    QCOMPARE(lastMessageId(ctx), 4);

    // Reset gets an empty callback: it goes back to 0 without asking the server.
    PickGroup reset(ctx, {});
    reset.Init(QStringLiteral("Reset"));
    env.messages().answers = {true};
    reset.cbButton_Click();
    QCOMPARE(lastMessageId(ctx), 0);
}

void TestPickGroupInn::silentServerIsAConnectionTimeOut() {
    // The system completes the connection for a listening socket, so connecting succeeds and the
    // client then waits for a greeting that is never sent.
    QTcpServer silent; // accepts, never greets
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    TestEnvironment env;
    AppContext& ctx = env.context();
    ctx.AppSettings.NewsServer = QStringLiteral("127.0.0.1:") + QString::number(silent.serverPort());
    Database::run(
        ctx.AppDatabase,
        QStringLiteral("INSERT INTO Channel (\"On\", Name, LastMessageID) VALUES (1, 'alt.quiet', 77)"));
    PickGroup clear(
        ctx, [](const QString& host, const QString& user, const QString& password, const QString& name) {
            return MainWindow::askLastArticle(host, user, password, name, 1500);
        });
    clear.Init(QStringLiteral("Clear"));
    env.messages().answers = {true};
    clear.cbButton_Click();
    QCOMPARE(env.messages().informations,
             QStringList{QStringLiteral("Can't clear group. You may not be connected to the internet.")});
    // A failed Clear must leave the stored number alone, otherwise the channel would lose its
    // place.
    QCOMPARE(lastMessageId(ctx), 77);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Startup::applyProgramFont(app);
    TestPickGroupInn test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pickgroup_inn.moc"
