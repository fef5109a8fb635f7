#pragma once

#include "pipeline/DecodedBytes.h"
#include "pipeline/simd/Kernel.h"

namespace Decode {

// uuencode: after a "begin <mode> <name>" line, lines whose first character
// gives their length, up to an "end" line. Lines that do not fit (headers,
// signatures and chatter between the parts of a joined multi-part file) are
// passed over.
class UuLineDecoder final {
public:
    UuLineDecoder(DecodedBytes& bytes, const KernelFunctions& kernel);

    // "begin 644 name": the line that starts the data.
    static bool isBegin(const char* p, std::size_t n);
    // A line after the "begin" line, without its line end.
    LineOutcome line(const char* p, std::size_t n);

private:
    bool fullLine(const char* p);

    DecodedBytes& m_bytes;
    const KernelFunctions& m_kernel;
    bool m_inFullRun = false;
};

} // namespace Decode
