// The inflating half of the news connection's DEFLATE layer on any bytes,
// fed in pieces as the socket delivers them: no call gives more text than
// asked for, a broken stream gives nothing more; and any text deflated a
// command at a time inflates back to itself, whatever the pieces.

#include "FuzzSupport.h"

#include "engine/NewsCompression.h"

namespace {

// Inflates every piece as the transport does: a piece added once the last
// one is used up, then taken out at most maxOut bytes at a time. Stops at
// limit bytes of text (a stream that inflates without end).
QByteArray inflateAll(const QByteArrayList& pieces, qsizetype maxOut, qsizetype limit, bool& broken) {
    NewsInflater inflater;
    QByteArray out;
    for (const QByteArray& piece : pieces) {
        inflater.add(piece);
        while (inflater.pending() && out.size() < limit) {
            const qsizetype had = out.size();
            const bool ok = inflater.inflate(out, maxOut);
            FUZZ_CHECK(out.size() - had <= maxOut);
            if (!ok) {
                FUZZ_CHECK(out.size() == had || inflater.broken());
                break;
            }
        }
        if (inflater.broken()) {
            const qsizetype had = out.size();
            FUZZ_CHECK(!inflater.pending());
            FUZZ_CHECK(!inflater.inflate(out, maxOut));
            FUZZ_CHECK(out.size() == had);
            break;
        }
    }
    broken = inflater.broken();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const qsizetype maxOut = 1 + qsizetype(input.take()) * (1 + input.take());
    const std::uint8_t seed = input.take();
    const QByteArray bytes = input.rest();

    bool broken = false;
    inflateAll(piecesOf(bytes, seed), maxOut, 1 << 20, broken);

    // The same bytes as text, deflated in pieces (a command at a time),
    // inflated in other pieces.
    NewsDeflater deflater;
    QByteArray compressed;
    for (const QByteArray& piece : piecesOf(bytes, seed ^ 0x5a))
        compressed += deflater.deflate(piece);
    const QByteArray text = inflateAll(piecesOf(compressed, seed), maxOut, bytes.size() + 1, broken);
    FUZZ_CHECK(!broken);
    FUZZ_CHECK(text == bytes);
    return 0;
}
