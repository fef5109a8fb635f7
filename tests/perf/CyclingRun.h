#pragma once

// A scan with the default group cycling (on, 5 files) over three groups of
// binary posts, with the pipeline deciding what is read ahead whole: what
// the server sent against what the run fetched or read past. Shared by the
// read-ahead test and the bench.

#include "engine/EngineRig.h"
#include "pipeline/BinaryPostHandler.h"
#include "pipeline/PipelineEngineRig.h"
#include "pipeline/PipelineFakes.h"

#include <QSqlQuery>

#include <map>
#include <set>
#include <utility>

struct CyclingRun {
    qint64 sent = 0;     // bytes of every reply to HEAD and ARTICLE
    qint64 distinct = 0; // bytes of those replies, each article's counted once
    int askedAgain = 0;  // HEAD or ARTICLE commands of an article already asked for the same way
    int saved = 0;       // files saved in the three groups' directories
    int posts = 0;       // posts in the three groups
    bool finished = false;
    double ratio() const { return distinct > 0 ? double(sent) / double(distinct) : 0; }
};

// Each group holds postsPerGroup posts: pictures and movies, each under a
// name of its own.
inline CyclingRun runCycling(int postsPerGroup) {
    const QString samples[] = {QStringLiteral("uu_single.txt"), QStringLiteral("yenc_single.txt")};
    const char* extensions[] = {".jpg", ".mpg"};
    PipelineEngineRig r;
    std::vector<int> ids;
    CyclingRun run;
    for (int g = 1; g <= 3; ++g) {
        std::vector<FakeArticle> articles;
        for (int n = 1; n <= postsPerGroup; ++n) {
            const QByteArray name =
                "g" + QByteArray::number(g) + "-" + QByteArray::number(n) + extensions[n % 2];
            articles.push_back(samplePost(n, name, samples[n % 2]));
        }
        const QByteArray group = "alt.binaries.cycling." + QByteArray::number(g);
        r.rig.server.groups[group] = groupOf(articles);
        ids.push_back(r.rig.addGroup(QString::fromLatin1(group)));
        run.posts += postsPerGroup;
    }
    r.make().Scan_Click();
    run.finished = waitUntil(
        [&] {
            for (const int id : ids) {
                if (r.rig.lastMessageID(id).toInt() != postsPerGroup)
                    return false;
            }
            return true;
        },
        60000);
    r.engine->cbStopNow_Click();
    waitUntil([&] { return !r.rig.app.Scanning; }, 20000);
    std::set<std::pair<QByteArray, QByteArray>> seen;
    for (const FakeNntpServer::Sent& reply : r.rig.server.replies) {
        if (!reply.command.startsWith("HEAD ") && !reply.command.startsWith("ARTICLE "))
            continue;
        run.sent += reply.bytes;
        if (seen.insert({reply.group, reply.command}).second)
            run.distinct += reply.bytes;
        else
            ++run.askedAgain;
    }
    for (const int id : ids)
        run.saved += int(QDir(r.saveDir(id)).entryList(QDir::Files).size());
    return run;
}
