#include "engine/NntpReply.h"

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

} // namespace

void NntpReplyParser::start(int blockCode) {
    m_blockCode = blockCode;
    m_code = 0;
    m_text.clear();
    m_inBlock = false;
    m_done = false;
}

NntpReplyParser::Status NntpReplyParser::feed(const QByteArray& input, qsizetype& offset,
                                              const LineSink& sink) {
    if (m_done)
        return Status::Complete;
    while (offset < input.size()) {
        const qsizetype end = input.indexOf('\n', offset);
        if (end < 0) {
            // Room for the CR of a status line of the longest length.
            if (!m_inBlock && input.size() - offset > kMaxStatusLine + 1)
                return Status::Malformed;
            return Status::Incomplete;
        }
        const QByteArrayView line = withoutLineEnd(QByteArrayView(input).sliced(offset, end + 1 - offset));
        offset = end + 1;
        if (!m_inBlock) {
            // Status line: three digits, then a space and text (RFC 3977 3.2).
            // Too long is too long whether its end came in the same read or not.
            if (line.size() < 3 || line.size() > kMaxStatusLine ||
                !std::isdigit(static_cast<unsigned char>(line[0])) ||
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
        if (line.size() == 1 && line[0] == '.') {
            m_inBlock = false;
            m_done = true;
            return Status::Complete;
        }
        sink(line.startsWith('.') ? line.sliced(1) : line);
    }
    return Status::Incomplete;
}
