#pragma once

#include "core/Database.h"
#include "pipeline/DecodeThreads.h"
#include "pipeline/StoredParts.h"
#include "pipeline/YencLineDecoder.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <set>

class AppError;
class FlushGroup;

// The parts of the multi-part files waiting in the parts directory, and what
// the database says of them. A part is kept in one of two ways:
//
//  - as a part file, its article's text byte for byte ("003sunset.txt"):
//    the parts of uuencode and Base64 files, and those of a yEnc file whose
//    parts an earlier version stored so;
//  - decoded in place: each part of a yEnc file is decoded straight into one
//    file of the set ("sunset.txt.yenc") at its "=ypart" offset, its CRC
//    checked, and recorded in table YencParts only once its bytes are on the
//    disk (the flush group commits the row after syncing them). Bytes of the
//    file that no row covers are nothing: a process ended before it recorded
//    them. When every part is there the file is given its name in the
//    save-to directory (a second name for the same bytes, or a copy on
//    another file system), its whole-file CRC checked where the parts say it.
//
// The parts of one set are all kept the one way or all the other.
class PartsStore final {
public:
    // What a yEnc part's control lines say: "=ybegin part=n ... size=s
    // name=x", "=ypart begin=b end=e", "=yend ... pcrc32=p crc32=c".
    struct YencPart {
        Decode::YencFile file;
        std::uint64_t begin = 0; // the first byte's place in the file, counted from 1
        std::uint64_t end = 0;   // the last's
        std::optional<std::uint32_t> partCrc;
        std::optional<std::uint32_t> fileCrc;
        qsizetype dataFrom = 0; // the data lines, between "=ypart" and "=yend"
        qsizetype dataTo = 0;
        bool whole = false; // both "=ypart" and "=yend" lines are there
    };
    // A part of a multi-part yEnc file ("=ybegin" with "part="); none for
    // any other text.
    static std::optional<YencPart> yencPartOf(QByteArrayView text);

    // db and partsDir are the program's own, read at each call.
    PartsStore(const QSqlDatabase& db, const QString& partsDir);
    void setFlushGroup(FlushGroup* flushes) { m_flushes = flushes; }
    // A part decoded in place on the flush group's thread that did not
    // decode whole: its row is gone, told before the flush commits.
    using Refused = std::function<void(const QString& baseName, int partNo, const AppError& error)>;
    void setRefused(Refused refused) { m_refused = std::move(refused); }

    // The file a set is decoded into in the parts directory.
    static QString setFileName(const QString& baseName) { return baseName + QStringLiteral(".yenc"); }
    // What the Parts List shows of a base name's stored parts: its part
    // files (any three characters, then the name), and the part file names
    // of the parts decoded in place.
    static QStringList partNames(const QSqlDatabase& db, const QString& partsDir, const QString& baseName);

    // Whether part partNo of baseName is stored (its part file, one waiting
    // in the flush group for its name, or its row).
    bool has(const QString& baseName, int partNo) const;
    // The numbers of the parts of baseName stored.
    std::set<int> parts(const QString& baseName) const;
    // How many of parts 1..totalParts are stored.
    int count(const QString& baseName, int totalParts) const;
    // The same, each part file looked at on the disk when all seem there:
    // one deleted since the directory was read is missing again.
    int recount(const QString& baseName, int totalParts);
    // The yEnc file the stored parts of baseName are of, as the first says.
    std::optional<Decode::YencFile> yencFile(const QString& baseName) const;
    // Whether a yEnc part fits the set decoded in place: clear of the
    // ranges of its other parts, or the same range as its own number's.
    bool fits(const QString& baseName, int partNo, const YencPart& part) const;

    // Stores the part whose article text this is: in place for a yEnc part
    // of a set not kept as part files, else as its part file. Throws
    // AppError: 76 / 61 / 75 for a file that cannot be written (a full disk
    // may come out of the flush group's next flush instead), a decoder error
    // (MailDecoder.h) for a yEnc part that does not decode whole (with a
    // flush group, told to Refused instead), or for a part of another kind
    // than the set decoded in place.
    void store(int partNo, const QString& baseName, const QByteArray& text);

    // The decode task that makes the file of a set whose parts are all
    // stored into attachmentPath; madeDurable is told once it is on the disk.
    DecodeThreads::Task join(const QString& baseName, int totalParts, const QString& attachmentPath,
                             std::function<void(const QString&)> madeDurable) const;
    // After a join that made the file: parts 1..claimed are gone (those past
    // totalParts removed here), and the set decoded in place is forgotten;
    // its file goes once that is committed.
    void joined(const QString& baseName, int totalParts, int claimed);
    // Every part of the base name removed (DeleteParts, the stale-parts
    // expiry), its rows too; files: the parts directory's listing, for the
    // part files. Throws AppError 53 / 75 for a part file that cannot go.
    void removeParts(const QString& baseName, int totalParts);
    void expireParts(const QString& baseName, const QStringList& files);
    // The parts directory is read again when next asked about.
    void forget() { m_storedParts.forget(); }

private:
    QString setPath(const QString& baseName) const { return m_partsDir + setFileName(baseName); }
    bool partFileStored(const QString& baseName, int partNo) const;
    bool inPlace(const QString& baseName) const;
    void storeInPlace(int partNo, const QString& baseName, const YencPart& part, const QByteArray& text);
    void writePartFile(const QString& path, const QByteArray& bytes);
    void dropRows(const QString& baseName);
    void dropSet(const QString& baseName); // its rows and its file

    const QSqlDatabase& m_db;
    const QString& m_partsDir;
    FlushGroup* m_flushes = nullptr;
    Refused m_refused;
    mutable StoredParts m_storedParts;
    mutable Database::Statement m_partRow{
        QStringLiteral("SELECT Begin, Size FROM YencParts WHERE FileName = ? AND PartNo = ?")};
    mutable Database::Statement m_setRows{QStringLiteral(
        "SELECT PartNo, Begin, Size, Crc, Name, FileSize, FileCrc FROM YencParts WHERE FileName = ? "
        "ORDER BY PartNo")};
    Database::Statement m_record{QStringLiteral(
        "INSERT OR REPLACE INTO YencParts (FileName, PartNo, Begin, Size, Crc, Name, FileSize, "
        "FileCrc) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")};
};
