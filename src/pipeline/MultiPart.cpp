#include "pipeline/BinaryPipeline.h"

#include "core/AppContext.h"
#include "core/AppError.h"
#include "core/Clock.h"
#include "core/Database.h"
#include "core/ErrorReport.h"
#include "engine/NewsClient.h"
#include "pipeline/FileWrite.h"
#include "pipeline/FlushGroup.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

namespace {

// The first Parts row of a base name. File names are compared exactly: on
// this platform part files of "Sunset" and "sunset" are different files.
struct PartsRow {
    bool found = false;
    qint64 rowId = 0;
    bool done = false;
    int totalParts = 0;
    int partsFound = 0;
};

PartsRow partsRow(Database::Statement& select, const QSqlDatabase& db, const QString& baseName) {
    QSqlQuery& q = select.run(db, {baseName});
    PartsRow row;
    if (q.next()) {
        row.found = true;
        row.rowId = q.value(0).toLongLong();
        row.done = q.value(1).toInt() != 0;
        row.totalParts = q.value(2).toInt();
        row.partsFound = q.value(3).toInt();
    }
    q.finish();
    return row;
}

} // namespace

QString BaseName(const QString& fileName) {
    const qsizetype dot = fileName.indexOf(u'.');
    return (dot < 0 ? fileName : fileName.left(dot)) + QStringLiteral(".txt");
}

QString PartExtension(const QString& fileName) {
    const qsizetype dot = fileName.indexOf(u'.');
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

QString PartFileName(int partNo, const QString& baseName) {
    return QStringLiteral("%1").arg(partNo, 3, 10, QLatin1Char('0')) + baseName;
}

QString yencSetName(const QString& fileName, std::uint64_t size) {
    return BaseName(fileName).chopped(4) + QLatin1Char('.') + QString::number(size) + QStringLiteral(".txt");
}

QStringList BinaryPipeline::yencSetsOf(const QString& fileName) const {
    // Between "stem." and "stem/": the names that go on from "stem.".
    const QString stem = BaseName(fileName).chopped(4);
    QSqlQuery& q = m_yencSets.run(m_context.AppDatabase, {stem + QLatin1Char('.'), stem + QLatin1Char('/')});
    QStringList sets;
    while (q.next()) {
        const QString name = q.value(0).toString();
        const QStringView size = QStringView(name).sliced(stem.size() + 1).chopped(4);
        if (name.endsWith(QLatin1String(".txt")) && !size.isEmpty() &&
            std::all_of(size.begin(), size.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }) &&
            yencSetName(fileName, size.toULongLong()) == name)
            sets << name;
    }
    q.finish();
    return sets;
}

BinaryPipeline::PartNeed BinaryPipeline::partNeed(const QString& fileName, int partNo, int* missing,
                                                  int* rowTotal) const {
    // With the parts of another yEnc file of the same name kept apart, a
    // part is fetched while a set of that name lacks it; a set joined
    // already makes it a duplicate, as for one set alone. weight: the
    // order in which one set's need outweighs another's.
    auto weight = [](PartNeed need) {
        switch (need) {
        case PartNeed::FirstOfFile:
            return 0;
        case PartNeed::NotOfFile:
            return 1;
        case PartNeed::Have:
            return 2;
        case PartNeed::Missing:
            break;
        }
        return 3;
    };
    bool done = false;
    PartNeed need = partNeedIn(BaseName(fileName), partNo, missing, rowTotal, &done);
    for (const QString& set : yencSetsOf(fileName)) {
        if (done)
            return PartNeed::Have;
        int setMissing = 0, setTotal = 0;
        const PartNeed inSet = partNeedIn(set, partNo, &setMissing, &setTotal, &done);
        if (weight(inSet) > weight(need)) {
            need = inSet;
            if (missing)
                *missing = setMissing;
            if (rowTotal)
                *rowTotal = setTotal;
        }
    }
    return done ? PartNeed::Have : need;
}

