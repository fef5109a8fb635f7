#pragma once

// Small tests on the lines of an article's text, shared by the decoders.
namespace Decode {

// A character of the uuencode alphabet.
inline bool isUuChar(char c) {
    return c >= 0x20 && c <= 0x60;
}

} // namespace Decode
