// How much the engine asks of a news server that refuses or has nothing new,
// on the test's clock (no real waiting): the connections opened in the first
// 60 s against servers that refuse every article, and the commands a minute
// when every group is at its end. A benchmark, not a test: it prints its
// figures and the bounds they are held to.

#include "engine/EngineRig.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

using After = FakeReply::After;

struct Refusal {
    const char* name;
    std::function<std::optional<FakeReply>(const QByteArray& command)> answer;
};

// Answers every command that starts with one of verbs with reply.
Refusal refuse(const char* name, QList<QByteArray> verbs, FakeReply reply) {
    return {name, [verbs, reply](const QByteArray& command) -> std::optional<FakeReply> {
                for (const QByteArray& verb : verbs) {
                    if (command.startsWith(verb))
                        return reply;
                }
                return std::nullopt;
            }};
}

// Connections a scan with the Connections setting at connections opens in
// 60 s against a group of 1,000 articles each of which the server refuses
// as refusal says; mostOpen: the most open at one moment.
int connectionsIn60s(const Refusal& refusal, qint64& skipped, int connections = 1, int* mostOpen = nullptr) {
    EngineRig rig;
    rig.app.AppSettings.Connections = std::int16_t(connections);
    rig.server.groups["alt.refused"] = FakeNntpServer::makeGroup(1, 1000);
    rig.server.script = [&refusal](const QByteArray& command, int) { return refusal.answer(command); };
    rig.addGroup(QStringLiteral("alt.refused"));
    rig.makeEngineWith<FetchingHandler>();
    rig.engine->Scan_Click();
    rig.runClock(60);
    skipped = rig.context().ArticlesSkipped;
    const int opened = rig.server.connectionCount();
    if (mostOpen)
        *mostOpen = rig.server.mostOpen();
    rig.engine->cbStopNow_Click();
    waitUntil([&] { return !rig.app.Scanning; }, 5000);
    return opened;
}

// Commands a minute for each of groups groups at their end, over minutes.
double idleCommandsPerGroupMinute(int groups, int minutes) {
    EngineRig rig;
    for (int g = 0; g < groups; ++g) {
        const QByteArray name = "alt.quiet." + QByteArray::number(g);
        rig.server.groups[name] = FakeNntpServer::makeGroup(1, 50);
        rig.addGroup(QString::fromLatin1(name), true, 50);
    }
    rig.makeEngineWith<FetchingHandler>();
    rig.engine->Scan_Click();
    rig.runClock(minutes * 60);
    const qsizetype commands = rig.server.commands.size() - rig.server.commandsStartingWith("MODE").size();
    rig.engine->cbStopNow_Click();
    waitUntil([&] { return !rig.app.Scanning; }, 5000);
    return double(commands) / groups / minutes;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    const FakeReply closed{"", After::Close, 0, 0};
    const std::vector<Refusal> refusals = {
        refuse("430 to every ARTICLE", {"ARTICLE "}, FakeReply::line("430 no such article")),
        refuse("423 to every HEAD", {"HEAD ", "ARTICLE "}, FakeReply::line("423 no such article number")),
        refuse("502 to every ARTICLE", {"ARTICLE "}, FakeReply::line("502 access denied")),
        refuse("224 to every ARTICLE", {"ARTICLE "}, FakeReply::line("224 overview follows")),
        refuse("connection closed at every ARTICLE", {"ARTICLE "}, closed),
        refuse("GROUP 211 with no numbers", {"GROUP "}, FakeReply::line("211 alt.refused")),
    };
    std::printf("server refuses every article: connections opened in the first 60 s (bound 7)\n");
    bool within = true;
    for (const Refusal& refusal : refusals) {
        qint64 skipped = 0;
        const int connections = connectionsIn60s(refusal, skipped);
        within = within && connections <= 7;
        std::printf("  %-38s %3d connections, %4lld articles skipped\n", refusal.name, connections,
                    static_cast<long long>(skipped));
    }
    constexpr int kMany = 20;
    std::printf("the same with %d connections: connections opened in the first 60 s (bound 7 per "
                "connection, %d) and the most open at one moment (bound %d)\n",
                kMany, 7 * kMany, kMany);
    for (const Refusal& refusal : refusals) {
        qint64 skipped = 0;
        int mostOpen = 0;
        const int connections = connectionsIn60s(refusal, skipped, kMany, &mostOpen);
        within = within && connections <= 7 * kMany && mostOpen <= kMany;
        std::printf("  %-38s %3d connections (%.1f per connection), at most %2d open, %4lld articles "
                    "skipped\n",
                    refusal.name, connections, double(connections) / kMany, mostOpen,
                    static_cast<long long>(skipped));
    }
    std::printf("every group at its end, default rest of 60 s: commands a minute per group (bound 2)\n");
    for (int groups : {1, 3, 10}) {
        const double rate = idleCommandsPerGroupMinute(groups, 10);
        within = within && rate <= 2.0;
        std::printf("  %2d groups, 10 minutes: %.2f commands a minute per group\n", groups, rate);
    }
    std::printf("%s\n", within ? "all within bounds" : "BOUND EXCEEDED");
    return within ? 0 : 1;
}
