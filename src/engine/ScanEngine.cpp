#include "engine/ScanEngine.h"

#include "core/AppContext.h"
#include "core/Clock.h"
#include "engine/FetchPool.h"
#include "engine/FillServer.h"
#include "engine/NewsClient.h"
#include "engine/ScanShared.h"

// Construction and the client instance's settings; the rest of the engine
// is in ScanSession.cpp (session and connection), ScanGroups.cpp (group
// selection and overview), ScanLoop.cpp (scan loop, cycling and the post
// handler's steps), ScanWatchdog.cpp (watchdog, scan clock, progress) and
// ScanServerErrors.cpp (the answers to server errors).

ScanEngine::ScanEngine(AppContext& app, NewsgroupTable& newsgroups, ScanView& view, QObject* parent)
    : QObject(parent)
    , m_app(app)
    , m_newsgroups(newsgroups)
    , m_view(view) {
    m_context.ClientIndex = 1;
    makeClient();
}

ScanEngine::~ScanEngine() = default;

void ScanEngine::setExtraCaCertificates(const QList<QSslCertificate>& certificates) {
    m_extraCa = certificates;
    m_client->addCaCertificates(certificates);
}

void ScanEngine::setReadAhead(int headers) {
    m_readAhead = headers;
    m_client->setReadAhead(headers);
}

void ScanEngine::setWholeArticleHint(WholeArticleHint hint) {
    m_wholeHint = std::move(hint);
    m_client->setWholeArticleHint(m_wholeHint);
}

void ScanEngine::setArticleReadAheadBytes(qint64 bytes) {
    m_articleReadAheadBytes = bytes;
    m_client->setArticleReadAheadBytes(bytes);
}

void ScanEngine::makeClient() {
    m_client = std::make_unique<NewsClient>(m_context.ClientIndex);
    m_client->addCaCertificates(m_extraCa);
    m_client->setCompression(m_app.AppSettings.Compress);
    if (m_readAhead >= 0)
        m_client->setReadAhead(m_readAhead);
    m_client->setWholeArticleHint(m_wholeHint);
    if (m_articleReadAheadBytes >= 0)
        m_client->setArticleReadAheadBytes(m_articleReadAheadBytes);
    // First: who listens to serverAnswered sees the state the reply was awaited in.
    connect(m_client.get(), &NewsClient::Done, this, &ScanEngine::serverAnswered);
    connect(m_client.get(), &NewsClient::DataReady, this, &ScanEngine::serverAnswered);
    connect(m_client.get(), &NewsClient::Done, this, &ScanEngine::News_Done);
    connect(m_client.get(), &NewsClient::DataReady, this, &ScanEngine::News_DataReady);
    connect(m_client.get(), &NewsClient::AsyncError, this, &ScanEngine::News_AsyncError);
}

void ScanEngine::armDeadline() {
    m_context.LastActivity = m_app.clock.now();
    m_context.ReconnectDeadline =
        m_context.LastActivity.addSecs(qint64(m_app.AppSettings.MinutesToWaitBeforeReset) * 60);
}
