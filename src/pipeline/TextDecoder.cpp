#include "pipeline/TextDecoder.h"

#include "pipeline/Crc32.h"
#include "pipeline/LineText.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Decode {

namespace {

constexpr std::size_t kOutCapacity = 1 << 20;

bool startsWith(const char* p, std::size_t n, const char* prefix) {
    const std::size_t k = std::strlen(prefix);
    return n >= k && std::memcmp(p, prefix, k) == 0;
}

bool startsWithNoCase(const char* p, std::size_t n, const char* prefix) {
    const std::size_t k = std::strlen(prefix);
    if (n < k)
        return false;
    for (std::size_t i = 0; i < k; ++i) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::size_t trimmedLength(const char* p, std::size_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t'))
        --n;
    return n;
}

// The value of "key=" in a yEnc control line, as a number; false when absent.
// name= is always last on its line and is never looked up here.
bool yencNumber(const char* p, std::size_t n, const char* key, std::uint64_t& value, int base = 10) {
    const std::size_t k = std::strlen(key);
    for (std::size_t i = 0; i + k <= n; ++i) {
        if ((i == 0 || p[i - 1] == ' ') && std::memcmp(p + i, key, k) == 0) {
            std::size_t j = i + k;
            std::uint64_t v = 0;
            std::size_t digits = 0;
            for (; j < n; ++j, ++digits) {
                const char c = p[j];
                int d;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (base == 16 && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (base == 16 && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else
                    break;
                v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
            }
            if (digits == 0 || digits > 19)
                return false;
            value = v;
            return true;
        }
    }
    return false;
}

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

bool isBase64Line(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && kBase64[static_cast<unsigned char>(p[i])] < 64)
        ++i;
    const std::size_t data = i;
    while (i < n && p[i] == '=' && i - data < 2)
        ++i;
    return i == n && data > 0;
}

// "begin 644 name": the mode is three or four octal digits.
bool isUuBegin(const char* p, std::size_t n) {
    if (!startsWith(p, n, "begin "))
        return false;
    std::size_t i = 6, digits = 0;
    while (i < n && p[i] >= '0' && p[i] <= '7') {
        ++i;
        ++digits;
    }
    return digits >= 3 && digits <= 4 && i + 1 < n && p[i] == ' ';
}

} // namespace

TextDecoder::TextDecoder(ByteSink& sink, bool base64Hint, Kernel kernel)
    : m_sink(sink)
    , m_base64Hint(base64Hint)
    , m_kernel(kernelFunctions(kernel))
    , m_out(kOutCapacity) {}

void TextDecoder::feed(const char* data, std::size_t size) {
    if (m_mode == Mode::Done || m_mode == Mode::Failed)
        return;
    const char* p = data;
    const char* end = data + size;
    if (!m_carry.isEmpty()) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size));
        if (!nl) {
            m_carry.append(p, size);
            return;
        }
        m_carry.append(p, nl - p);
        p = nl + 1;
        QByteArray whole;
        whole.swap(m_carry);
        line(whole.constData(), static_cast<std::size_t>(whole.size()));
    }
    while (p < end && m_mode != Mode::Done && m_mode != Mode::Failed) {
        if (m_mode == Mode::YencData) {
            const char* next = yencRun(p, end);
            if (next != p) {
                p = next;
                continue;
            }
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!nl) {
            m_carry.append(p, end - p);
            return;
        }
        line(p, static_cast<std::size_t>(nl - p));
        p = nl + 1;
    }
}

Status TextDecoder::finish() {
    if (!m_carry.isEmpty()) {
        QByteArray last;
        last.swap(m_carry);
        line(last.constData(), static_cast<std::size_t>(last.size()));
    }
    switch (m_mode) {
    case Mode::Searching:
        return Status::NoData;
    case Mode::UuData:
    case Mode::YencPartHeader:
    case Mode::YencData:
    case Mode::YencBetween:
        return Status::Incomplete;
    case Mode::Base64Data:
        if (m_mimeBody)
            return Status::Incomplete;
        if (!endBase64Block())
            return m_failure;
        break;
    case Mode::Failed:
        return m_failure;
    case Mode::Done:
        break;
    }
    flush();
    return Status::Finished;
}

