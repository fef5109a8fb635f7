#pragma once

#include "pipeline/TextDecoder.h"

#include "core/AppError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The decoder, named after the main window's control Mail1: set the roles, then
// decode() writes the file at once into AttachmentPath. The file is written under
// no name in the target directory and put in place only when it is whole, so a
// failure or a crash never leaves a partial file there, and it is on the disk
// before decode() returns.
//
// Error numbers thrown (AppError):
//   61704  disk full while writing the decoded file
//   20013  the directory of AttachmentPath does not exist
//   20010  no encoded data in the text
//   20011  the encoded data ends early or a part is missing
//   20012  a yEnc CRC32 does not match
//   20014  a yEnc size or part offset contradicts the data
//   20015  damaged encoded lines
//   53     MessageFile does not exist (for MessageFiles, see readFailure())
//   75     a file that cannot be opened, read or written for another reason
namespace DecoderError {
inline constexpr long DiskFull = 61704;
inline constexpr long DirectoryMissing = 20013;
inline constexpr long NoData = 20010;
inline constexpr long Incomplete = 20011;
inline constexpr long CrcError = 20012;
inline constexpr long BadSize = 20014;
inline constexpr long Corrupt = 20015;
} // namespace DecoderError

// The errors that say the text itself holds no whole file.
inline bool isDecoderDataError(long number) {
    return number == DecoderError::NoData || number == DecoderError::Incomplete ||
           number == DecoderError::CrcError || number == DecoderError::BadSize ||
           number == DecoderError::Corrupt;
}

// The error a decoder status other than Finished is thrown as.
AppError decoderStatusError(Decode::Status status);

class MailDecoder final {
public:
    // What decode() reads: the text in MessageText, the file MessageFile, or
    // the files MessageFiles one after the other.
    enum class Source { MessageText, MessageFile, MessageFiles };

    QByteArray MessageText; // the article text to decode
    QString MessageFile;    // a file holding the text to decode
    // The part files of a multi-part file in part order, read as their
    // joined text would be. One that cannot be read ends the text there: it
    // is told in readFailure() and the decoder says what the text lacks.
    QStringList MessageFiles;
    QString AttachmentPath; // where the decoded file goes; afterwards the file written
    Source DecodeSource = Source::MessageText;
    QString Encoding; // "x-uuencode" or "base64": a hint, the text decides
    // False: the file's bytes and name are on the disk when decode() returns,
    // its directory entry is the caller's to sync (a flush group syncs the
    // directory once for many files).
    bool SyncDirectory = true;

    // Decodes now; throws AppError with one of the numbers above.
    void decode();

    // What the last decode found.
    Decode::Format lastFormat() const { return m_lastFormat; }
    // The file of MessageFiles the last decode could not read (53 or 75).
    const std::optional<AppError>& readFailure() const { return m_readFailure; }

private:
    Decode::Format m_lastFormat = Decode::Format::None;
    std::optional<AppError> m_readFailure;
};
