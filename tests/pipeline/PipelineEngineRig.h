/*
 * Turns sample texts into numbered articles and groups for the fake news server, and wires a scan
 * engine to a post handler that reports to a fake view. The engine and posts pointers stay null
 * until make() runs.
 */
#pragma once

#include "engine/EngineRig.h"
#include "pipeline/BinaryPostHandler.h"
#include "pipeline/PipelineFixture.h"

#include <QSqlQuery>
#include <QUuid>

// Articles made of the sample texts in tests/data.
inline FakeArticle samplePost(std::int64_t number, const QByteArray& subject, const QString& sample,
                              const QList<QByteArray>& extraHeaders = {}) {
    FakeArticle article;
    article.number = number;
    article.subject = subject;
    article.body = sample.isEmpty() ? QByteArray("Just words.\r\n") : sampleBytes(sample);
    article.extraHeaders = extraHeaders;
    return article;
}

inline FakeGroup groupOf(std::vector<FakeArticle> articles) {
    FakeGroup group;
    // The range is read from the two ends before the list is moved away, so the list must be
    // non-empty and in ascending order: 3, 4, 7 gives 3 to 7.
    group.first = articles.front().number;
    group.last = articles.back().number;
    group.articles = std::move(articles);
    return group;
}

// The main window's engine with the pipeline handling its posts, in a private world,
// against the fake news server.
struct PipelineEngineRig {
    EngineRig rig;
    FakePipelineView pictures;
    ScanEngine* engine = nullptr;
    BinaryPostHandler* posts = nullptr;

    ScanEngine& make() {
        posts = &rig.makeEngineWith<BinaryPostHandler>(pictures);
        engine = rig.engine.get();
        return *engine;
    }
    QString saveDir(int id) {
        QSqlQuery q = Database::run(rig.app.AppDatabase,
                                    QStringLiteral("SELECT Save_To_Dir FROM Channel WHERE ID = ?"), {id});
        // An id without a row gives an empty string, not a lone slash.
        return q.next() ? q.value(0).toString() + QLatin1Char('/') : QString();
    }
};