void TextDecoder::fail(Status status) {
    m_failure = status;
    m_mode = Mode::Failed;
}

char* TextDecoder::reserve(std::size_t n) {
    if (m_outUsed + n > m_out.size()) {
        flush();
        if (n > m_out.size())
            m_out.resize(n);
    }
    return m_out.data() + m_outUsed;
}

void TextDecoder::commit(const char* end) {
    const auto used = static_cast<std::size_t>(end - m_out.data());
    m_decodedTotal += used - m_outUsed;
    m_outUsed = used;
}

// The CRC of a yEnc part is taken over the decoded bytes in large spans, just
// before they leave the buffer and at the end of the part.
void TextDecoder::updatePartCrc() {
    if (m_format == Format::Yenc && m_outUsed > m_crcFrom)
        m_partCrc = Crc32::update(m_partCrc, m_out.data() + m_crcFrom, m_outUsed - m_crcFrom);
    m_crcFrom = m_outUsed;
}

void TextDecoder::flush() {
    updatePartCrc();
    if (m_outUsed == 0)
        return;
    m_sink.write(m_out.data(), m_outUsed);
    m_outUsed = 0;
    m_crcFrom = 0;
}

void TextDecoder::line(const char* p, std::size_t n) {
    if (n > 0 && p[n - 1] == '\r')
        --n;
    switch (m_mode) {
    case Mode::Searching:
        searchLine(p, n);
        break;
    case Mode::UuData:
        uuLine(p, n);
        break;
    case Mode::Base64Data:
        base64Line(p, n);
        break;
    case Mode::YencPartHeader:
    case Mode::YencData:
        yencLine(p, n);
        break;
    case Mode::YencBetween:
        yencBetweenLine(p, n);
        break;
    case Mode::Done:
    case Mode::Failed:
        break;
    }
}

void TextDecoder::searchLine(const char* p, std::size_t n) {
    if (startsWith(p, n, "=ybegin ")) {
        m_format = Format::Yenc;
        if (startYenc(p, n) && !m_yencMultiPart)
            m_mode = Mode::YencData;
        return;
    }
    if (isUuBegin(p, n)) {
        m_format = Format::Uuencode;
        m_mode = Mode::UuData;
        return;
    }
    // MIME part headers (RFC 2045 section 6): remember what the part says;
    // its body starts after the blank line that ends them.
    if (startsWithNoCase(p, n, "content-transfer-encoding:")) {
        const char* v = p + 26;
        std::size_t k = n - 26;
        while (k > 0 && (*v == ' ' || *v == '\t')) {
            ++v;
            --k;
        }
        m_partSaysBase64 = trimmedLength(v, k) == 6 && startsWithNoCase(v, 6, "base64");
        return;
    }
    if (startsWithNoCase(p, n, "content-type:")) {
        const char* v = p + 13;
        std::size_t k = n - 13;
        while (k > 0 && (*v == ' ' || *v == '\t')) {
            ++v;
            --k;
        }
        m_partIsText = startsWithNoCase(v, k, "text/");
        return;
    }
    const std::size_t t = trimmedLength(p, n);
    if (t == 0) {
        if (m_partSaysBase64 && !m_partIsText) {
            m_format = Format::Base64;
            m_mode = Mode::Base64Data;
            m_mimeBody = true;
        } else if (m_partIsText) {
            m_inTextBody = true;
        }
        m_partSaysBase64 = m_partIsText = false;
        return;
    }
    if (startsWith(p, n, "--")) { // a MIME boundary starts the next part's headers
        m_partSaysBase64 = m_partIsText = m_inTextBody = false;
        return;
    }
    const std::size_t shortest = m_base64Hint ? 4 : 16;
    if (t >= shortest && t % 4 == 0 && isBase64Line(p, t) && !m_partIsText && !m_inTextBody) {
        m_format = Format::Base64;
        m_mode = Mode::Base64Data;
        base64Line(p, n);
    }
}

