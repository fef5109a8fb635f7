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

} // namespace

AppError decoderStatusError(Decode::Status status) {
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

namespace {

// Feeds a file's text to the decoder. A file that cannot be opened or read
// gives its error (53 or 75); a write of the decoded file that fails throws.
std::optional<AppError> feedFile(const QString& path, QByteArray& chunk, Decode::TextDecoder& decoder) {
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        if (!source.exists())
            return AppError(ErrorNumber::FileNotFound, QStringLiteral("File not found: %1").arg(path));
        return AppError(ErrorNumber::PathFileAccess,
                        QStringLiteral("Cannot open %1: %2").arg(path, source.errorString()));
    }
    for (;;) {
        const qint64 got = source.read(chunk.data(), kReadChunk);
        if (got < 0)
            return AppError(ErrorNumber::PathFileAccess,
                            QStringLiteral("Cannot read %1: %2").arg(path, source.errorString()));
        if (got == 0)
            return std::nullopt;
        decoder.feed(chunk.constData(), static_cast<std::size_t>(got));
    }
}

} // namespace

void MailDecoder::decode() {
    m_lastFormat = Decode::Format::None;
    m_readFailure.reset();

    FileWrite::ScratchFile out(AttachmentPath, DecoderError::DirectoryMissing, DecoderError::DiskFull);
    SaveFileSink sink(out);
    Decode::TextDecoder decoder(sink, Encoding == QLatin1String("base64"));

    QByteArray chunk;
    if (DecodeSource != Source::MessageText)
        chunk.resize(kReadChunk);
    switch (DecodeSource) {
    case Source::MessageText:
        decoder.feed(MessageText.constData(), static_cast<std::size_t>(MessageText.size()));
        break;
    case Source::MessageFile:
        if (std::optional<AppError> failure = feedFile(MessageFile, chunk, decoder))
            throw *failure;
        break;
    case Source::MessageFiles:
        for (const QString& path : MessageFiles) {
            if ((m_readFailure = feedFile(path, chunk, decoder)))
                break;
        }
        break;
    }
    const Decode::Status status = decoder.finish();
    m_lastFormat = decoder.format();
    if (status != Decode::Status::Finished)
        throw decoderStatusError(status); // the file is discarded unnamed
    if (SyncDirectory) {
        out.commitDurably();
        return;
    }
    out.syncData();
    out.commit();
}
