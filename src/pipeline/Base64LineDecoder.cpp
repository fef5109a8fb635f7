#include "pipeline/Base64LineDecoder.h"

#include "pipeline/LineText.h"

#include <array>

namespace Decode {

namespace {

// RFC 2045 section 6.8 alphabet; 0x40 marks "=", 0x80 anything else.
constexpr std::array<std::uint8_t, 256> makeBase64Table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t)
        v = 0x80;
    for (int i = 0; i < 26; ++i) {
        t[static_cast<std::size_t>('A' + i)] = static_cast<std::uint8_t>(i);
        t[static_cast<std::size_t>('a' + i)] = static_cast<std::uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        t[static_cast<std::size_t>('0' + i)] = static_cast<std::uint8_t>(52 + i);
    t['+'] = 62;
    t['/'] = 63;
    t['='] = 0x40;
    return t;
}
constexpr auto kBase64 = makeBase64Table();

} // namespace

Base64LineDecoder::Base64LineDecoder(DecodedBytes& bytes)
    : m_bytes(bytes) {}

bool Base64LineDecoder::isLine(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && kBase64[static_cast<unsigned char>(p[i])] < 64)
        ++i;
    const std::size_t data = i;
    while (i < n && p[i] == '=' && i - data < 2)
        ++i;
    return i == n && data > 0;
}

LineOutcome Base64LineDecoder::line(const char* p, std::size_t n) {
    n = trimmedLength(p, n);
    if (startsWith(p, n, "--")) // the boundary after a MIME part
        return endBlock();
    // A bare body ends at a blank line or after its padding; the body of a
    // MIME part ends only at its boundary, so a part cut short is incomplete.
    if (n == 0) {
        if (!m_mimeBody && (m_bytes.total() > 0 || m_quadCount > 0))
            return endBlock();
        return std::nullopt;
    }
    if (m_padded) {
        if (!m_mimeBody)
            return endBlock();
        return std::nullopt;
    }
    char* out = m_bytes.reserve(n);
    char* o = out;
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    std::size_t i = 0;
    // Whole quanta while no quantum is pending from the previous line.
    if (m_quadCount == 0) {
        while (i + 4 <= n) {
            const std::uint8_t a = kBase64[s[i]], b = kBase64[s[i + 1]], c = kBase64[s[i + 2]],
                               d = kBase64[s[i + 3]];
            if ((a | b | c | d) & 0xC0)
                break;
            const std::uint32_t v =
                std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | d;
            o[0] = static_cast<char>(v >> 16);
            o[1] = static_cast<char>(v >> 8);
            o[2] = static_cast<char>(v);
            o += 3;
            i += 4;
        }
    }
    for (; i < n; ++i) {
        const std::uint8_t v = kBase64[s[i]];
        if (v == 0x80) {
            m_bytes.commit(o);
            return Status::Corrupt;
        }
        if (v == 0x40) { // "=": 2 or 3 characters of the last quantum came
            if (m_quadCount < 2) {
                m_bytes.commit(o);
                return Status::Corrupt;
            }
            m_padded = true;
            continue;
        }
        if (m_padded) {
            m_bytes.commit(o);
            return Status::Corrupt;
        }
        m_quad = m_quad << 6 | v;
        if (++m_quadCount == 4) {
            o[0] = static_cast<char>(m_quad >> 16);
            o[1] = static_cast<char>(m_quad >> 8);
            o[2] = static_cast<char>(m_quad);
            o += 3;
            m_quad = 0;
            m_quadCount = 0;
        }
    }
    if (m_padded && m_quadCount > 0) {
        m_quad <<= 6 * (4 - m_quadCount);
        *o++ = static_cast<char>(m_quad >> 16);
        if (m_quadCount == 3)
            *o++ = static_cast<char>(m_quad >> 8);
        m_quad = 0;
        m_quadCount = 0;
    }
    m_bytes.commit(o);
    return std::nullopt;
}

Status Base64LineDecoder::finish() {
    return m_mimeBody ? Status::Incomplete : endBlock();
}

// Ends the Base64 body; an unpadded last quantum of 2 or 3 characters still counts.
Status Base64LineDecoder::endBlock() {
    if (m_quadCount == 1)
        return Status::Corrupt;
    if (m_quadCount > 1) {
        char* o = m_bytes.reserve(2);
        m_quad <<= 6 * (4 - m_quadCount);
        *o++ = static_cast<char>(m_quad >> 16);
        if (m_quadCount == 3)
            *o++ = static_cast<char>(m_quad >> 8);
        m_bytes.commit(o);
        m_quadCount = 0;
    }
    return m_bytes.total() == 0 ? Status::NoData : Status::Finished;
}

} // namespace Decode
