#pragma once

#include "core/AppContext.h"
#include "core/ErrorReport.h"
#include "engine/PostHandler.h"

#include <QElapsedTimer>

// A post handler for tests of the engine. It wants no article, as the
// engine on its own: each header is recorded as seen and the scan goes on.
// Made after the engine, it attaches itself to it and detaches when it goes.
class PassingHandler : public PostHandler {
public:
    PassingHandler(AppContext& app, PostScan& scan)
        : m_app(app)
        , m_scan(scan) {
        m_scan.setPostHandler(this);
    }
    ~PassingHandler() override { m_scan.setPostHandler(nullptr); }
    PassingHandler(const PassingHandler&) = delete;
    PassingHandler& operator=(const PassingHandler&) = delete;

    void GotHeader() override {
        trapErrors(m_app.messages, QStringLiteral("GotHeader"), [&] {
            m_scan.recordCurrentArticle();
            m_scan.nextArticle();
        });
    }
    void GotArticle() override {
        trapErrors(m_app.messages, QStringLiteral("GotArticle"), [&] {
            m_scan.recordCurrentArticle();
            m_scan.countGroupFiles(1);
            m_scan.nextArticle();
        });
    }
    void ExpireStaleParts() override {}
    bool probablyFetched(const QByteArray& /*overviewLine*/) override { return false; }

protected:
    AppContext& m_app;
    PostScan& m_scan;
};

// For benchmarks: counts the headers handled and keeps the time from
// clock's start to the last of them.
class CountingHandler final : public PassingHandler {
public:
    using PassingHandler::PassingHandler;
    long headers = 0;
    QElapsedTimer clock;
    double secondsToLastHeader = 0;

    void GotHeader() override {
        ++headers;
        PassingHandler::GotHeader();
        secondsToLastHeader = double(clock.nsecsElapsed()) / 1e9;
    }
};
