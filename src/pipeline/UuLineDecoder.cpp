#include "pipeline/UuLineDecoder.h"

#include "pipeline/LineText.h"

namespace Decode {

UuLineDecoder::UuLineDecoder(DecodedBytes& bytes, const KernelFunctions& kernel)
    : m_bytes(bytes)
    , m_kernel(kernel) {}

// The mode is three or four octal digits.
bool UuLineDecoder::isBegin(const char* p, std::size_t n) {
    if (!startsWith(p, n, "begin "))
        return false;
    std::size_t i = 6, digits = 0;
    while (i < n && p[i] >= '0' && p[i] <= '7') {
        ++i;
        ++digits;
    }
    return digits >= 3 && digits <= 4 && i + 1 < n && p[i] == ' ';
}

// The common line: "M" and 60 characters for 45 bytes. False, with nothing
// written, when a character is outside the alphabet.
bool UuLineDecoder::fullLine(const char* p) {
    const auto* s = reinterpret_cast<const unsigned char*>(p + 1);
    if (!m_kernel.uuCheck(s))
        return false;
    char* o = m_bytes.reserve(45 + 4);
    m_kernel.uuPack(s, o);
    m_bytes.commit(o + 45);
    return true;
}

LineOutcome UuLineDecoder::line(const char* p, std::size_t n) {
    const std::size_t t = trimmedLength(p, n);
    if (t == 3 && std::memcmp(p, "end", 3) == 0)
        return Status::Finished;
    if (t == 0) {
        m_inFullRun = false;
        return std::nullopt;
    }
    if (n == 61 && p[0] == 'M' && fullLine(p)) {
        m_inFullRun = true;
        return std::nullopt;
    }
    const auto count = static_cast<std::size_t>((p[0] - 0x20) & 0x3F);
    for (std::size_t i = 0; i < n; ++i) {
        if (!isUuChar(p[i])) { // text between parts
            m_inFullRun = false;
            return std::nullopt;
        }
    }
    if (count == 0) { // the "`" line before "end"
        m_inFullRun = false;
        return std::nullopt;
    }
    // The encoder writes 4 characters per 3 bytes; trailing blanks may have
    // been stripped on the way, and some encoders add one check character.
    const std::size_t shortest = (count * 4 + 2) / 3;
    const std::size_t longest = (count + 2) / 3 * 4 + 1;
    if (n - 1 < shortest || n - 1 > longest) {
        // A full-length line ("M") of the wrong length in the middle of a run
        // of full lines is damage, not chatter.
        if (m_inFullRun && count == 45)
            return Status::Corrupt;
        m_inFullRun = false;
        return std::nullopt;
    }
    char* out = m_bytes.reserve(count + 3);
    char* o = out;
    const auto* s = reinterpret_cast<const unsigned char*>(p + 1);
    const std::size_t avail = n - 1;
    auto six = [&](std::size_t i) -> std::uint32_t { return i < avail ? (s[i] - 0x20u) & 0x3Fu : 0u; };
    std::size_t i = 0;
    std::size_t left = count;
    while (left >= 3) {
        const std::uint32_t v = six(i) << 18 | six(i + 1) << 12 | six(i + 2) << 6 | six(i + 3);
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>(v >> 8);
        o[2] = static_cast<char>(v);
        o += 3;
        i += 4;
        left -= 3;
    }
    if (left > 0) {
        const std::uint32_t v = six(i) << 18 | six(i + 1) << 12 | six(i + 2) << 6 | six(i + 3);
        *o++ = static_cast<char>(v >> 16);
        if (left > 1)
            *o++ = static_cast<char>(v >> 8);
    }
    m_bytes.commit(o);
    m_inFullRun = count == 45;
    return std::nullopt;
}

} // namespace Decode
