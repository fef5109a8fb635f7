#pragma once

#include "core/Database.h"
#include "core/Messages.h"
#include "engine/PostHandler.h"
#include "pipeline/DecodeThreads.h"
#include "pipeline/HistoryStore.h"
#include "pipeline/MailDecoder.h"
#include "pipeline/PictureLoader.h"
#include "pipeline/PipelineState.h"
#include "pipeline/PipelineView.h"
#include "pipeline/PostFileName.h"
#include "pipeline/StoredParts.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <span>

class AppError;
class FlushGroup;
struct AppContext;
struct AppSettings;

// What the pipeline needs of the scanning engine that drives it.
class PipelineHost {
public:
    virtual ~PipelineHost() = default;
    // The live NNTP client's current article.
    virtual const ArticleSource& article() const = 0;
    // Ends the scan run after a disk or directory failure.
    virtual void disconnectGracefully() = 0;
    // No stored position moves for the rest of the run (PostScan).
    virtual void keepPositions() = 0;
    // The selected group's save-to directory, ending in '/'.
    virtual const QString& groupSaveDir() const = 0;
    // The number of the article under work, for messages about it.
    virtual std::int64_t currentArticleNo() const = 0;
    // Counts a file saved from the selected group, for group cycling.
    virtual void countGroupFile() = 0;
    // Has the scan run the stale-parts expiry between its next two articles.
    virtual void requestExpiry() = 0;
    // The current article, whose file is made off this thread: the stored
    // position stays before it until it is released (PostScan).
    virtual PostScan::HeldArticle holdCurrentArticle() = 0;
    virtual void releaseArticle(const PostScan::HeldArticle& held) = 0;
    // What the scan's view is told (PostScan): parts still to get for the
    // file of parts under way, a file saved whole, a part stored.
    virtual void partsLeft(int left) = 0;
    virtual void fileSaved(const QString& name, const QString& path) = 0;
    virtual void partStored(const QString& file, int partNo, int partTotal, qint64 bytes) = 0;
};

// The multi-part file key: the name up to its first dot, plus ".txt".
QString BaseName(const QString& fileName);
// The extension of a multi-part file: the name after its first dot.
QString PartExtension(const QString& fileName);
// The part file of part n: n padded to three digits, then the base name.
QString PartFileName(int partNo, const QString& baseName);
// The set of the parts of a yEnc file of fileName's name and this size, kept
// apart from the base name's set, which holds another file's parts:
// "sunset.123456.txt". No base name has a dot before ".txt", so none is
// taken for another's.
QString yencSetName(const QString& fileName, std::uint64_t size);

// One row of the recogniser's extension table, which is searched in order.
struct RecognisedExtension {
    QLatin1StringView extension; // lower case, with its dot
    const QString& kind;         // kKindImage or kKindMovie
};
std::span<const RecognisedExtension> recognisedExtensions();
// The kind of the table's extension a file name ends with; empty for none.
QString kindOfFileName(const QString& name);
// The same for a name the user wants: the extension is not turned off on the
// Settings window and its kind is downloaded; empty for any other name.
QString wantedKindOfFileName(const QString& name, const AppSettings& settings);

// Recognition of a subject alone. An advertisement names a product anywhere
// but at the very start.
bool namesProduct(const QString& subject);
// The file a subject names, empty for none: the first extension of the table
// that occurs, the name around it, and "(n/m)" after it into partNo and
// partTotal (partNo 1 without it). kind is set once an extension is found.
// The name has passed PostFileName::judge, and may have been shortened by it;
// a name it refuses gives the empty text, with the verdict in refused.
// Throws AppError 6 for a part number outside 16 bits.
QString fileNamedBy(const QString& subject, const AppSettings& settings, QString& kind, std::int16_t& partNo,
                    std::int16_t& partTotal, PostFileName::Verdict* refused = nullptr);

// The megabytes of BytesSaved as lbBytesSaved shows them: "#####.00".
QString megabytesText(std::int64_t bytes);

// Where the reports of one post's failures go during a scan run: into the
// message window, which holds nothing up, instead of a box that waits for
// OK while the scan stands still. Questions and beeps go on as they are.
class ErrBoxMessages final : public Messages {
public:
    ErrBoxMessages(PipelineView& view, Messages& messages)
        : m_view(view)
        , m_messages(messages) {}
    bool question(const QString& text) override { return m_messages.question(text); }
    void beep() override { m_messages.beep(); }

protected:
    void showInformation(const QString& text) override { m_view.showErrBox(text); }

private:
    PipelineView& m_view;
    Messages& m_messages;
};

