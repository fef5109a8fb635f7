#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// The two directions of NNTP's DEFLATE layer (RFC 8054 section 2.2.2): raw
// DEFLATE (RFC 1951) with no zlib header, each direction one stream for the
// rest of the connection, flushed at the end of every command so that the
// peer can act on it at once.

// Compressed bytes in, text out, at most a given amount at a time: what one
// small input may grow to (about a thousand times its size) comes out in
// pieces that the reader takes one by one, so memory stays bounded.
class NewsInflater final {
public:
    NewsInflater();
    ~NewsInflater();
    NewsInflater(const NewsInflater&) = delete;
    NewsInflater& operator=(const NewsInflater&) = delete;

    // Compressed bytes that came, behind those not yet inflated.
    void add(QByteArrayView compressed);
    // Whether inflate may give more without more input.
    bool pending() const { return !broken() && (m_inputUsed < m_input.size() || m_outputWasFull); }
    // Appends at most maxOut bytes of text to out. False when the stream is
    // not valid DEFLATE (or goes on after its end): nothing more comes.
    bool inflate(QByteArray& out, qsizetype maxOut);
    bool broken() const { return m_broken; }
    // The room the compressed bytes not yet inflated take.
    qint64 heldBytes() const { return m_input.capacity(); }

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    QByteArray m_input;
    qsizetype m_inputUsed = 0;
    bool m_outputWasFull = false;
    bool m_ended = false;
    bool m_broken = false;
};

// Text in, compressed bytes out, flushed after every call.
class NewsDeflater final {
public:
    NewsDeflater();
    ~NewsDeflater();
    NewsDeflater(const NewsDeflater&) = delete;
    NewsDeflater& operator=(const NewsDeflater&) = delete;

    QByteArray deflate(QByteArrayView text);

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
};