BinaryPipeline::PartNeed BinaryPipeline::partNeedIn(const QString& base, int partNo, int* missing,
                                                    int* rowTotal, bool* done) const {
    const PartsRow row = partsRow(m_partsRow, m_context.AppDatabase, base);
    if (rowTotal)
        *rowTotal = row.totalParts;
    if (!row.found)
        return PartNeed::FirstOfFile;
    *done = row.done;
    if (const auto joining = m_joining.constFind(base); joining != m_joining.cend()) {
        // Every part is there and the file is being joined; one past them
        // that a part claimed may yet be needed, if the join fails.
        if (partNo <= row.totalParts)
            return PartNeed::Have;
        return partNo <= *joining ? PartNeed::Missing : PartNeed::NotOfFile;
    }
    // A stored part is not fetched again, unless every part is stored and
    // the file was never joined: the process ended between the last part
    // and the join, and fetching that part again lets StorePart join them.
    // Nor is the only part of a yEnc set: until a second agrees with it, it
    // may be someone else's file of that name, and this post the file's
    // own part of that number (its "=ybegin" tells, see partSet).
    const bool stored = m_parts.has(base, partNo);
    const std::set<int> parts = m_parts.parts(base);
    const bool alone = parts.size() == 1 && *parts.begin() == partNo && m_parts.yencFile(base).has_value();
    if (row.done || (stored && !alone && m_parts.count(base, row.totalParts) < row.totalParts))
        return PartNeed::Have;
    // A part the row's file does not have (4 of a file the row knows as 3
    // parts) would be counted as found and never joined: it is not fetched.
    if (partNo > row.totalParts)
        return PartNeed::NotOfFile;
    if (missing)
        *missing = row.totalParts - row.partsFound - 1;
    return PartNeed::Missing;
}

bool BinaryPipeline::CheckPart(const QString& fileName, int partNo, int partTotal) {
    int left = 0;
    int rowTotal = 0;
    const PartNeed need = partNeed(fileName, partNo, &left, &rowTotal);
    if ((need == PartNeed::Missing || need == PartNeed::NotOfFile) && rowTotal != partTotal)
        reportDisagreement(fileName, rowTotal, partTotal);
    switch (need) {
    case PartNeed::FirstOfFile:
        m_host.partsLeft(partTotal - 1);
        return true;
    case PartNeed::Have:
        ++m_fields.DupesSkipped;
        m_view.setLabel(PipelineLabel::lbDupes, QString::number(m_fields.DupesSkipped));
        return false;
    case PartNeed::NotOfFile:
        return false;
    case PartNeed::Missing:
        m_host.partsLeft(left);
        return true;
    }
    return false;
}

bool BinaryPipeline::StorePart(const QString& fileName, int partNo, int partTotal) {
    try {
        const QString base = partSet(fileName, partNo);
        if (base.isEmpty())
            return true; // a part of neither file of that name, told
        // A part whose file could not be written is not counted: the run is
        // being ended and the part is fetched again next time.
        if (const PartSaved saved = SavePartFile(partNo, base); saved != PartSaved::Written)
            return saved != PartSaved::RunEnded;
        const QSqlDatabase& db = m_context.AppDatabase;
        const QDateTime now = m_context.clock.now();
        const PartsRow row = partsRow(m_partsRow, db, base);
        if (!row.found) {
            Database::run(
                db,
                QStringLiteral("INSERT INTO Parts (FileName, FirstFound, LastFound, TotalParts, PartsFound, "
                               "Done, Extension) VALUES (?, ?, ?, ?, 1, 0, ?)"),
                {base, now, now, partTotal, PartExtension(fileName)});
            return true;
        }
        if (partTotal != row.totalParts)
            reportDisagreement(fileName, row.totalParts, partTotal);
        if (const auto joining = m_joining.find(base); joining != m_joining.end()) {
            // A part past those being joined: kept for a join that fails.
            *joining = std::max(*joining, partTotal);
            Database::run(db, QStringLiteral("UPDATE Parts SET LastFound = ? WHERE rowid = ?"),
                          {now, row.rowId});
            return true;
        }
        // Counted from the part files: after a crash between writing a part
        // and counting it the row lags behind them.
        int total = row.totalParts;
        const int found = partsStored(base, total);
        m_partsFound.run(db, {now, found, row.rowId});
        if (found != total)
            return true;

        // The last missing part: the parts are joined and decoded off this
        // thread, once they are on the disk with their names.
        startJoin({fileName, base, total, partTotal, row.rowId, m_host.groupSaveDir() + fileName,
                   m_fields.FileKind, m_fields.CurrentFile, m_host.holdCurrentArticle()});
        m_host.fileDownloaded(m_fields.CurrentFile);
        return true;
    } catch (const AppError& error) {
        return storePartFailed(error);
    }
}