// The binary post pipeline of a scan, in the main window or the headless
// scanner: recognition, decoding, multi-part assembly, duplicate history,
// expiry of stale parts and the picture check; what it saved is shown
// through a LastFileView.
// Each operation bears the name of the step it is.
class BinaryPipeline final {
public:
    BinaryPipeline(AppContext& context, PipelineState& fields, PipelineView& view, PipelineHost& host,
                   MailDecoder& decoder);

    // Recognition
    QString ScanForBinaryPost(QString& subject, std::int16_t& partNo, std::int16_t& partTotal);
    std::int16_t CrossPost();

    // Multi-part assembly
    bool CheckPart(const QString& fileName, int partNo, int partTotal); // true: fetch
    // What CheckPart decides from, without counting or showing anything.
    enum class PartNeed { FirstOfFile, Missing, Have, NotOfFile };
    // rowTotal, when given, gets the TotalParts of the file's row (0 without one).
    PartNeed partNeed(const QString& fileName, int partNo, int* missing = nullptr,
                      int* rowTotal = nullptr) const;
    // False when a disk or directory failure ended the scan run: the part is
    // then not finished with and is fetched again by the next run.
    bool StorePart(const QString& fileName, int partNo, int partTotal);
    enum class PartSaved { Written, NotWritten, RunEnded };
    PartSaved SavePartFile(int partNo, const QString& baseName); // failures are reported here
    void DeleteParts(const QString& baseName, int totalParts);

    // One post's failure in GotArticle: reported in the message window
    // without holding up the scan, true then; false when the run was ended
    // instead (a full disk, a save-to directory gone or not writable).
    bool articleFailed(const AppError& error);
    // The reports of the steps that handle one post (ErrBoxMessages).
    Messages& postMessages() { return m_postMessages; }

    // Where part files and decoded files wait for the disk, together with
    // what the database says of them (FlushGroup.h). Without one every file
    // is on the disk before the step that wrote it goes on.
    void setFlushGroup(FlushGroup* flushes);
    // WhenDue: the group's flush, when it is due. Waiting: the group's flush
    // now; the joins and saves it lets start are not waited for. Everything:
    // the files waiting, every join and save under way (see StorePart) and
    // what they record; then the parts directory is read afresh when next
    // needed. False when a flush failed: the failure is told and the scan
    // run is being ended.
    enum class Flush { WhenDue, Waiting, Everything };
    bool flushWrites(Flush what = Flush::Everything);
    // A flush that failed: told, and the run ends.
    void flushFailed(const AppError& error);

    // A single-part file: its article's text decoded into path off this
    // thread (see saved()).
    void SaveFile(const QByteArray& text, const QString& encoding, const QString& fileName,
                  const QString& path);

    // Duplicate history. A file is known once it is saved: a copy still
    // being decoded is waited for, and if it fails this one is fetched.
    bool CheckHistory(const QString& fileName);    // true: known, skip it
    bool inHistory(const QString& fileName) const; // the same, without counting it
    void AddHistoryRow(const QString& fileName, qint64 length);
    void DupeSettingChanged(bool dupeChecking);

    // Stale parts expiry
    void ExpirePartsTimer_Timer();
    void ExpireParts();

    // The last file saved, of the kind "Part", "Movie" or "File" (a
    // picture, unless its name says it is a movie), shown in view; without
    // one a picture is only checked (PictureCheck).
    void setLastFileView(LastFileView* view) { m_lastFileView = view; }
    void ShowLastFile(const QString& kind);

