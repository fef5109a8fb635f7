#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "pipeline/Base64LineDecoder.h"
#include "pipeline/DecodedBytes.h"
#include "pipeline/UuLineDecoder.h"
#include "pipeline/YencLineDecoder.h"
#include "pipeline/simd/Kernel.h"

#include <cstdint>
#include <optional>
#include <vector>

// The inner decoder: finds the encoded lines in article text and turns them
// into bytes, streaming. It recognises three encodings on its own, and hands
// the lines of each to its line decoder:
//
//  - uuencode (UuLineDecoder): a "begin <mode> <name>" line starts it.
//  - MIME Base64 (Base64LineDecoder): a bare Base64 body, or a MIME part
//    whose own headers say "Content-Transfer-Encoding: base64".
//  - yEnc 1.3 (YencLineDecoder): an "=ybegin" line starts it.
//
// The first encoded file found is decoded; text after it is ignored.
namespace Decode {

enum class Format { None, Uuencode, Base64, Yenc };

class TextDecoder final {
public:
    // base64Hint lowers the shortest line taken as the start of a bare Base64 body.
    // kernel is one of availableKernels().
    TextDecoder(ByteSink& sink, bool base64Hint, Kernel kernel = defaultKernel());

    // Takes the next piece of text, cut anywhere.
    void feed(const char* data, std::size_t size);
    // Ends the text: flushes the decoded bytes and gives the outcome.
    Status finish();

    Format format() const { return m_format; }
    std::uint64_t decodedBytes() const { return m_bytes.total(); }

private:
    enum class Mode { Searching, Uu, Base64, Yenc, Done, Failed };

    void line(const char* p, std::size_t n);
    void searchLine(const char* p, std::size_t n);
    void settle(LineOutcome outcome);

    bool m_base64Hint;
    Mode m_mode = Mode::Searching;
    Format m_format = Format::None;
    Status m_failure = Status::Finished;

    QByteArray m_carry; // an unfinished line from the previous feed
    DecodedBytes m_bytes;
    UuLineDecoder m_uu;
    Base64LineDecoder m_base64;
    YencLineDecoder m_yenc;

    // MIME part headers seen while searching
    bool m_partSaysBase64 = false;
    bool m_partIsText = false;
    bool m_inTextBody = false; // the body of a text part: its Base64 is no file
};

} // namespace Decode
