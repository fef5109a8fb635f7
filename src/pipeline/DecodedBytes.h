#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace Decode {

enum class Status {
    Finished,   // a whole file was decoded
    NoData,     // no encoded data in the text
    Incomplete, // the text ends, or a part is missing, before the file is whole
    CrcError,   // a yEnc CRC32 does not match the decoded bytes
    BadSize,    // a yEnc size or part offset contradicts the data
    Corrupt,    // damaged encoded lines: a wrong line length inside a uuencode run, junk in Base64
};

// Where decoded bytes go. A sink that cannot take them throws.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, std::size_t size) = 0;
};

// What a line decoder says of a line: nothing while it wants more lines,
// Finished when the file is whole, or why it failed.
using LineOutcome = std::optional<Status>;

// The decoded bytes on their way to the sink, gathered in large spans, and
// for yEnc a running CRC32 of them, taken over the same large spans.
class DecodedBytes final {
public:
    explicit DecodedBytes(ByteSink& sink);

    // Room for n bytes after those decoded so far.
    char* reserve(std::size_t n) {
        if (m_used + n > m_capacity)
            makeRoom(n);
        return m_out.get() + m_used;
    }
    // The bytes up to end, in the room reserved, are decoded.
    void commit(const char* end) {
        const auto used = static_cast<std::size_t>(end - m_out.get());
        m_total += used - m_used;
        m_used = used;
    }
    void flush();
    std::uint64_t total() const { return m_total; }

    // Starts the CRC anew from the next byte on.
    void restartCrc();
    // The CRC of the bytes since restartCrc.
    std::uint32_t crc();

private:
    void makeRoom(std::size_t n);
    void updateCrc();

    ByteSink& m_sink;
    // Not cleared: only bytes decoded into it are read.
    std::unique_ptr<char[]> m_out;
    std::size_t m_capacity;
    std::size_t m_used = 0;
    std::uint64_t m_total = 0;
    bool m_takesCrc = false;
    std::uint32_t m_crc = 0;
    std::size_t m_crcFrom = 0; // start in m_out of the bytes not yet in m_crc
};

} // namespace Decode