    // Article info
    void LoadPostInfo();

private:
    // Throws AppError 61 / 76 / 75 for a file that cannot be written.
    void writePartFile(const QString& path, const QByteArray& bytes);
    void showBytesSaved();
    void stopRun(const QString& message);
    // What partNeed says of one set of parts.
    PartNeed partNeedIn(const QString& baseName, int partNo, int* missing, int* rowTotal, bool* done) const;
    // The sets beside the base name's that hold the parts of other yEnc
    // files of fileName's name (see partSet).
    QStringList yencSetsOf(const QString& fileName) const;
    // The set the current article's part of fileName goes into: the base
    // name's, unless the article is a yEnc part of another file than the
    // parts stored there (its "=ybegin" names another file or size); then
    // a set of that file's own. Empty when that one too is of another
    // file: the part is not stored. Told once per base name.
    QString partSet(const QString& fileName);
    // How many of parts 1..totalParts of baseName are stored: from
    // m_storedParts, and when that says all of them, from the disk.
    int partsStored(const QString& baseName, int totalParts);
    // A write the database refused (ErrorNumber::refusedByDatabase): told
    // once a run, and the run ends; true for such an error.
    bool databaseRefused(const AppError& error);
    // The parts of a file say different numbers of parts: told once per file.
    void reportDisagreement(const QString& fileName, int rowTotal, int partTotal);
    // StorePart's failures: told, and true when the scan goes on; a full
    // disk or a directory gone ends the run.
    bool storePartFailed(const AppError& error);
    // A file whose parts are all stored: joined and decoded by m_decodes once
    // the parts are on the disk with their names. The article that completed
    // it is held until then (PipelineHost::holdCurrentArticle).
    struct JoinRequest {
        QString fileName;
        QString baseName;
        int totalParts = 0;
        int claimedTotal = 0; // what the part that completed the file says
        qint64 rowId = 0;
        QString attachmentPath;
        QString kind;
        QString currentFile;
        PostScan::HeldArticle held;
    };
    void startJoin(const JoinRequest& request);
    void joined(const JoinRequest& request, const DecodeThreads::Outcome& outcome);
    // A single-part file decoded off this thread, recorded once it is on the
    // disk; its article is held until then, as a join's is.
    struct SaveRequest {
        QString fileName;
        QString path;
        QString kind;
        QVariant headers; // for the history row
        PostScan::HeldArticle held;
    };
    void saved(const SaveRequest& request, const DecodeThreads::Outcome& outcome);
    // A file saved and recorded, single-part or joined: named over the
    // viewer, its counter shown, and the viewer given it. The caller has
    // counted it.
    void nameSavedFile(const QString& fileName, const QString& path);
    void showSavedFile(const QString& path, const QString& kind);
    // A step off this thread that failed, as trapErrors tells it.
    void reportFailure(const QString& procedure, const DecodeThreads::Failure& failure);
    // The hold of a join or a save ends: the article is released, or, when
    // its failure ended the run, stays held and what the database was told
    // since the last commit is undone.
    void endHold(const PostScan::HeldArticle& held, bool runGoesOn);
    AppContext& m_context;
    PipelineState& m_fields;
    PipelineView& m_view;
    PipelineHost& m_host;
    MailDecoder& m_decoder;
    HistoryStore m_history;
    FlushGroup* m_flushes = nullptr;
    ErrBoxMessages m_postMessages;
    LastFileView* m_lastFileView = nullptr;
    QSet<QString> m_disagreementsTold; // base names whose parts' totals disagree, told already
    QSet<QString> m_strangersTold;     // base names whose parts are of different yEnc files, told already
    // A write the database refused was told in this run (cleared by its last flush).
    bool m_databaseRefusalTold = false;
    // Base names whose join is waiting or under way, with the most parts
    // any part of them claimed meanwhile.
    QHash<QString, int> m_joining;
    mutable StoredParts m_storedParts;
    DecodeThreads m_decodes;
    // The pictures saved while no view shows them, checked all the same.
    PictureLoader m_pictureCheck{[](const PictureLoader::Shown&, const QList<PictureLoader::Read>&) {}};
    // Asked for every part two or three times: from the read-ahead's hint,
    // CheckPart and StorePart.
    mutable Database::Statement m_partsRow{QStringLiteral(
        "SELECT rowid, Done, TotalParts, PartsFound FROM Parts WHERE FileName = ? ORDER BY rowid LIMIT 1")};
    mutable Database::Statement m_yencSets{
        QStringLiteral("SELECT FileName FROM Parts WHERE FileName > ? AND FileName < ? ORDER BY rowid")};
    Database::Statement m_partsFound{
        QStringLiteral("UPDATE Parts SET LastFound = ?, PartsFound = ? WHERE rowid = ?")};
};
