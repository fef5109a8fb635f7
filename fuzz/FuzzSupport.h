#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A property that does not hold is a finding: say which, and abort so that
// libFuzzer keeps the input that broke it.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);           \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// The fuzzer's bytes: the first few steer the harness, the rest is the text
// under test.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size) {}
    // The next steering byte (0 once the input is used up).
    std::uint8_t take() { return m_at < m_size ? m_data[m_at++] : 0; }
    QByteArray rest() const {
        return QByteArray(reinterpret_cast<const char*>(m_data + m_at),
                          static_cast<qsizetype>(m_size - m_at));
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Cuts text into pieces whose sizes follow from seed, as a socket or a file
// read might deliver it: one byte, a few, a few hundred.
inline QByteArrayList piecesOf(const QByteArray& text, std::uint8_t seed) {
    QByteArrayList pieces;
    std::uint32_t state = seed * 2654435761u + 1;
    for (qsizetype at = 0; at < text.size();) {
        state = state * 1103515245u + 12345u;
        const qsizetype size = 1 + static_cast<qsizetype>((state >> 16) % (seed % 2 ? 7u : 300u));
        pieces.append(text.mid(at, size));
        at += size;
    }
    return pieces;
}
