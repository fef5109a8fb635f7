#include "pipeline/YencLineDecoder.h"

#include "pipeline/Crc32.h"
#include "pipeline/LineText.h"

#include <QByteArray>

namespace Decode {

namespace {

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

} // namespace

YencLineDecoder::YencLineDecoder(DecodedBytes& bytes, const KernelFunctions& kernel)
    : m_bytes(bytes)
    , m_kernel(kernel) {}

// "=ybegin [part=n total=m] line=128 size=N name=x". A multi-part file's
// "=ypart begin=b end=e" line follows on the next line.
LineOutcome YencLineDecoder::start(const char* p, std::size_t n) {
    std::uint64_t size = 0, part = 0;
    if (!yencNumber(p, n, "size=", size))
        return Status::Corrupt;
    const bool multiPart = yencNumber(p, n, "part=", part);
    if (m_multiPart && (!multiPart || size != m_total))
        return Status::BadSize; // a part of another file
    m_multiPart = multiPart;
    m_total = size;
    m_partDecoded = 0;
    m_bytes.restartCrc();
    if (multiPart) {
        m_state = State::PartHeader;
    } else {
        m_partBegin = 1;
        m_partEnd = size;
    }
    return std::nullopt;
}

LineOutcome YencLineDecoder::begin(const char* p, std::size_t n) {
    const LineOutcome started = start(p, n);
    if (!started && !m_multiPart)
        m_state = State::Data;
    return started;
}

LineOutcome YencLineDecoder::line(const char* p, std::size_t n) {
    if (m_state == State::Between)
        return startsWith(p, n, "=ybegin ") ? start(p, n) : std::nullopt;
    if (n >= 2 && p[0] == '=' && p[1] == 'y') {
        if (startsWith(p, n, "=yend")) {
            if (m_state == State::PartHeader)
                return Status::Corrupt;
            return endPart(p, n);
        }
        if (startsWith(p, n, "=ypart ")) {
            std::uint64_t begin = 0, end = 0;
            if (m_state != State::PartHeader || !yencNumber(p, n, "begin=", begin) ||
                !yencNumber(p, n, "end=", end) || begin == 0 || end < begin || end > m_total)
                return Status::Corrupt;
            const std::uint64_t expected = m_bytes.total() + 1;
            if (begin != expected)
                return begin > expected ? Status::Incomplete : Status::BadSize;
            m_partBegin = begin;
            m_partEnd = end;
            m_state = State::Data;
            return std::nullopt;
        }
        if (startsWith(p, n, "=ybegin ")) // the part before was cut short
            return Status::Incomplete;
    }
    if (m_state == State::PartHeader)
        return Status::Corrupt;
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
    char* out = m_bytes.reserve(n + 16); // the kernels store 16 bytes at a time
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
    m_bytes.commit(o);
    return std::nullopt;
}

// yEnc data over many whole lines at once, without cutting them out one by
// one: a block at a time with the kernel, the rest byte by byte. p is at a
// line start; the run stops before a line that starts with "=y" (a control
// line, for line()) and at the last whole line of the text. Returns where
// it stopped; p itself when it could take no whole line.
const char* YencLineDecoder::run(const char* p, const char* end) {
    constexpr std::size_t kSpan = 256 * 1024;
    const char* limit = end - p > std::ptrdiff_t(kSpan) ? p + kSpan : end;
    const auto* last = static_cast<const char*>(memrchr(p, '\n', static_cast<std::size_t>(limit - p)));
    if (!last)
        return p;
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const auto* stop = reinterpret_cast<const unsigned char*>(last + 1);
    char* out = m_bytes.reserve(static_cast<std::size_t>(stop - s) + 64); // the kernels store ahead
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
    m_bytes.commit(o);
    return reinterpret_cast<const char*>(s);
}

// "=yend size=N [part=n pcrc32=x] [crc32=y]".
LineOutcome YencLineDecoder::endPart(const char* p, std::size_t n) {
    const std::uint32_t partCrc = m_bytes.crc();
    const std::uint64_t expected = m_partEnd - m_partBegin + 1;
    std::uint64_t size = 0;
    if (m_partDecoded < expected)
        return Status::Incomplete;
    if (m_partDecoded > expected || (yencNumber(p, n, "size=", size) && size != expected))
        return Status::BadSize;
    std::uint64_t crc = 0;
    const bool partCrcGiven = yencNumber(p, n, m_multiPart ? "pcrc32=" : "crc32=", crc, 16);
    if (partCrcGiven && crc != partCrc)
        return Status::CrcError;
    m_fileCrc = m_partBegin == 1 ? partCrc : Crc32::combine(m_fileCrc, partCrc, m_partDecoded);
    if (m_bytes.total() < m_total) {
        m_state = State::Between;
        return std::nullopt;
    }
    if (m_multiPart && yencNumber(p, n, "crc32=", crc, 16) && crc != m_fileCrc)
        return Status::CrcError;
    return Status::Finished;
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
