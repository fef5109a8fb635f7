#include "engine/NewsCompression.h"

#include <zlib.h>

#include <algorithm>

namespace {
// Negative window bits: raw DEFLATE, no zlib header or checksum (RFC 8054
// section 2.2.2). 15: the largest window, which a peer may use.
constexpr int kRawWindowBits = -15;
} // namespace

struct NewsInflater::Stream {
    z_stream z{};
    bool ready = false;
};

NewsInflater::NewsInflater()
    : m_stream(std::make_unique<Stream>()) {
    m_stream->ready = inflateInit2(&m_stream->z, kRawWindowBits) == Z_OK;
    m_broken = !m_stream->ready;
}

NewsInflater::~NewsInflater() {
    if (m_stream->ready)
        inflateEnd(&m_stream->z);
}

void NewsInflater::add(QByteArrayView compressed) {
    if (m_inputUsed == m_input.size()) {
        m_input.resize(0);
        m_inputUsed = 0;
    }
    m_input.append(compressed);
}

bool NewsInflater::inflate(QByteArray& out, qsizetype maxOut) {
    if (m_broken)
        return false;
    if (m_ended && m_inputUsed < m_input.size()) {
        // Bytes after the end of the stream: nothing this side can read.
        m_broken = true;
        return false;
    }
    const qsizetype had = out.size();
    out.resize(had + maxOut);
    z_stream& z = m_stream->z;
    // zlib counts in 32 bits; both sizes stay far below that (the input is
    // at most what one read of the socket brought).
    z.next_in = reinterpret_cast<Bytef*>(m_input.data() + m_inputUsed);
    z.avail_in = static_cast<uInt>(m_input.size() - m_inputUsed);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + had);
    z.avail_out = static_cast<uInt>(maxOut);
    const int result = ::inflate(&z, Z_SYNC_FLUSH);
    m_inputUsed = m_input.size() - z.avail_in;
    out.resize(had + (maxOut - static_cast<qsizetype>(z.avail_out)));
    m_outputWasFull = z.avail_out == 0;
    if (result == Z_STREAM_END) {
        m_ended = true;
        m_outputWasFull = false;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
        // Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR: not a stream we can read.
        m_broken = true;
        return false;
    }
    if (m_inputUsed == m_input.size()) {
        m_input.resize(0);
        m_inputUsed = 0;
    }
    return true;
}

struct NewsDeflater::Stream {
    z_stream z{};
    bool ready = false;
};

NewsDeflater::NewsDeflater()
    : m_stream(std::make_unique<Stream>()) {
    m_stream->ready = deflateInit2(&m_stream->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawWindowBits, 8,
                                   Z_DEFAULT_STRATEGY) == Z_OK;
}

NewsDeflater::~NewsDeflater() {
    if (m_stream->ready)
        deflateEnd(&m_stream->z);
}

QByteArray NewsDeflater::deflate(QByteArrayView text) {
    QByteArray out;
    if (!m_stream->ready)
        return out;
    z_stream& z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    // A sync flush ends every call on a byte boundary: the server reads the
    // command whole without waiting for more.
    do {
        const qsizetype had = out.size();
        const qsizetype room = std::max<qsizetype>(64, deflateBound(&z, z.avail_in));
        out.resize(had + room);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + had);
        z.avail_out = static_cast<uInt>(room);
        ::deflate(&z, Z_SYNC_FLUSH);
        out.resize(had + (room - static_cast<qsizetype>(z.avail_out)));
    } while (z.avail_out == 0);
    return out;
}
