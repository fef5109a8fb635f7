#include "pipeline/MailDecoder.h"

#include "core/AppError.h"
#include "pipeline/FileWrite.h"

#include <QFile>

namespace {

// Read a chunk at a time into one buffer, rather than mapped: with the
// decode threads and the window's thread running side by side, unmapping a
// window stops every CPU the program runs on, and a mapped window counts in
// the program's memory while it is mapped.
constexpr qint64 kReadChunk = 512 << 10;

// Writes straight through to the file, so that a full disk shows at the
// write that meets it.
class SaveFileSink final : public Decode::ByteSink {
public:
    explicit SaveFileSink(FileWrite::ScratchFile& file)
        : m_file(file) {}
    void write(const char* data, std::size_t size) override { m_file.write(data, static_cast<qint64>(size)); }

private:
    FileWrite::ScratchFile& m_file;
};

AppError statusError(Decode::Status status) {
    switch (status) {
    case Decode::Status::NoData:
        return AppError(DecoderError::NoData, QStringLiteral("No encoded data found"));
    case Decode::Status::Incomplete:
        return AppError(DecoderError::Incomplete, QStringLiteral("The encoded data is incomplete"));
    case Decode::Status::CrcError:
        return AppError(DecoderError::CrcError, QStringLiteral("CRC error in the decoded data"));
    case Decode::Status::BadSize:
        return AppError(DecoderError::BadSize,
                        QStringLiteral("The decoded size does not match the encoded size"));
    case Decode::Status::Corrupt:
        return AppError(DecoderError::Corrupt, QStringLiteral("Damaged encoded data"));
    case Decode::Status::Finished:
        break;
    }
    return AppError(DecoderError::Corrupt, QStringLiteral("Unexpected decoder status"));
}

void feedByReading(QFile& source, Decode::TextDecoder& decoder) {
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = source.read(chunk.data(), kReadChunk);
        if (got < 0)
            throw AppError(ErrorNumber::PathFileAccess,
                           QStringLiteral("Cannot read %1: %2").arg(source.fileName(), source.errorString()));
        if (got == 0)
            return;
        decoder.feed(chunk.constData(), static_cast<std::size_t>(got));
    }
}

} // namespace

void MailDecoder::decode() {
    m_lastFormat = Decode::Format::None;

    FileWrite::ScratchFile out(AttachmentPath, DecoderError::DirectoryMissing, DecoderError::DiskFull);

    QFile source(MessageFile);
    if (DecodeSource == Source::MessageFile && !source.open(QIODevice::ReadOnly)) {
        if (!source.exists())
            throw AppError(ErrorNumber::FileNotFound, QStringLiteral("File not found: %1").arg(MessageFile));
        throw AppError(ErrorNumber::PathFileAccess,
                       QStringLiteral("Cannot open %1: %2").arg(MessageFile, source.errorString()));
    }

    SaveFileSink sink(out);
    Decode::TextDecoder decoder(sink, Encoding == QLatin1String("base64"));

    if (DecodeSource == Source::MessageText) {
        decoder.feed(MessageText.constData(), static_cast<std::size_t>(MessageText.size()));
    } else {
        feedByReading(source, decoder); // a full disk throws here
    }
    const Decode::Status status = decoder.finish();
    m_lastFormat = decoder.format();
    if (status != Decode::Status::Finished)
        throw statusError(status); // the file is discarded unnamed
    out.commitDurably();
}