// --- uuencode ------------------------------------------------------------

// The common line: "M" and 60 characters for 45 bytes. False, with nothing
// written, when a character is outside the alphabet.
bool TextDecoder::uuFullLine(const char* p) {
    const auto* s = reinterpret_cast<const unsigned char*>(p + 1);
    if (!m_kernel.uuCheck(s))
        return false;
    char* o = reserve(45 + 4);
    m_kernel.uuPack(s, o);
    commit(o + 45);
    return true;
}

void TextDecoder::uuLine(const char* p, std::size_t n) {
    const std::size_t t = trimmedLength(p, n);
    if (t == 3 && std::memcmp(p, "end", 3) == 0) {
        m_mode = Mode::Done;
        return;
    }
    if (t == 0) {
        m_uuInFullRun = false;
        return;
    }
    if (n == 61 && p[0] == 'M' && uuFullLine(p)) {
        m_uuInFullRun = true;
        return;
    }
    const auto count = static_cast<std::size_t>((p[0] - 0x20) & 0x3F);
    for (std::size_t i = 0; i < n; ++i) {
        if (!isUuChar(p[i])) { // text between parts
            m_uuInFullRun = false;
            return;
        }
    }
    if (count == 0) { // the "`" line before "end"
        m_uuInFullRun = false;
        return;
    }
    // The encoder writes 4 characters per 3 bytes; trailing blanks may have
    // been stripped on the way, and some encoders add one check character.
    const std::size_t shortest = (count * 4 + 2) / 3;
    const std::size_t longest = (count + 2) / 3 * 4 + 1;
    if (n - 1 < shortest || n - 1 > longest) {
        // A full-length line ("M") of the wrong length in the middle of a run
        // of full lines is damage, not chatter.
        if (m_uuInFullRun && count == 45) {
            fail(Status::Corrupt);
            return;
        }
        m_uuInFullRun = false;
        return;
    }
    char* out = reserve(count + 3);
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
    commit(o);
    m_uuInFullRun = count == 45;
}

// --- Base64 --------------------------------------------------------------

void TextDecoder::base64Line(const char* p, std::size_t n) {
    n = trimmedLength(p, n);
    if (startsWith(p, n, "--")) { // the boundary after a MIME part
        endBase64Block();
        return;
    }
    // A bare body ends at a blank line or after its padding; the body of a
    // MIME part ends only at its boundary, so a part cut short is incomplete.
    if (n == 0) {
        if (!m_mimeBody && (m_decodedTotal > 0 || m_quadCount > 0))
            endBase64Block();
        return;
    }
    if (m_padded) {
        if (!m_mimeBody)
            endBase64Block();
        return;
    }
    char* out = reserve(n);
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
            commit(o);
            fail(Status::Corrupt);
            return;
        }
        if (v == 0x40) { // "=": 2 or 3 characters of the last quantum came
            if (m_quadCount < 2) {
                commit(o);
                fail(Status::Corrupt);
                return;
            }
            m_padded = true;
            continue;
        }
        if (m_padded) {
            commit(o);
            fail(Status::Corrupt);
            return;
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
    commit(o);
}

// Ends the Base64 body; an unpadded last quantum of 2 or 3 characters still counts.
bool TextDecoder::endBase64Block() {
    if (m_quadCount == 1) {
        fail(Status::Corrupt);
        return false;
    }
    if (m_quadCount > 1) {
        char* o = reserve(2);
        m_quad <<= 6 * (4 - m_quadCount);
        *o++ = static_cast<char>(m_quad >> 16);
        if (m_quadCount == 3)
            *o++ = static_cast<char>(m_quad >> 8);
        commit(o);
        m_quadCount = 0;
    }
    if (m_decodedTotal == 0) {
        fail(Status::NoData);
        return false;
    }
    m_mode = Mode::Done;
    return true;
}