QString BinaryPipeline::partSet(const QString& fileName, int partNo) {
    const QString base = BaseName(fileName);
    const QByteArray& text = m_host.article().ArticleText();
    const std::optional<Decode::YencFile> part = StoredParts::yencFileOfPart(text);
    if (!part)
        return base; // uu and Base64 parts go by the base name alone
    // A part decoded in place must also lie where no other part of its set
    // lies: one that does is of a file split otherwise.
    const std::optional<PartsStore::YencPart> range = PartsStore::yencPartOf(text);
    auto agrees = [&](const QString& set, const std::optional<Decode::YencFile>& stored) {
        return !stored || (*stored == *part && (!range || m_parts.fits(set, partNo, *range)));
    };
    const std::optional<Decode::YencFile> stored = m_parts.yencFile(base);
    if (agrees(base, stored))
        return base;
    // This part, or those stored, are of a file someone else posted under
    // the same name: joined together they would make neither. The file
    // whose parts came second keeps a set of its own, named by its size.
    const QString own = yencSetName(fileName, part->size);
    const bool kept = agrees(own, m_parts.yencFile(own));
    if (!m_strangersTold.contains(base)) {
        m_strangersTold.insert(base);
        m_view.showErrBox(
            QStringLiteral(
                "The parts of %1 are of different files: %2 bytes named %3, then %4 bytes named %5. %6")
                .arg(PostFileName::printable(fileName), QString::number(stored->size),
                     PostFileName::printable(serverText(stored->name)), QString::number(part->size),
                     PostFileName::printable(serverText(part->name)),
                     kept
                         ? QStringLiteral("Each file's parts are kept apart, and each is joined when its own "
                                          "parts are all there.")
                         : QStringLiteral("The later part is not stored.")));
    }
    return kept ? own : QString();
}

void BinaryPipeline::partRefused(const QString& baseName, int /*partNo*/, const AppError& error) {
    const QSqlDatabase& db = m_context.AppDatabase;
    if (const PartsRow row = partsRow(m_partsRow, db, baseName); row.found)
        m_partsFound.run(db, {m_context.clock.now(), partsStored(baseName, row.totalParts), row.rowId});
    m_view.showErrBox(errorReportText(QStringLiteral("SavePartFile"), error.number(), error.description()));
}

bool BinaryPipeline::storePartFailed(const AppError& error) {
    if (databaseRefused(error))
        return false;
    switch (error.number()) {
    case ErrorNumber::DiskFull:
    case DecoderError::DiskFull:
        stopRun(QStringLiteral("Disk full.\n") +
                diskFullText({m_host.groupSaveDir(), m_context.AppSettings.PartsDir}));
        return false;
    case ErrorNumber::PathNotFound:
    case DecoderError::DirectoryMissing:
        stopRun(QStringLiteral("Sorry, can't find one of these directories:\n") + m_host.groupSaveDir() +
                QStringLiteral("\n") + m_context.AppSettings.PartsDir);
        return false;
    default:
        // The parts stay as they are; the scan goes on.
        m_view.showErrBox(errorReportText(QStringLiteral("StorePart"), error.number(), error.description()));
        return true;
    }
}

void BinaryPipeline::startJoin(const JoinRequest& request) {
    m_joining.insert(request.baseName, request.claimedTotal);
    auto submit = [this, request](bool flushed) {
        if (!flushed) {
            // The parts never reached the disk: the run is ending, and the
            // part that completed them is fetched again by the next one.
            m_joining.remove(request.baseName);
            return;
        }
        std::function<void(const QString&)> madeDurable;
        if (m_flushes)
            madeDurable = [flushes = m_flushes](const QString& path) { flushes->madeDurable(path); };
        m_decodes.add(m_parts.join(request.baseName, request.totalParts, request.attachmentPath, madeDurable),
                      [this, request](const DecodeThreads::Outcome& outcome) { joined(request, outcome); });
    };
    if (m_flushes)
        m_flushes->whenFlushed(submit);
    else
        submit(true);
}

void BinaryPipeline::joined(const JoinRequest& request, const DecodeThreads::Outcome& outcome) {
    const int claimed = std::max(request.claimedTotal, m_joining.take(request.baseName));
    if (outcome.concatenate)
        reportFailure(QStringLiteral("ConcatenateFiles"), *outcome.concatenate);
    try {
        const QSqlDatabase& db = m_context.AppDatabase;
        if (outcome.decode) {
            // The parts of the row's number do not make the file, and the
            // part that completed them says there are more: from now on the
            // file waits for the larger number of parts, every stored part kept.
            if (!isDecoderDataError(outcome.decode->number) || claimed <= request.totalParts)
                throw AppError(outcome.decode->number, outcome.decode->description);
            const int total = claimed;
            const int found = partsStored(request.baseName, total);
            Database::run(db,
                          QStringLiteral("UPDATE Parts SET TotalParts = ?, PartsFound = ? WHERE rowid = ?"),
                          {total, found, request.rowId});
            if (found == total) {
                JoinRequest again = request;
                again.totalParts = total;
                startJoin(again); // the article stays held for it
                return;
            }
        } else {
            // The decoded file is on the disk and its parts are gone; those
            // past them that a part claimed go too.
            if (outcome.deleteParts)
                reportFailure(QStringLiteral("DeleteParts"), *outcome.deleteParts);
            m_parts.joined(request.baseName, request.totalParts, claimed);
            Database::run(db, QStringLiteral("UPDATE Parts SET Done = 1 WHERE rowid = ?"), {request.rowId});
            // Named over the viewer, whatever was saved while it was joined.
            nameSavedFile(request.currentFile, request.attachmentPath);
            if (request.kind == kKindMovie)
                ++m_fields.MoviesSaved;
            else
                ++m_fields.ImagesSaved;
            showSavedFile(request.attachmentPath, request.kind);
        }
    } catch (const AppError& error) {
        // The run ends: the part that completed the file, and whatever came
        // after it, is not recorded and is fetched again next time.
        if (!storePartFailed(error))
            return endHold(request.held, false);
    }
    endHold(request.held, true);
}

