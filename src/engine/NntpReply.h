#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <optional>

// The most bytes a data block (an article, a header, an overview batch) may
// hold unless the client is told otherwise: 64 MiB, ten times the largest
// part articles of today's binary groups.
inline constexpr qint64 kDefaultArticleLimit = qint64(64) << 20;

// The byte-level reader of NNTP replies (RFC 3977 section 3.1): a status line
// of three digits and text, and for some codes a multi-line data block that
// ends with a line holding a single dot. It is fed whatever the socket
// delivered, so a reply may be split anywhere across reads.
class NntpReplyParser final {
public:
    // TooLong: a line of the data block passed kMaxReplyLine, or the block
    // passed the limit given to start. The rest of the reply is not read:
    // memory stays bounded whatever the server sends.
    enum class Status { Incomplete, Complete, Malformed, TooLong };

    // Called for every line of the data block, dot-unstuffed and without its
    // line ending.
    using LineSink = std::function<void(QByteArrayView line)>;
    // Called, once the line sink asked for them (takeRuns), for runs of
    // whole lines of the data block as they came, each with its CRLF: the
    // lines that need no unstuffing. The others still go to the line sink.
    using RunSink = std::function<void(QByteArrayView lines)>;

    // Expects a new reply; blockCode is the status code that announces a
    // data block for the command just sent (0 when none does), blockLimit
    // the most bytes its data block may hold.
    void start(int blockCode, qint64 blockLimit = kDefaultArticleLimit);

    // Reads from input starting at offset and advances offset past what it
    // used. Returns Complete once the status line and any data block are in.
    Status feed(const QByteArray& input, qsizetype& offset, const LineSink& sink, const RunSink& runs = {});
    // From the line being taken on, the rest of the data block may go to
    // the run sink: the body of an article, which is kept as it came.
    void takeRuns() { m_takeRuns = true; }

    int code() const { return m_code; }
    // The status line after the code, without the line ending.
    const QByteArray& text() const { return m_text; }
    bool hasBlock() const { return m_inBlock || (m_done && m_code == m_blockCode); }

private:
    int m_blockCode = 0;
    qint64 m_blockLimit = kDefaultArticleLimit;
    qint64 m_blockBytes = 0;
    int m_code = 0;
    QByteArray m_text;
    bool m_inBlock = false;
    bool m_done = false;
    bool m_takeRuns = false;
};

// The longest status line accepted (RFC 3977 section 3.1 allows 512 octets);
// a longer one without a line ending means the peer does not speak NNTP.
inline constexpr qsizetype kMaxStatusLine = 2048;
// The longest line of a data block accepted: 1 MiB. Real overview, header
// and encoded body lines stay far below it.
inline constexpr qsizetype kMaxReplyLine = qsizetype(1) << 20;

// Article numbers are 63-bit: RFC 3977 section 6 bounds them at 2^31 - 1,
// today's servers are past it.
using ArticleNumberValue = std::int64_t;

// What "211 count first last group" (RFC 3977 6.1.1) reports.
struct GroupReply {
    std::int64_t count = 0;
    ArticleNumberValue first = 0;
    ArticleNumberValue last = 0;
};
// The text after the 211: nullopt when the numbers are missing, negative or
// do not fit in 63 bits.
std::optional<GroupReply> parseGroupReply(QByteArrayView text);
// A field of plain decimal digits (an overview line's article number):
// nullopt when it holds anything else or does not fit in 63 bits.
std::optional<ArticleNumberValue> parseArticleNumber(QByteArrayView field);
// The article number at the start of an overview line (RFC 2980 2.8):
// its first field, nullopt when that is not a number above 0.
std::optional<ArticleNumberValue> overviewArticleNumber(QByteArrayView line);
// Field index of an overview line (RFC 2980 2.8: number, subject, from,
// date, message-id, references, bytes, lines), without blanks around it;
// empty when the line has fewer.
QByteArrayView overviewField(QByteArrayView line, int index);

// An article asked for by its number with HEAD or ARTICLE (RFC 3977 6.2),
// and the message-id the overview gave for it (empty when none).
struct ArticleRequest {
    int code = 0; // the status code that brings it: 221 for HEAD, 220 for ARTICLE
    ArticleNumberValue number = 0;
    QByteArrayView messageId;
};
// Whether a reply of code with the status text after it answers request. A
// reply that brings an article (220 to 223: "22x n <message-id>", RFC 3977
// 6.2.1.2) must be the one asked for: its code, the number asked for, and
// the message-id when the request has one; a request by message-id (number
// 0) is answered with any number and that message-id. A reply of any other code names no
// article: it is the request's refusal (423, 430, 480 ...).
bool replyAnswersRequest(int code, QByteArrayView text, const ArticleRequest& request);
