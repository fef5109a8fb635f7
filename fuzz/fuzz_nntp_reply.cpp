// The NNTP reply parser on any bytes, whole and cut into pieces: both ways
// must read the same reply, and no line handed on may hold a line end.

#include "FuzzSupport.h"

#include "engine/NntpReply.h"

#include <vector>

namespace {

struct Reading {
    NntpReplyParser::Status status = NntpReplyParser::Status::Incomplete;
    int code = 0;
    QByteArray text;
    std::vector<QByteArray> lines;
    qsizetype used = 0; // bytes of the input the reply took

    bool operator==(const Reading&) const = default;
};

// Feeds the pieces as NewsClient does: appended to one buffer, what was used
// taken off the front.
Reading read(const QByteArrayList& pieces, int blockCode) {
    Reading reading;
    NntpReplyParser parser;
    parser.start(blockCode);
    QByteArray buffer;
    for (const QByteArray& piece : pieces) {
        buffer += piece;
        qsizetype offset = 0;
        reading.status = parser.feed(buffer, offset, [&](QByteArrayView line) {
            FUZZ_CHECK(!line.contains('\n'));
            reading.lines.emplace_back(line.toByteArray());
        });
        FUZZ_CHECK(offset >= 0 && offset <= buffer.size());
        reading.used += offset;
        buffer.remove(0, offset);
        if (reading.status != NntpReplyParser::Status::Incomplete)
            break;
    }
    reading.code = parser.code();
    reading.text = parser.text();
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    static const int kBlockCodes[] = {0, 211, 220, 221, 224};
    const int blockCode = kBlockCodes[input.take() % 5];
    const std::uint8_t seed = input.take();
    const QByteArray text = input.rest();

    const Reading whole = read({text}, blockCode);
    const Reading pieces = read(piecesOf(text, seed), blockCode);
    FUZZ_CHECK(whole == pieces);
    if (whole.status == NntpReplyParser::Status::Complete) {
        FUZZ_CHECK(whole.code >= 0 && whole.code <= 999);
        FUZZ_CHECK(!whole.text.contains('\n'));
        FUZZ_CHECK(whole.used <= text.size());
    }
    if (blockCode == 0)
        FUZZ_CHECK(whole.lines.empty());
    return 0;
}