// --- yEnc ----------------------------------------------------------------

// "=ybegin [part=n total=m] line=128 size=N name=x". A multi-part file's
// "=ypart begin=b end=e" line follows on the next line.
bool TextDecoder::startYenc(const char* p, std::size_t n) {
    std::uint64_t size = 0, part = 0;
    if (!yencNumber(p, n, "size=", size)) {
        fail(Status::Corrupt);
        return false;
    }
    const bool multiPart = yencNumber(p, n, "part=", part);
    if (m_yencMultiPart && (!multiPart || size != m_yencTotal)) {
        fail(Status::BadSize); // a part of another file
        return false;
    }
    m_yencMultiPart = multiPart;
    m_yencTotal = size;
    m_partDecoded = 0;
    updatePartCrc();
    m_partCrc = 0;
    if (multiPart) {
        m_mode = Mode::YencPartHeader;
    } else {
        m_partBegin = 1;
        m_partEnd = size;
    }
    return true;
}

void TextDecoder::yencBetweenLine(const char* p, std::size_t n) {
    if (startsWith(p, n, "=ybegin "))
        startYenc(p, n);
}

void TextDecoder::yencLine(const char* p, std::size_t n) {
    if (n >= 2 && p[0] == '=' && p[1] == 'y') {
        if (startsWith(p, n, "=yend")) {
            if (m_mode == Mode::YencPartHeader)
                fail(Status::Corrupt);
            else
                endYencPart(p, n);
            return;
        }
        if (startsWith(p, n, "=ypart ")) {
            std::uint64_t begin = 0, end = 0;
            if (m_mode != Mode::YencPartHeader || !yencNumber(p, n, "begin=", begin) ||
                !yencNumber(p, n, "end=", end) || begin == 0 || end < begin || end > m_yencTotal) {
                fail(Status::Corrupt);
                return;
            }
            const std::uint64_t expected = m_decodedTotal + 1;
            if (begin != expected) {
                fail(begin > expected ? Status::Incomplete : Status::BadSize);
                return;
            }
            m_partBegin = begin;
            m_partEnd = end;
            m_mode = Mode::YencData;
            return;
        }
        if (startsWith(p, n, "=ybegin ")) { // the part before was cut short
            fail(Status::Incomplete);
            return;
        }
    }
    if (m_mode == Mode::YencPartHeader) {
        fail(Status::Corrupt);
        return;
    }
    // A CR is never data (an encoder escapes it) and an escape before a CR
    // carries no byte, as in yencRun: a line reads the same whether it came
    // in one piece or was cut across two.
    QByteArray withoutCr;
    if (std::memchr(p, '\r', n)) {
        withoutCr.reserve(static_cast<qsizetype>(n));
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] == '\r' || (p[i] == '=' && i + 1 < n && p[i + 1] == '\r'))
                continue;
            withoutCr.append(p[i]);
            if (p[i] == '=' && i + 1 < n)
                withoutCr.append(p[++i]);
        }
        p = withoutCr.constData();
        n = static_cast<std::size_t>(withoutCr.size());
    }
    char* out = reserve(n + 16); // the kernels store 16 bytes at a time
    char* o = out;
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    std::size_t i = m_kernel.yencLine(s, n, o);
    for (; i < n; ++i) {
        unsigned char c = s[i];
        if (c == '=') {
            if (++i == n)
                break;
            c = static_cast<unsigned char>(s[i] - 64);
        }
        *o++ = static_cast<char>(c - 42);
    }
    m_partDecoded += static_cast<std::size_t>(o - out);
    commit(o);
}

