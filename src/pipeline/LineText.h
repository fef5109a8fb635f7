#pragma once

#include <cstddef>
#include <cstring>

// Small tests on the lines of an article's text, shared by the decoders.
namespace Decode {

inline bool startsWith(const char* p, std::size_t n, const char* prefix) {
    const std::size_t k = std::strlen(prefix);
    return n >= k && std::memcmp(p, prefix, k) == 0;
}

inline bool startsWithNoCase(const char* p, std::size_t n, const char* prefix) {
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

// The length of the line without its trailing blanks.
inline std::size_t trimmedLength(const char* p, std::size_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t'))
        --n;
    return n;
}

// A character of the uuencode alphabet.
inline bool isUuChar(char c) {
    return c >= 0x20 && c <= 0x60;
}

} // namespace Decode
