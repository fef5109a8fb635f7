// The demo's two halves:
//   grabwell_demo serve <server directory>   (as root) starts a private INN on
//       127.0.0.1 with the demo groups, posts the sample corpus the first
//       time, prints "port <n>" and runs until SIGTERM or SIGINT.
//   grabwell_demo setup <home> <server>      (as the user) makes the demo's
//       settings and database in <home>, pointing at <server>; an existing
//       world keeps its database and gets the new server address.
//   grabwell_demo check <home>               prints every sample file that
//       is not saved byte for byte in a group folder; exit code 1 then.

#include "DemoCorpus.h"

#include "core/AppSettings.h"
#include "core/Database.h"
#include "core/SettingsStore.h"
#include "support/InnServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t g_stop = 0;

int serve(const QString& directory) {
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "grabwell_demo: %s\n", qPrintable(why));
        return 1;
    }
    InnServer server(directory);
    if (const QString why = server.start({DemoCorpus::kLandscapes, DemoCorpus::kSkies}); !why.isEmpty()) {
        std::fprintf(stderr, "grabwell_demo: the news server did not start: %s\n", qPrintable(why));
        return 1;
    }
    if (!server.reused()) {
        for (const DemoCorpus::Article& article : DemoCorpus::articles()) {
            if (const QString why =
                    server.post(article.newsgroups, article.subject, article.body, article.headers);
                !why.isEmpty()) {
                std::fprintf(stderr, "grabwell_demo: posting \"%s\" failed: %s\n",
                             article.subject.constData(), qPrintable(why));
                return 1;
            }
        }
    }
    std::printf("port %u\n", server.port());
    std::fflush(stdout);
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (g_stop)
            QCoreApplication::quit();
    });
    poll.start(200);
    QCoreApplication::exec();
    server.stop();
    return 0;
}

int setup(const QString& home, const QString& server) {
    QDir().mkpath(home);
    SettingsStore store(home + QStringLiteral("/Grabwell.conf"));
    const QString downloads = home + QStringLiteral("/Downloads");
    const QString databasePath = home + QStringLiteral("/Grabwell.mdb");
    const bool fresh = !QFile::exists(databasePath);
    {
        QSqlDatabase db = Database::openAppDatabase(databasePath, QStringLiteral("demo"));
        Database::UpgradeDatabase(db);
        if (fresh) {
            for (const QString& group : {DemoCorpus::kLandscapes, DemoCorpus::kSkies}) {
                const QString folder = downloads + QLatin1Char('/') + group;
                QDir().mkpath(folder);
                Database::run(
                    db, QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                    {group, folder});
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("demo"));
    if (fresh) {
        store.write(SettingsKey::FirstRun, QStringLiteral("No"));
        store.write(SettingsKey::DownloadPath, downloads);
        store.write(SettingsKey::PartsDir, home + QStringLiteral("/Parts/"));
        QDir().mkpath(home + QStringLiteral("/Parts"));
    }
    store.write(SettingsKey::NewsServer, server);
    return 0;
}

int check(const QString& home) {
    int missing = 0;
    for (const DemoCorpus::SampleFile& sample : DemoCorpus::files()) {
        int copies = 0;
        QDirIterator it(home + QStringLiteral("/Downloads"), {sample.name}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll() == sample.bytes)
                ++copies;
        }
        if (copies != 1) {
            std::printf("%s: %d good copies\n", qPrintable(sample.name), copies);
            ++missing;
        }
    }
    return missing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // The pictures are drawn with text, which needs a GUI application; no window opens.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QStringLiteral("serve"))
        return serve(args[2]);
    if (args.size() == 4 && args[1] == QStringLiteral("setup"))
        return setup(args[2], args[3]);
    if (args.size() == 3 && args[1] == QStringLiteral("check"))
        return check(args[2]);
    std::fprintf(stderr,
                 "usage: grabwell_demo serve <server directory> | setup <home> <server> | check <home>\n");
    return 2;
}
