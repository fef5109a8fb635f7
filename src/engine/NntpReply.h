#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// The byte-level reader of NNTP replies (RFC 3977 section 3.1): a status line
// of three digits and text, and for some codes a multi-line data block that
// ends with a line holding a single dot. It is fed whatever the socket
// delivered, so a reply may be split anywhere across reads.
class NntpReplyParser final {
public:
    enum class Status { Incomplete, Complete, Malformed };

    // Called for every line of the data block, dot-unstuffed and without its
    // line ending.
    using LineSink = std::function<void(QByteArrayView line)>;

    // Expects a new reply; blockCode is the status code that announces a
    // data block for the command just sent (0 when none does).
    void start(int blockCode);

    // Reads from input starting at offset and advances offset past what it
    // used. Returns Complete once the status line and any data block are in.
    Status feed(const QByteArray& input, qsizetype& offset, const LineSink& sink);

    int code() const { return m_code; }
    // The status line after the code, without the line ending.
    const QByteArray& text() const { return m_text; }
    bool hasBlock() const { return m_inBlock || (m_done && m_code == m_blockCode); }

private:
    int m_blockCode = 0;
    int m_code = 0;
    QByteArray m_text;
    bool m_inBlock = false;
    bool m_done = false;
};

// The longest status line accepted (RFC 3977 section 3.1 allows 512 octets);
// a longer one without a line ending means the peer does not speak NNTP.
inline constexpr qsizetype kMaxStatusLine = 2048;
