#include "PipelineFakes.h"
#include "engine/ScanEngine.h"
#include "pipeline/BinaryPostHandler.h"
#include "support/HeadlessWorld.h"
#include "support/InnServer.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// The demo's own setup, run headless: its server, its sample posts, its
// settings and database; then a scan of the demo groups must save every
// sample file, and a second start of the server takes up the same spool.
// The demo server process; whatever happens in the test, it is asked to stop
// (SIGTERM, so that it shuts its innd down) before it is let go.
class ServerProcess final : public QProcess {
public:
    ~ServerProcess() override {
        if (state() != QProcess::NotRunning) {
            terminate();
            waitForFinished(30000);
        }
    }
};

class TestDemo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scanOfTheDemoGroupsSavesEverySampleFile();

private:
    static int startServer(QProcess& server, const QString& spool) {
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStringLiteral(GRABWELL_DEMO), {QStringLiteral("serve"), spool});
        QByteArray output;
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && server.state() != QProcess::NotRunning) {
            server.waitForReadyRead(500);
            output += server.readAll();
            const qsizetype at = output.indexOf("port ");
            if (at >= 0 && output.indexOf('\n', at) > at)
                return output.mid(at + 5, output.indexOf('\n', at) - at - 5).toInt();
        }
        qWarning("%s", output.constData());
        return 0;
    }
    static void stopServer(QProcess& server) {
        server.terminate(); // SIGTERM to the demo server's own PID; it shuts its innd down
        QVERIFY(server.waitForFinished(30000));
        QCOMPARE(server.exitCode(), 0);
    }
    static int run(const QStringList& arguments, QByteArray* output = nullptr) {
        QProcess process;
        process.start(QStringLiteral(GRABWELL_DEMO), arguments);
        process.waitForFinished(30000);
        if (output)
            *output = process.readAllStandardOutput();
        return process.exitCode();
    }
};

void TestDemo::scanOfTheDemoGroupsSavesEverySampleFile() {
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    // innd runs as the news user, which must reach the spool below.
    QFile::setPermissions(dir.path(),
                          QFile::permissions(dir.path()) | QFileDevice::ExeOther | QFileDevice::ExeGroup);
    const QString spool = dir.path() + QStringLiteral("/spool");
    const QString home = dir.path() + QStringLiteral("/home");

    ServerProcess server;
    const int port = startServer(server, spool);
    QVERIFY(port > 0);
    const QString address = QStringLiteral("127.0.0.1:") + QString::number(port);
    QCOMPARE(run({QStringLiteral("setup"), home, address}), 0);
    QByteArray missing;
    QCOMPARE(run({QStringLiteral("check"), home}, &missing), 1); // nothing saved yet
    {
        HeadlessWorld world(home, address);
        FakePipelineView viewer;
        ScanEngine engine(world.context, *world.site, world.view);
        BinaryPostHandler posts(world.context, engine, viewer);
        auto scanned = [&] {
            QSqlQuery q =
                Database::run(world.context.AppDatabase,
                              QStringLiteral("SELECT Name, LastMessageID FROM Channel ORDER BY ID"));
            QStringList positions;
            while (q.next())
                positions << q.value(0).toString() + QLatin1Char('=') + q.value(1).toString();
            return positions;
        };
        engine.Scan_Click();
        // Every article of both groups handled: 10 in the landscapes (one a cross-post), 3 in the skies.
        QTRY_COMPARE_WITH_TIMEOUT(scanned(),
                                  (QStringList{QStringLiteral("demo.pictures.landscapes=10"),
                                               QStringLiteral("demo.pictures.skies=3")}),
                                  60000);
        engine.cbStopNow_Click();
        QTRY_COMPARE_WITH_TIMEOUT(world.context.Scanning, false, 30000);
        QCOMPARE(world.view.errBox, QStringList());
        const int checked = run({QStringLiteral("check"), home}, &missing);
        QVERIFY2(missing.isEmpty(), missing.constData());
        QCOMPARE(checked, 0);
        QCOMPARE(viewer.label(PipelineLabel::lbImagesSaved), QStringLiteral("6"));
        QCOMPARE(viewer.label(PipelineLabel::lbDupes), QStringLiteral("1")); // the cross-post's second sight
    }
    stopServer(server);

    // A second start keeps the spool and posts nothing new.
    ServerProcess again;
    const int portAgain = startServer(again, spool);
    QVERIFY(portAgain > 0);
    QCOMPARE(run({QStringLiteral("setup"), home, QStringLiteral("127.0.0.1:") + QString::number(portAgain)}),
             0);
    QTcpSocket reader;
    reader.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(portAgain));
    QVERIFY(reader.waitForConnected(5000));
    QVERIFY(reader.waitForReadyRead(5000));
    reader.readAll();
    reader.write("GROUP demo.pictures.skies\r\n");
    QVERIFY(reader.waitForReadyRead(5000));
    QVERIFY(reader.readAll().startsWith("211 3 1 3 "));
    reader.close();
    stopServer(again);
}

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
