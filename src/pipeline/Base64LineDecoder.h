#pragma once

#include "pipeline/DecodedBytes.h"

namespace Decode {

// MIME Base64 (RFC 2045 section 6.8): a bare Base64 body, ended by a blank
// line or after its padding, or the body of a MIME part, ended by its
// boundary.
class Base64LineDecoder final {
public:
    explicit Base64LineDecoder(DecodedBytes& bytes);

    // A line that holds Base64 alone, padding at most at its end.
    static bool isLine(const char* p, std::size_t n);
    // The lines to come are a MIME part's body.
    void startMimeBody() { m_mimeBody = true; }
    // A line of the body or its end, without its line end.
    LineOutcome line(const char* p, std::size_t n);
    // The text ends.
    Status finish();

private:
    Status endBlock();

    DecodedBytes& m_bytes;
    // The quantum in progress
    std::uint32_t m_quad = 0;
    int m_quadCount = 0;
    bool m_padded = false;
    bool m_mimeBody = false;
};

} // namespace Decode