// yEnc data over many whole lines at once, without cutting them out one by
// one: a block at a time with the kernel, the rest byte by byte. p is at a
// line start; the run stops before a line that starts with "=y" (a control
// line, for yencLine) and at the last whole line of the text. Returns where
// it stopped; p itself when it could take no whole line.
const char* TextDecoder::yencRun(const char* p, const char* end) {
    constexpr std::size_t kSpan = 256 * 1024;
    const char* limit = end - p > std::ptrdiff_t(kSpan) ? p + kSpan : end;
    const auto* last = static_cast<const char*>(memrchr(p, '\n', static_cast<std::size_t>(limit - p)));
    if (!last)
        return p;
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const auto* stop = reinterpret_cast<const unsigned char*>(last + 1);
    char* out = reserve(static_cast<std::size_t>(stop - s) + 64); // the kernels store ahead
    char* o = out;
    bool lineStart = true;
    while (s < stop) {
        if (lineStart) {
            if (s[0] == '=' && s + 1 < stop && s[1] == 'y')
                break;
            lineStart = false;
        }
        m_kernel.yencRun(s, stop, o);
        if (s == stop)
            break;
        const unsigned char c = *s;
        if (c == '\n') {
            ++s;
            lineStart = true;
        } else if (c == '\r') {
            ++s;
        } else if (c == '=') {
            // An escape cut off at the line end carries no byte.
            if (s[1] != '\n' && s[1] != '\r') {
                *o++ = static_cast<char>(s[1] - 64 - 42);
                s += 2;
            } else {
                ++s;
            }
        } else {
            *o++ = static_cast<char>(c - 42);
            ++s;
        }
    }
    m_partDecoded += static_cast<std::size_t>(o - out);
    commit(o);
    return reinterpret_cast<const char*>(s);
}

// "=yend size=N [part=n pcrc32=x] [crc32=y]".
void TextDecoder::endYencPart(const char* p, std::size_t n) {
    updatePartCrc();
    const std::uint64_t expected = m_partEnd - m_partBegin + 1;
    std::uint64_t size = 0;
    if (m_partDecoded < expected) {
        fail(Status::Incomplete);
        return;
    }
    if (m_partDecoded > expected || (yencNumber(p, n, "size=", size) && size != expected)) {
        fail(Status::BadSize);
        return;
    }
    std::uint64_t crc = 0;
    const bool partCrcGiven = yencNumber(p, n, m_yencMultiPart ? "pcrc32=" : "crc32=", crc, 16);
    if (partCrcGiven && crc != m_partCrc) {
        fail(Status::CrcError);
        return;
    }
    m_fileCrc = m_partBegin == 1 ? m_partCrc : Crc32::combine(m_fileCrc, m_partCrc, m_partDecoded);
    if (m_decodedTotal < m_yencTotal) {
        m_mode = Mode::YencBetween;
        return;
    }
    if (m_yencMultiPart && yencNumber(p, n, "crc32=", crc, 16) && crc != m_fileCrc) {
        fail(Status::CrcError);
        return;
    }
    m_mode = Mode::Done;
}

std::optional<YencFile> yencFileOf(QByteArrayView text) {
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(at, end - at);
        at = end + 1;
        const char* p = line.data();
        const std::size_t n =
            trimmedLength(p, std::size_t(line.endsWith('\r') ? line.size() - 1 : line.size()));
        if (!startsWith(p, n, "=ybegin "))
            continue;
        YencFile file;
        if (!yencNumber(p, n, "size=", file.size))
            return std::nullopt;
        // name= is the rest of the line (yEnc 1.3).
        if (const qsizetype name = line.first(qsizetype(n)).indexOf(" name="); name >= 0)
            file.name = line.first(qsizetype(n)).sliced(name + 6).toByteArray();
        return file;
    }
    return std::nullopt;
}

} // namespace Decode
