#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "pipeline/simd/Kernel.h"

#include <cstdint>
#include <optional>
#include <vector>

// The inner decoder: finds the encoded lines in article text and turns them
// into bytes, streaming. It recognises three encodings on its own:
//
//  - uuencode: a "begin <mode> <name>" line, then lines whose first character
//    gives their length, up to an "end" line. Lines that do not fit (headers,
//    signatures and chatter between the parts of a joined multi-part file)
//    are passed over.
//  - MIME Base64 (RFC 2045 section 6.8): a bare Base64 body, or a MIME part
//    whose own headers say "Content-Transfer-Encoding: base64".
//  - yEnc 1.3: "=ybegin" / "=ypart" / "=yend" lines, one part or several
//    joined one after another; sizes, part offsets and CRC32s are checked.
//
// The first encoded file found is decoded; text after it is ignored.
namespace Decode {

enum class Format { None, Uuencode, Base64, Yenc };

enum class Status {
    Finished,   // a whole file was decoded
    NoData,     // no encoded data in the text
    Incomplete, // the text ends, or a part is missing, before the file is whole
    CrcError,   // a yEnc CRC32 does not match the decoded bytes
    BadSize,    // a yEnc size or part offset contradicts the data
    Corrupt,    // damaged encoded lines: a wrong line length inside a uuencode run, junk in Base64
};

// Where decoded bytes go. A sink that cannot take them throws.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, std::size_t size) = 0;
};

class TextDecoder final {
public:
    // base64Hint lowers the shortest line taken as the start of a bare Base64 body.
    // kernel is one of availableKernels().
    TextDecoder(ByteSink& sink, bool base64Hint, Kernel kernel = fastestKernel());

    // Takes the next piece of text, cut anywhere.
    void feed(const char* data, std::size_t size);
    // Ends the text: flushes the decoded bytes and gives the outcome.
    Status finish();

    Format format() const { return m_format; }
    std::uint64_t decodedBytes() const { return m_decodedTotal; }

private:
    enum class Mode { Searching, UuData, Base64Data, YencPartHeader, YencData, YencBetween, Done, Failed };

    void line(const char* p, std::size_t n);
    void searchLine(const char* p, std::size_t n);
    void uuLine(const char* p, std::size_t n);
    bool uuFullLine(const char* p);
    void base64Line(const char* p, std::size_t n);
    void yencLine(const char* p, std::size_t n);
    const char* yencRun(const char* p, const char* end);
    void yencBetweenLine(const char* p, std::size_t n);

    bool startYenc(const char* p, std::size_t n);
    void endYencPart(const char* p, std::size_t n);
    bool endBase64Block();
    void fail(Status status);

    char* reserve(std::size_t n);
    void commit(const char* end);
    void flush();
    void updatePartCrc();

    ByteSink& m_sink;
    bool m_base64Hint;
    const KernelFunctions& m_kernel;
    Mode m_mode = Mode::Searching;
    Format m_format = Format::None;
    Status m_failure = Status::Finished;

    QByteArray m_carry; // an unfinished line from the previous feed
    std::vector<char> m_out;
    std::size_t m_outUsed = 0;
    std::uint64_t m_decodedTotal = 0;

    // uuencode
    bool m_uuInFullRun = false;
    // MIME part headers seen while searching
    bool m_partSaysBase64 = false;
    bool m_partIsText = false;
    bool m_inTextBody = false; // the body of a text part: its Base64 is no file
    // Base64 quantum in progress
    std::uint32_t m_quad = 0;
    int m_quadCount = 0;
    bool m_padded = false;
    bool m_mimeBody = false; // the Base64 is a MIME part's body, closed by a boundary
    // yEnc
    bool m_yencMultiPart = false;
    std::uint64_t m_yencTotal = 0;
    std::uint64_t m_partBegin = 0;
    std::uint64_t m_partEnd = 0;
    std::uint64_t m_partDecoded = 0;
    std::uint32_t m_partCrc = 0;
    std::uint32_t m_fileCrc = 0;
    std::size_t m_crcFrom = 0; // start in m_out of the decoded bytes not yet in m_partCrc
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
