#include "pipeline/PartsStore.h"

#include "core/AppError.h"
#include "pipeline/BinaryPipeline.h"
#include "pipeline/Crc32.h"
#include "pipeline/FileWrite.h"
#include "pipeline/FlushGroup.h"
#include "pipeline/MailDecoder.h"
#include "pipeline/TextDecoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

#include <algorithm>

namespace {

// The value of key ("size=") among the words of a yEnc control line, before
// its "name=", which runs to the line end and may hold anything.
std::optional<std::uint64_t> controlValue(QByteArrayView line, QByteArrayView key, int base = 10) {
    if (const qsizetype name = line.indexOf(" name="); name >= 0)
        line = line.first(name);
    const QList<QByteArray> words = line.toByteArray().split(' ');
    const auto word =
        std::find_if(words.begin(), words.end(), [&](const QByteArray& w) { return w.startsWith(key); });
    if (word == words.end())
        return std::nullopt;
    bool ok = false;
    const std::uint64_t value = word->sliced(key.size()).toULongLong(&ok, base);
    return ok ? std::optional(value) : std::nullopt;
}

// The line of text starting at at, without its line end; next is where the
// line after it starts.
QByteArrayView lineAt(QByteArrayView text, qsizetype at, qsizetype& next) {
    qsizetype end = text.indexOf('\n', at);
    next = end < 0 ? text.size() : end + 1;
    if (end < 0)
        end = text.size();
    if (end > at && text[end - 1] == '\r')
        --end;
    return text.sliced(at, end - at);
}

class ArraySink final : public Decode::ByteSink {
public:
    explicit ArraySink(QByteArray& bytes)
        : m_bytes(bytes) {}
    void write(const char* data, std::size_t size) override { m_bytes.append(data, qsizetype(size)); }

private:
    QByteArray& m_bytes;
};

// The bytes of one yEnc part, decoded by the decoder as a file of their own:
// its control lines said again for a file of the part's size (its CRC, when
// given, checked by the decoder), so that the part's place in the whole does
// not matter to it. Throws the decoder's error.
QByteArray decodePart(QByteArrayView text, const PartsStore::YencPart& part) {
    const QByteArray size = QByteArray::number(part.end - part.begin + 1);
    QByteArray bytes;
    bytes.reserve(qsizetype(part.end - part.begin + 1));
    ArraySink sink(bytes);
    Decode::TextDecoder decoder(sink, false);
    const QByteArray head =
        "=ybegin part=1 line=128 size=" + size + " name=part\r\n=ypart begin=1 end=" + size + "\r\n";
    const QByteArray tail =
        "=yend size=" + size +
        (part.partCrc ? " part=1 pcrc32=" + QByteArray::number(*part.partCrc, 16) : QByteArray()) + "\r\n";
    decoder.feed(head.constData(), std::size_t(head.size()));
    decoder.feed(text.data() + part.dataFrom, std::size_t(part.dataTo - part.dataFrom));
    decoder.feed(tail.constData(), std::size_t(tail.size()));
    if (const Decode::Status status = decoder.finish(); status != Decode::Status::Finished)
        throw decoderStatusError(status);
    return bytes;
}

// A set decoded in place, as its rows say.
struct SetPiece {
    std::uint64_t begin = 0; // counted from 0
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc; // none: its part gave none
};

// The CRC of a piece of the set's file, read back for a part that gave none.
std::optional<std::uint32_t> crcOfPiece(QFile& set, const SetPiece& piece) {
    if (!set.isOpen() && !set.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (!set.seek(qint64(piece.begin)))
        return std::nullopt;
    const QByteArray bytes = set.read(qint64(piece.size));
    if (quint64(bytes.size()) != piece.size)
        return std::nullopt;
    return Crc32::update(0, bytes.constData(), std::size_t(bytes.size()));
}

DecodeThreads::Failure failureOf(const AppError& error) {
    return {error.number(), error.description()};
}

// Makes the file of a set decoded in place: its pieces must cover it from
// end to end, and their CRCs make the whole file's where one was given.
DecodeThreads::Outcome finishInPlace(std::vector<SetPiece> pieces, std::uint64_t fileSize,
                                     std::optional<std::uint32_t> fileCrc, const QString& setPath,
                                     const QString& attachmentPath,
                                     const std::function<void(const QString&)>& madeDurable) {
    DecodeThreads::Outcome outcome;
    std::sort(pieces.begin(), pieces.end(),
              [](const SetPiece& a, const SetPiece& b) { return a.begin < b.begin; });
    std::uint64_t covered = 0;
    std::uint32_t crc = 0;
    QFile set(setPath);
    for (const SetPiece& piece : pieces) {
        if (piece.begin != covered) {
            outcome.decode = failureOf(decoderStatusError(piece.begin > covered ? Decode::Status::Incomplete
                                                                                : Decode::Status::BadSize));
            return outcome;
        }
        const std::optional<std::uint32_t> pieceCrc = piece.crc ? piece.crc : crcOfPiece(set, piece);
        if (!pieceCrc) {
            outcome.decode = failureOf(decoderStatusError(Decode::Status::Incomplete));
            return outcome;
        }
        crc = covered == 0 ? *pieceCrc : Crc32::combine(crc, *pieceCrc, piece.size);
        covered += piece.size;
    }
    if (covered != fileSize) {
        outcome.decode = failureOf(
            decoderStatusError(covered < fileSize ? Decode::Status::Incomplete : Decode::Status::BadSize));
        return outcome;
    }
    if (fileCrc && *fileCrc != crc) {
        outcome.decode = failureOf(decoderStatusError(Decode::Status::CrcError));
        return outcome;
    }
    set.close();
    try {
        if (!set.exists())
            throw AppError(ErrorNumber::FileNotFound, QStringLiteral("File not found: %1").arg(setPath));
        // Bytes past the file's end were written by no part of it.
        if (quint64(set.size()) > fileSize && !set.resize(qint64(fileSize)))
            throw AppError(ErrorNumber::PathFileAccess,
                           QStringLiteral("Cannot write %1: %2").arg(setPath, set.errorString()));
        FileWrite::placeAt(setPath, attachmentPath, DecoderError::DirectoryMissing, DecoderError::DiskFull);
    } catch (const AppError& error) {
        outcome.decode = failureOf(error);
        return outcome;
    }
    if (madeDurable)
        madeDurable(attachmentPath);
    return outcome;
}

} // namespace

std::optional<PartsStore::YencPart> PartsStore::yencPartOf(QByteArrayView text) {
    // The "=ybegin" line is near the start (StoredParts reads only that far).
    const QByteArrayView head = text.first(std::min<qsizetype>(text.size(), 64 * 1024));
    qsizetype at = head.startsWith("=ybegin ") ? 0 : head.indexOf("\n=ybegin ");
    if (at < 0)
        return std::nullopt;
    at += head[at] == '\n' ? 1 : 0;
    qsizetype next = 0;
    const QByteArrayView begin = lineAt(text, at, next);
    const std::optional<Decode::YencFile> file = Decode::yencFileOf(begin);
    if (!file || !controlValue(begin, "part="))
        return std::nullopt;
    YencPart part;
    part.file = *file;
    const QByteArrayView ypart = lineAt(text, next, part.dataFrom);
    const auto first = controlValue(ypart, "begin=");
    const auto last = controlValue(ypart, "end=");
    const qsizetype yend = text.lastIndexOf("\n=yend");
    if (!ypart.startsWith("=ypart ") || !first || !last || yend < part.dataFrom - 1)
        return part;
    part.begin = *first;
    part.end = *last;
    part.dataTo = yend + 1;
    qsizetype after = 0;
    const QByteArrayView end = lineAt(text, part.dataTo, after);
    if (const auto crc = controlValue(end, "pcrc32=", 16))
        part.partCrc = std::uint32_t(*crc);
    if (const auto crc = controlValue(end, "crc32=", 16))
        part.fileCrc = std::uint32_t(*crc);
    part.whole = true;
    return part;
}

PartsStore::PartsStore(const QSqlDatabase& db, const QString& partsDir)
    : m_db(db)
    , m_partsDir(partsDir) {}

QStringList PartsStore::partNames(const QSqlDatabase& db, const QString& partsDir, const QString& baseName) {
    QStringList names;
    // Any three characters (the part number), then the name: matched by
    // hand, so that a name holding wildcard characters matches only itself.
    for (const QString& file : QDir(partsDir).entryList(QDir::Files))
        if (file.size() == baseName.size() + 3 && file.endsWith(baseName))
            names << file;
    QSqlQuery rows =
        Database::run(db, QStringLiteral("SELECT PartNo FROM YencParts WHERE FileName = ?"), {baseName});
    while (rows.next())
        names << PartFileName(rows.value(0).toInt(), baseName);
    return names;
}

bool PartsStore::partFileStored(const QString& baseName, int partNo) const {
    // A file, not anything else under its name (a directory in the way makes
    // the write fail, and is no part; a link is someone else's, and the part
    // written replaces it), or one written and waiting in the flush group
    // for its name.
    const QString path = m_partsDir + PartFileName(partNo, baseName);
    if (m_flushes && m_flushes->holds(path))
        return true;
    const QFileInfo file(path);
    return file.isFile() && !file.isSymLink();
}

bool PartsStore::has(const QString& baseName, int partNo) const {
    QSqlQuery& row = m_partRow.run(m_db, {baseName, partNo});
    const bool recorded = row.next();
    row.finish();
    return recorded || partFileStored(baseName, partNo);
}

bool PartsStore::inPlace(const QString& baseName) const {
    QSqlQuery& rows = m_setRows.run(m_db, {baseName});
    const bool any = rows.next();
    rows.finish();
    return any;
}

std::set<int> PartsStore::parts(const QString& baseName) const {
    const std::set<int>& files = m_storedParts.of(m_partsDir, baseName);
    if (!files.empty())
        return files;
    std::set<int> recorded;
    QSqlQuery& rows = m_setRows.run(m_db, {baseName});
    while (rows.next())
        recorded.insert(rows.value(0).toInt());
    rows.finish();
    return recorded;
}

int PartsStore::count(const QString& baseName, int totalParts) const {
    const std::set<int> stored = parts(baseName);
    return int(std::distance(stored.begin(), stored.upper_bound(totalParts)));
}

int PartsStore::recount(const QString& baseName, int totalParts) {
    const int known = count(baseName, totalParts);
    if (known < totalParts || m_storedParts.of(m_partsDir, baseName).empty())
        return known;
    int found = 0;
    for (int n = 1; n <= totalParts; ++n) {
        if (partFileStored(baseName, n))
            ++found;
        else
            m_storedParts.removed(n, baseName);
    }
    return found;
}

std::optional<Decode::YencFile> PartsStore::yencFile(const QString& baseName) const {
    if (!m_storedParts.of(m_partsDir, baseName).empty())
        return m_storedParts.yencFile(m_partsDir, baseName);
    QSqlQuery& rows = m_setRows.run(m_db, {baseName});
    std::optional<Decode::YencFile> file;
    if (rows.next())
        file = Decode::YencFile{rows.value(4).toByteArray(), rows.value(5).toULongLong()};
    rows.finish();
    return file;
}

bool PartsStore::fits(const QString& baseName, int partNo, const YencPart& part) const {
    if (!part.whole)
        return true; // refused when stored
    QSqlQuery& rows = m_setRows.run(m_db, {baseName});
    bool clear = true;
    while (clear && rows.next()) {
        const std::uint64_t begin = rows.value(1).toULongLong() + 1;
        const std::uint64_t end = begin + rows.value(2).toULongLong() - 1;
        if (rows.value(0).toInt() == partNo)
            clear = begin == part.begin && end == part.end;
        else
            clear = part.end < begin || part.begin > end;
    }
    rows.finish();
    return clear;
}

void PartsStore::store(int partNo, const QString& baseName, const QByteArray& text) {
    const std::optional<YencPart> part = yencPartOf(text);
    const bool partFiles = !m_storedParts.of(m_partsDir, baseName).empty();
    if (part && !partFiles)
        return storeInPlace(partNo, baseName, *part, text);
    if (!partFiles && inPlace(baseName))
        throw AppError(DecoderError::NoData,
                       QStringLiteral("Not a yEnc part of the file whose other parts are stored"));
    const QString path = m_partsDir + PartFileName(partNo, baseName);
    writePartFile(path, text);
    m_storedParts.added(m_partsDir, partNo, baseName, StoredParts::yencFileOfPart(text));
}

void PartsStore::storeInPlace(int partNo, const QString& baseName, const YencPart& part,
                              const QByteArray& text) {
    if (!part.whole)
        throw decoderStatusError(Decode::Status::Corrupt);
    if (part.begin == 0 || part.end < part.begin || part.end > part.file.size)
        throw decoderStatusError(Decode::Status::BadSize);
    const QString path = setPath(baseName);
    // Rows whose file is gone (deleted by hand, or made into the saved file
    // by a process that ended before it recorded so) tell of nothing.
    if (!(m_flushes && m_flushes->holds(path)) && !QFileInfo(path).isFile())
        dropRows(baseName);
    const auto offset = qint64(part.begin - 1);
    if (m_flushes) {
        // Decoded on the flush group's thread; a part that does not decode
        // whole is refused there, and its row undone before the commit.
        FileWrite::PlacedFile::checkPath(path, ErrorNumber::PathNotFound);
        m_flushes->addMade(
            path, text.size(),
            [text, part, offset] {
                return FlushGroup::Piece{offset, decodePart(text, part)};
            },
            [this, baseName, partNo](const AppError& error) {
                Database::run(m_db, QStringLiteral("DELETE FROM YencParts WHERE FileName = ? AND PartNo = ?"),
                              {baseName, partNo});
                if (m_refused)
                    m_refused(baseName, partNo, error);
            });
    } else {
        const QByteArray bytes = decodePart(text, part);
        FileWrite::PlacedFile file(path, ErrorNumber::PathNotFound, ErrorNumber::DiskFull);
        file.writeAt(offset, bytes.constData(), bytes.size());
        file.syncData();
        if (file.created())
            FileWrite::syncDirectory(m_partsDir, ErrorNumber::DiskFull);
    }
    // Committed by the flush group only once the bytes are on the disk.
    m_record.run(m_db, {baseName, partNo, offset, qint64(part.end - part.begin + 1),
                        part.partCrc ? QVariant(qint64(*part.partCrc)) : QVariant(), part.file.name,
                        qint64(part.file.size), part.fileCrc ? QVariant(qint64(*part.fileCrc)) : QVariant()});
}

// Written under no name; named once it is on the disk, by the flush group's
// next flush or before this returns. What the directory refuses is thrown
// here; a full disk may come out of the flush group's next flush instead.
void PartsStore::writePartFile(const QString& path, const QByteArray& bytes) {
    if (m_flushes) {
        FileWrite::ScratchFile::checkPath(path, ErrorNumber::PathNotFound);
        m_flushes->add(path, bytes);
        return;
    }
    FileWrite::ScratchFile file(path, ErrorNumber::PathNotFound, ErrorNumber::DiskFull);
    file.write(bytes.constData(), bytes.size());
    file.commitDurably();
}

DecodeThreads::Task PartsStore::join(const QString& baseName, int totalParts, const QString& attachmentPath,
                                     std::function<void(const QString&)> madeDurable) const {
    if (m_storedParts.of(m_partsDir, baseName).empty() && inPlace(baseName)) {
        std::vector<SetPiece> pieces;
        std::uint64_t fileSize = 0;
        std::optional<std::uint32_t> fileCrc;
        QSqlQuery& rows = m_setRows.run(m_db, {baseName});
        while (rows.next()) {
            if (rows.value(0).toInt() > totalParts)
                continue;
            pieces.push_back({rows.value(1).toULongLong(), rows.value(2).toULongLong(),
                              rows.value(3).isNull()
                                  ? std::nullopt
                                  : std::optional(std::uint32_t(rows.value(3).toLongLong()))});
            fileSize = rows.value(5).toULongLong();
            if (!rows.value(6).isNull())
                fileCrc = std::uint32_t(rows.value(6).toLongLong());
        }
        rows.finish();
        return [pieces, fileSize, fileCrc, set = setPath(baseName), attachmentPath, madeDurable] {
            return finishInPlace(pieces, fileSize, fileCrc, set, attachmentPath, madeDurable);
        };
    }
    const DecodeThreads::Job job{m_partsDir, baseName, totalParts, attachmentPath, std::move(madeDurable)};
    return [job] { return DecodeThreads::join(job); };
}

void PartsStore::joined(const QString& baseName, int totalParts, int claimed) {
    if (inPlace(baseName)) {
        dropSet(baseName);
        return;
    }
    const std::set<int> stored = m_storedParts.of(m_partsDir, baseName);
    for (const int n : stored) {
        if (n > claimed)
            break;
        if (n > totalParts)
            QFile::remove(m_partsDir + PartFileName(n, baseName));
        m_storedParts.removed(n, baseName);
    }
}

void PartsStore::dropRows(const QString& baseName) {
    Database::run(m_db, QStringLiteral("DELETE FROM YencParts WHERE FileName = ?"), {baseName});
}

void PartsStore::dropSet(const QString& baseName) {
    dropRows(baseName);
    // Its file goes only once its rows are gone for good: until then a
    // process that ends finds the set as it was. A set begun again
    // meanwhile keeps it.
    auto remove = [db = m_db, baseName, path = setPath(baseName)] {
        QSqlQuery rows = Database::run(
            db, QStringLiteral("SELECT 1 FROM YencParts WHERE FileName = ? LIMIT 1"), {baseName});
        if (!rows.next())
            QFile::remove(path);
    };
    if (m_flushes)
        m_flushes->afterCommit(remove);
    else
        remove();
}

void PartsStore::removeParts(const QString& baseName, int totalParts) {
    if (inPlace(baseName))
        return dropSet(baseName);
    for (int n = 1; n <= totalParts; ++n)
        m_storedParts.removed(n, baseName);
    DecodeThreads::deleteParts(m_partsDir, baseName, totalParts);
}

void PartsStore::expireParts(const QString& baseName, const QStringList& files) {
    const QDir partsDir(m_partsDir);
    // Exactly three characters, then the base name: "???" + FileName, matched
    // without a wildcard so that no character of the name is taken as one.
    for (const QString& name : files) {
        if (name.size() != baseName.size() + 3 || !name.endsWith(baseName))
            continue;
        QFile file(partsDir.filePath(name));
        if (!file.remove() && file.exists())
            throw AppError(ErrorNumber::PathFileAccess,
                           QStringLiteral("Cannot delete %1: %2").arg(file.fileName(), file.errorString()));
        m_storedParts.removedFile(name);
    }
    dropSet(baseName);
}
