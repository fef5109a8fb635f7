#include "engine/NewsClient.h"

#include "engine/NewsClientCodes.h"
#include "engine/NewsErrors.h"

#include <QPointer>

// How NewsClient sends what its ReadAheadPlan asks for and serves the
// caller's fetches from what arrived ahead.

using namespace newsclient;

void NewsClient::dropPending() {
    // With the connection gone nothing more comes: what read ahead had
    // arrived stays good, what was on its way is asked for anew.
    m_pending.clear();
    m_plan.connectionLost();
}

void NewsClient::forgetReadAhead() {
    m_plan.forget();
    m_awaited = 0;
}

NewsClient::Handover NewsClient::handOver() {
    m_awaited = 0;
    return m_plan.handOver(Host);
}

void NewsClient::takeOver(Handover handover) {
    m_plan.takeOver(std::move(handover));
}

void NewsClient::useOverview(const std::vector<QByteArray>& lines) {
    m_plan.startBatch();
    for (const QByteArray& line : lines)
        m_plan.addBatchLine(line);
    m_plan.numberBatch();
}

bool NewsClient::serveKeptOverview() {
    if (!connected() || !m_plan.batchFromKept(FirstArticle, LastArticle))
        return false;
    m_op = Op::Overview;
    m_step = Step::Xover;
    m_failedReplyCode = 0;
    // Done comes as an event, never inside the caller's own call.
    finishLater();
    return true;
}

bool NewsClient::readAheadFrom(std::int64_t article) {
    if (!connected())
        return false;
    bool headSent = false;
    for (const ReadAheadPlan::Request& request : m_plan.requestsFor(article)) {
        if (request.callers) {
            begin(Op::Header, Step::Single, kHeadFollows, "HEAD " + number(article));
            headSent = true;
        } else if (request.whole) {
            send("ARTICLE " + number(request.article),
                 {Pending::Kind::ReadAhead, kArticleFollows, key(request.article), request.ticket});
        } else {
            send("HEAD " + number(request.article),
                 {Pending::Kind::ReadAhead, kHeadFollows, key(request.article), request.ticket});
        }
    }
    return headSent;
}

void NewsClient::serveLater(void (NewsClient::*serve)(std::int64_t)) {
    // Done comes as an event, never inside the caller's own call; by then
    // the caller may have moved on.
    const Op op = m_op;
    const std::int64_t article = m_awaited;
    QMetaObject::invokeMethod(
        this,
        [this, op, article, serve] {
            if (m_op == op && m_awaited == article)
                (this->*serve)(article);
        },
        Qt::QueuedConnection);
}

void NewsClient::serveHeader(std::int64_t article) {
    Ahead& ahead = *m_plan.ahead(article);
    m_awaited = 0;
    if (ahead.head.tooLong) {
        m_plan.erase(article);
        return fail(NewsError::ReplyTooLong, tooLongText(article));
    }
    if (ahead.whole && ahead.complete && ahead.head.code == kNoArticleWithNumber) {
        // RFC 3977 6.2: no article has that number, so no header either.
        m_failedReplyCode = ahead.head.code;
        const QString text = replyText(ahead.head.code, ahead.head.status);
        m_plan.erase(article);
        return fail(NewsError::FailureCode, text);
    }
    if (ahead.whole) {
        // The article stays for FetchArticle; the header is what HEAD gives.
        m_head = Head();
        m_head.code = kHeadFollows;
        m_head.lines = ahead.head.lines;
        m_head.text = ahead.head.text;
        return finish();
    }
    Head head = std::move(ahead.head);
    m_plan.erase(article);
    m_failedReplyCode = head.code;
    if (head.code != kHeadFollows)
        return fail(NewsError::FailureCode, replyText(head.code, head.status));
    m_head = std::move(head);
    finish();
}

void NewsClient::serveArticle(std::int64_t article) {
    Head head = std::move(m_plan.ahead(article)->head);
    m_plan.erase(article);
    m_awaited = 0;
    if (head.tooLong)
        return fail(NewsError::ReplyTooLong, tooLongText(article));
    m_failedReplyCode = head.code;
    if (head.code != kArticleFollows)
        return fail(NewsError::FailureCode, replyText(head.code, head.status));
    m_head = std::move(head);
    // The whole text came at once.
    QPointer<NewsClient> self(this);
    Q_EMIT DataReady(m_index);
    if (self && m_op == Op::Article)
        finish();
}

qint64 NewsClient::heldBytes() const {
    return m_transport.heldBytes() + m_head.bytes() + m_plan.heldBytes();
}

void NewsClient::checkAllowance(Pending& pending, Ahead& ahead) {
    if (ahead.head.bytes() <= ahead.allowance)
        return;
    // Far more than the overview said: the rest is read past, and the
    // article is asked for on its own when the caller wants it.
    const std::int64_t article = pending.article.second;
    const bool awaited = pending.article == key(m_awaited) && m_op == Op::Header;
    m_plan.readPast(pending.article);
    if (awaited)
        begin(Op::Header, Step::Single, kHeadFollows, "HEAD " + number(article));
}
