// The streaming decoder (uuencode, MIME Base64, yEnc) on any text, fed whole
// and cut into pieces, with the plain code and with every vector kernel the
// processor has: all must give the same outcome and the same bytes, and a
// finished file holds exactly the bytes counted.

#include "FuzzSupport.h"

#include "pipeline/TextDecoder.h"

namespace {

class KeptBytes final : public Decode::ByteSink {
public:
    void write(const char* data, std::size_t size) override {
        bytes.append(data, static_cast<qsizetype>(size));
    }
    QByteArray bytes;
};

struct Outcome {
    Decode::Status status;
    Decode::Format format;
    QByteArray bytes;
    std::uint64_t counted;
    bool operator==(const Outcome&) const = default;
};

Outcome decode(const QByteArrayList& pieces, bool base64Hint, Decode::Kernel kernel) {
    KeptBytes sink;
    Decode::TextDecoder decoder(sink, base64Hint, kernel);
    for (const QByteArray& piece : pieces)
        decoder.feed(piece.constData(), static_cast<std::size_t>(piece.size()));
    const Decode::Status status = decoder.finish();
    return {status, decoder.format(), sink.bytes, decoder.decodedBytes()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const std::uint8_t steer = input.take();
    const bool base64Hint = steer & 1;
    const QByteArray text = input.rest();

    const QByteArrayList pieces = piecesOf(text, steer >> 1);
    const Outcome whole = decode({text}, base64Hint, Decode::Kernel::Scalar);
    FUZZ_CHECK(decode(pieces, base64Hint, Decode::Kernel::Scalar) == whole);
    for (Decode::Kernel kernel : Decode::availableKernels()) {
        if (kernel == Decode::Kernel::Scalar)
            continue;
        FUZZ_CHECK(decode({text}, base64Hint, kernel) == whole);
        FUZZ_CHECK(decode(pieces, base64Hint, kernel) == whole);
    }
    if (whole.status == Decode::Status::Finished) {
        FUZZ_CHECK(whole.format != Decode::Format::None);
        FUZZ_CHECK(whole.counted == static_cast<std::uint64_t>(whole.bytes.size()));
    }
    if (whole.status == Decode::Status::NoData)
        FUZZ_CHECK(whole.bytes.isEmpty());
    return 0;
}
