#pragma once

#include "pipeline/DecodedBytes.h"
#include "pipeline/simd/Kernel.h"

#include <QByteArray>
#include <QByteArrayView>

namespace Decode {

// yEnc 1.3: "=ybegin" / "=ypart" / "=yend" lines, one part or several joined
// one after another; sizes, part offsets and CRC32s are checked.
class YencLineDecoder final {
public:
    YencLineDecoder(DecodedBytes& bytes, const KernelFunctions& kernel);

    // The "=ybegin" line that starts the file.
    LineOutcome begin(const char* p, std::size_t n);
    // A line after it, without its line end.
    LineOutcome line(const char* p, std::size_t n);
    // Whether run() may take data lines now.
    bool inData() const { return m_state == State::Data; }
    const char* run(const char* p, const char* end);

private:
    enum class State { PartHeader, Data, Between };

    LineOutcome start(const char* p, std::size_t n);
    LineOutcome endPart(const char* p, std::size_t n);

    DecodedBytes& m_bytes;
    const KernelFunctions& m_kernel;
    State m_state = State::Data;
    bool m_multiPart = false;
    std::uint64_t m_total = 0;
    std::uint64_t m_partBegin = 0;
    std::uint64_t m_partEnd = 0;
    std::uint64_t m_partDecoded = 0;
    std::uint32_t m_fileCrc = 0;
};

// The file a yEnc text is of, as its first "=ybegin" line says: its name
// and its whole size, the same in every part of one file.
struct YencFile {
    QByteArray name;
    std::uint64_t size = 0;
    bool operator==(const YencFile&) const = default;
};
// None when no "=ybegin" line with a size begins a line of text.
std::optional<YencFile> yencFileOf(QByteArrayView text);

} // namespace Decode
