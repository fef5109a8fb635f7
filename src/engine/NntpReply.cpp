#include "engine/NntpReply.h"

#include <array>
#include <cctype>

namespace {

// A line without its CRLF (a bare LF is accepted as well).
QByteArrayView withoutLineEnd(QByteArrayView line) {
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The first N fields of a status line's text; servers differ in the blanks
// (spaces, tabs) between them. A field not there is empty.
template <size_t N> std::array<QByteArrayView, N> leadingFields(QByteArrayView text) {
    std::array<QByteArrayView, N> fields;
    qsizetype at = 0;
    for (QByteArrayView& field : fields) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        const qsizetype start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t')
            ++at;
        field = text.sliced(start, at - start);
    }
    return fields;
}

} // namespace

void NntpReplyParser::start(int blockCode, qint64 blockLimit) {
    m_blockCode = blockCode;
    m_blockLimit = blockLimit;
    m_blockBytes = 0;
    m_code = 0;
    m_text.clear();
    m_inBlock = false;
    m_done = false;
    m_takeRuns = false;
}

NntpReplyParser::Status NntpReplyParser::feed(const QByteArray& input, qsizetype& offset,
                                              const LineSink& sink, const RunSink& runs) {
    if (m_done)
        return Status::Complete;
    while (offset < input.size()) {
        if (m_inBlock && m_takeRuns && runs) {
            // Whole lines ending in CRLF that do not start with a dot are
            // handed on together; the line that ends the run is taken below.
            const qsizetype runStart = offset;
            for (;;) {
                const qsizetype end = input.indexOf('\n', offset);
                if (end <= offset || input[offset] == '.' || input[end - 1] != '\r')
                    break;
                const qsizetype length = end + 1 - offset;
                if (length - 2 > kMaxReplyLine || m_blockBytes + length > m_blockLimit)
                    break; // refused below
                m_blockBytes += length;
                offset = end + 1;
            }
            if (offset > runStart)
                runs(QByteArrayView(input).sliced(runStart, offset - runStart));
            if (offset == input.size())
                return Status::Incomplete;
        }
        const qsizetype end = input.indexOf('\n', offset);
        if (end < 0) {
            // Room for the CR of a status line of the longest length.
            if (!m_inBlock && input.size() - offset > kMaxStatusLine + 1)
                return Status::Malformed;
            // Room for the CR of the longest line.
            if (m_inBlock && input.size() - offset > kMaxReplyLine + 1)
                return Status::TooLong;
            return Status::Incomplete;
        }
        const QByteArrayView line = withoutLineEnd(QByteArrayView(input).sliced(offset, end + 1 - offset));
        // A status line too long is refused before it is taken, as when its
        // end has not come yet: the same bytes are used however it arrives.
        if (!m_inBlock && line.size() > kMaxStatusLine)
            return Status::Malformed;
        const bool endOfBlock = m_inBlock && line.size() == 1 && line[0] == '.';
        if (m_inBlock && !endOfBlock) {
            m_blockBytes += end + 1 - offset;
            if (line.size() > kMaxReplyLine || m_blockBytes > m_blockLimit)
                return Status::TooLong;
        }
        offset = end + 1;
        if (!m_inBlock) {
            // Status line: three digits, then a space and text (RFC 3977 3.2).
            if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
                !std::isdigit(static_cast<unsigned char>(line[1])) ||
                !std::isdigit(static_cast<unsigned char>(line[2])))
                return Status::Malformed;
            m_code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            m_text = line.size() > 4 ? line.sliced(4).toByteArray() : QByteArray();
            if (m_code != m_blockCode || m_blockCode == 0) {
                m_done = true;
                return Status::Complete;
            }
            m_inBlock = true;
            continue;
        }
        // Data block (RFC 3977 3.1.1): "." alone ends it; a leading dot of
        // any other line was doubled by the sender.
        if (endOfBlock) {
            m_inBlock = false;
            m_done = true;
            return Status::Complete;
        }
        sink(line.startsWith('.') ? line.sliced(1) : line);
    }
    return Status::Incomplete;
}

std::optional<ArticleNumberValue> parseArticleNumber(QByteArrayView field) {
    if (field.isEmpty())
        return std::nullopt;
    ArticleNumberValue value = 0;
    for (const char c : field) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    return value;
}

std::optional<GroupReply> parseGroupReply(QByteArrayView text) {
    // "count first last group"
    const auto fields = leadingFields<3>(text);
    const auto count = parseArticleNumber(fields[0]);
    const auto first = parseArticleNumber(fields[1]);
    const auto last = parseArticleNumber(fields[2]);
    if (!count || !first || !last)
        return std::nullopt;
    return GroupReply{*count, *first, *last};
}

std::optional<ArticleNumberValue> overviewArticleNumber(QByteArrayView line) {
    const qsizetype tab = line.indexOf('\t');
    const auto number = parseArticleNumber(tab < 0 ? line : line.first(tab));
    if (!number || *number <= 0)
        return std::nullopt;
    return number;
}

QByteArrayView overviewField(QByteArrayView line, int index) {
    qsizetype from = 0;
    for (int i = 0; i < index; ++i) {
        from = line.indexOf('\t', from);
        if (from < 0)
            return {};
        ++from;
    }
    const qsizetype end = line.indexOf('\t', from);
    return line.sliced(from, (end < 0 ? line.size() : end) - from).trimmed();
}

bool replyAnswersRequest(int code, QByteArrayView text, const ArticleRequest& request) {
    if (code < 220 || code > 223)
        return true;
    if (code != request.code)
        return false;
    // "n <message-id>", then any text
    const auto fields = leadingFields<2>(text);
    // Asked by message-id: any number (0 or the server's own), that message-id.
    if (request.number <= 0)
        return !request.messageId.isEmpty() && fields[1] == request.messageId;
    if (parseArticleNumber(fields[0]) != request.number)
        return false;
    // Message-ids are the same only when they are the same octets (RFC 3977 3.6).
    return request.messageId.isEmpty() || fields[1] == request.messageId;
}