void BinaryPipeline::reportFailure(const QString& procedure, const DecodeThreads::Failure& failure) {
    m_postMessages.information(errorReportText(procedure, failure.number, failure.description));
}

void BinaryPipeline::endHold(const PostScan::HeldArticle& held, bool runGoesOn) {
    if (!runGoesOn) {
        if (m_flushes)
            m_flushes->abandon();
        return;
    }
    try {
        m_host.releaseArticle(held);
    } catch (const AppError& error) {
        articleFailed(error); // the position stays before the article
        return;
    }
    // With no file waiting for the disk, nor one being decoded, the position
    // goes in now rather than at the next flush; files decoded together are
    // recorded by one flush, which syncs their directory once.
    try {
        if (m_flushes && m_flushes->empty() && m_decodes.waiting() == 0)
            m_flushes->flush();
    } catch (const AppError& error) {
        flushFailed(error);
    }
}

void BinaryPipeline::reportDisagreement(const QString& fileName, int rowTotal, int partTotal) {
    const QString base = BaseName(fileName);
    if (m_disagreementsTold.contains(base))
        return;
    m_disagreementsTold.insert(base);
    m_view.showErrBox(
        QStringLiteral("The parts of %1 disagree on how many there are: %2, then %3. Every "
                       "part stored is kept, and the file is joined when its parts are all "
                       "there.")
            .arg(PostFileName::printable(fileName), QString::number(rowTotal), QString::number(partTotal)));
}

BinaryPipeline::PartSaved BinaryPipeline::SavePartFile(int partNo, const QString& baseName) {
    const QString& partsDir = m_context.AppSettings.PartsDir;
    try {
        const QByteArray& text = m_host.article().ArticleText();
        m_parts.store(partNo, baseName, text);
        m_host.countGroupFile();
        ++m_fields.PartsSaved;
        m_view.setLabel(PipelineLabel::lbPartsSaved, QString::number(m_fields.PartsSaved));
        m_host.partStored(m_fields.CurrentFile, partNo, m_fields.PartTotal, text.size());
        m_fields.BytesSaved += text.size();
        showBytesSaved();
        ShowLastFile(QStringLiteral("Part"));
        m_view.setLabel(PipelineLabel::lbLastFile, m_fields.CurrentFile);
        m_view.setLastFileToolTip(m_host.groupSaveDir() + m_fields.CurrentFile);
        return PartSaved::Written;
    } catch (const AppError& error) {
        if (databaseRefused(error)) // the row of a part decoded in place
            return PartSaved::RunEnded;
        if (error.number() == ErrorNumber::DiskFull) {
            stopRun(QStringLiteral("Disk full.\n") + diskFullText({partsDir}));
            return PartSaved::RunEnded;
        }
        if (error.number() == ErrorNumber::PathNotFound) {
            stopRun(QStringLiteral("Sorry, can't find ") + partsDir + QStringLiteral("."));
            return PartSaved::RunEnded;
        }
        const QString report =
            errorReportText(QStringLiteral("SavePartFile"), error.number(), error.description());
        if (error.number() == ErrorNumber::PathFileAccess && !FileWrite::writableDirectory(partsDir)) {
            // A parts directory that cannot be written to (read-only, no
            // permission) would refuse every part: the run ends before the
            // article is recorded, so that the next run fetches it again.
            stopRun(folderRefusedText(partsDir) + QStringLiteral("\n\n") + report);
            return PartSaved::RunEnded;
        }
        // This one part could not be written: told, and the scan goes on.
        m_view.showErrBox(report);
    }
    return PartSaved::NotWritten;
}

void BinaryPipeline::DeleteParts(const QString& baseName, int totalParts) {
    trapErrors(m_postMessages, QStringLiteral("DeleteParts"),
               [&] { m_parts.removeParts(baseName, totalParts); });
}

int BinaryPipeline::partsStored(const QString& baseName, int totalParts) {
    return m_parts.recount(baseName, totalParts);
}
