/*
 * Drives the scan of a group article by article, deciding from the header whether to fetch an
 * article and then storing what arrives. GotHeader either records the article and moves on, or
 * notes the action, file and part in m_fields and asks for the text; GotArticle later acts on
 * those notes. Both advance OverviewIndex and call ScanGroup when they are finished with an
 * article. probablyFetched forecasts the same decision from a raw overview line, ahead of
 * GotHeader. Multi-part files, history and the last-file display are left to m_pipeline.
 */
#include "pipeline/PipelineEngine.h"

#include "core/AppContext.h"
#include "core/AppError.h"
#include "core/Clock.h"
#include "core/ErrorReport.h"
#include "engine/NewsClient.h"

#include <QFileInfo>

// These getters ask the engine's client at the moment of the call and keep nothing, so their
// answers concern whatever article the client holds then.
int PipelineEngine::ClientArticle::HeaderCount() const {
    return m_engine.client().HeaderCount();
}
QString PipelineEngine::ClientArticle::HeaderLine(int index) const {
    return m_engine.client().HeaderLine(index);
}
const QByteArray& PipelineEngine::ClientArticle::HeaderText() const {
    return m_engine.client().HeaderText();
}
QString PipelineEngine::ClientArticle::SubjectHeader() const {
    return m_engine.client().SubjectHeader();
}
QString PipelineEngine::ClientArticle::FromHeader() const {
    return m_engine.client().FromHeader();
}
QString PipelineEngine::ClientArticle::NewsgroupsHeader() const {
    return m_engine.client().NewsgroupsHeader();
}
const QByteArray& PipelineEngine::ClientArticle::ArticleText() const {
    return m_engine.client().ArticleText();
}

// Two labels belong to the scan view and the rest go to the pipeline view, so the pipeline can set
// a label without knowing which window shows it.
void PipelineEngine::RoutedView::setLabel(PipelineLabel label, const QString& text) {
    if (label == PipelineLabel::lbStatus2)
        m_scan.setLabelText(ScanLabel::lbStatus2, text);
    else if (label == PipelineLabel::lbPartsLeft)
        m_scan.setLabelText(ScanLabel::lbPartsLeft, text);
    else
        m_pipeline.setLabel(label, text);
}

PipelineEngine::PipelineEngine(AppContext& app, SiteData& siteData, ScanView& scanView,
                               PipelineView& pipelineView, QObject* parent)
    : ScanEngine(app, siteData, scanView, parent)
    , m_host(*this)
    , m_view(scanView, pipelineView)
    , m_pipeline(app, m_context, m_fields, m_view, m_host, m_mail) {
    setWholeArticleHint([this](const QByteArray& line) { return probablyFetched(line); });
}

// A forecast of whether GotHeader will fetch this article. It repeats GotHeader's tests through
// inHistory and partNeed rather than CheckHistory and CheckPart, because CheckPart also counts
// duplicates, changes labels and reports disagreements, which must happen only when the article's
// turn comes. A change to the tests in GotHeader belongs here too.
bool PipelineEngine::probablyFetched(const QByteArray& overviewLine) {
    // number, subject, ... (RFC 2980 2.8)
    const qsizetype tab = overviewLine.indexOf('\t');
    // With no first tab this searches from position 0 and also finds nothing, so testing both
    // results afterwards is enough.
    const qsizetype end = overviewLine.indexOf('\t', tab + 1);
    if (tab < 0 || end < 0)
        return false;
    const QString subject = serverText(QByteArrayView(overviewLine).sliced(tab + 1, end - tab - 1));
    if (namesProduct(subject))
        return false;
    QString kind;
    std::int16_t partNo = 0;
    std::int16_t partTotal = 0;
    QString name;
    try {
        name = fileNamedBy(subject, m_app.AppSettings, kind, partNo, partTotal);
        if (name.isEmpty() || partNo == 0)
            return false;
        if (m_context.GroupRecord && !overviewPassesGroupFilters(overviewLine, subject))
            return false;
        if (partTotal < 2) {
            if (m_pipeline.inHistory(name))
                return false;
        } else {
            if (partNo < 1 || partNo > partTotal)
                return false;
            // These are the two answers for which CheckPart returns true; a part already stored,
            // or one its file does not have, is not wanted.
            const auto need = m_pipeline.partNeed(name, partNo);
            if (need != BinaryPipeline::PartNeed::FirstOfFile && need != BinaryPipeline::PartNeed::Missing)
                return false;
        }
    } catch (const AppError&) {
        return false; // GotHeader reports it
    }
    // A repost of a file or part already read ahead is a duplicate by the
    // time GotHeader comes to it.
    const QString key = name + QLatin1Char('\n') + QString::number(partTotal < 2 ? 0 : partNo);
    const QByteArrayView number = QByteArrayView(overviewLine).first(tab);
    // The map is emptied whole once it reaches its limit. That forgets earlier names, so a repost
    // may be forecast as wanted, but GotHeader still makes the real decision.
    if (m_readAheadFiles.size() >= kReadAheadFilesKept)
        m_readAheadFiles.clear();
    const auto [at, added] = m_readAheadFiles.try_emplace(key, number.toByteArray());
    // The first article with a key wins. Asking again about that same article number still answers
    // true, while another number with the same key is a repost.
    return added || at->second == number;
}

// The caller must have checked that GroupRecord is set, since it is dereferenced here. Problems in
// the filters are not collected; passesGroupFilters shows them when the article is reached.
bool PipelineEngine::overviewPassesGroupFilters(const QByteArray& overviewLine, const QString& subject) {
    // number, subject, from, date, message-id, references, then bytes (RFC 2980 2.8)
    QByteArrayView fields[6];
    qsizetype from = 0;
    for (QByteArrayView& field : fields) {
        const qsizetype tab = overviewLine.indexOf('\t', from);
        if (tab < 0)
            return true; // too short to judge: GotHeader will
        field = QByteArrayView(overviewLine).sliced(from, tab - from);
        from = tab + 1;
    }
    // After six fields, from stands just past the sixth tab. The byte count runs to the next tab,
    // or to the end of the line if nothing follows, and text that is no number counts as 0.
    const qsizetype end = overviewLine.indexOf('\t', from);
    const QByteArrayView bytes =
        QByteArrayView(overviewLine).sliced(from, (end < 0 ? overviewLine.size() : end) - from);
    return m_groupFilters.takes(m_app.AppDatabase, m_context.GroupRecord->ID, subject, serverText(fields[2]),
                                bytes.trimmed().toLongLong());
}

// Has two ways out: a wanted article is requested and the method returns with OverviewIndex
// unchanged, leaving GotArticle to advance it; any other article is recorded, passed over and
// followed by ScanGroup at once.
void PipelineEngine::GotHeader() {
    trapErrors(m_app.messages, QStringLiteral("GotHeader"), [&] {
        m_pipeline.LoadPostInfo();
        std::int16_t partNo = 0;
        std::int16_t partTotal = 0;
        const QString overviewSubject = m_context.Current.Subject; // the recogniser may replace it
        const QString name = m_pipeline.ScanForBinaryPost(m_context.Current.Subject, partNo, partTotal);
        bool fetch = false;
        // The filters see the subject as the overview gave it, the same text probablyFetched
        // tests. They are asked only about articles recognised as a file, so Filtered does not
        // count other posts.
        if (!name.isEmpty() && partNo != 0 && !passesGroupFilters(overviewSubject)) {
            // Recorded as a skipped article is, and counted.
            ++m_fields.Filtered;
            m_view.setLabel(PipelineLabel::lbFiltered, QString::number(m_fields.Filtered));
        } else if (!name.isEmpty() && partNo != 0) {
            // A total of 0 or 1 means the whole file is in this article, so history decides
            // instead of the Parts table.
            if (partTotal < 2) {
                if (!m_pipeline.CheckHistory(name)) {
                    m_fields.ArticleAction = kActionSaveFile;
                    m_fields.CurrentFile = name;
                    ArmDeadline();
                    m_view.setLabel(PipelineLabel::lbStatus2, QStringLiteral("Downloading: ") + name);
                    m_view.setLabel(PipelineLabel::lbPartsLeft, QString());
                    fetch = true;
                }
            } else if (partNo >= 1 && partNo <= partTotal) {
                // A part numbered outside 1..total could never complete its
                // file, so it is not fetched.
                m_fields.CurrentFile = name;
                if (m_pipeline.CheckPart(name, partNo, partTotal)) {
                    m_fields.ArticleAction = kActionStorePart;
                    m_fields.PartNo = partNo;
                    m_fields.PartTotal = partTotal;
                    ArmDeadline();
                    m_view.setLabel(PipelineLabel::lbStatus2,
                                    QStringLiteral("Downloading: ") + name + QStringLiteral(" (part ") +
                                        QString::number(partNo) + QStringLiteral(" of ") +
                                        QString::number(partTotal) + QStringLiteral(")"));
                    fetch = true;
                }
            }
        }
        if (fetch) {
            // The waiting state, article number and start time are all in place before the request
            // goes out, so whatever handles the reply finds them set.
            m_context.AwaitingResponse = true;
            client().ArticleNumber = m_context.Current.ArticleNo;
            m_context.DownloadStart = m_app.clock.now();
            m_context.State = SessionState::AwaitArticle;
            client().FetchArticle();
            return;
        }
        RecordCurrentArticle();
        ++m_context.OverviewIndex;
        ScanGroup();
    });
}

// A single-part file: decoded from the article text into the group's save-to directory.
void PipelineEngine::SaveFile() {
    m_mail.MessageText = client().ArticleText();
    m_mail.AttachmentPath = m_context.GroupSaveDir + m_fields.CurrentFile;
    m_mail.DecodeSource = DecodeSourceValue::MessageText;
    // The text is taken as uuencoded unless a header line equals the base64 one exactly.
    QString encoding = QStringLiteral("x-uuencode");
    for (int i = 0; i < client().HeaderCount(); ++i) {
        if (client().HeaderLine(i) == QLatin1String("Content-Transfer-Encoding: base64"))
            encoding = QStringLiteral("base64");
    }
    m_mail.Encoding = encoding;
    m_mail.Action(kActionDecode);
    m_mail.MessageText.clear();
    if (m_fields.FileKind == kKindImage)
        ++m_fields.ImagesSaved;
    else
        ++m_fields.MoviesSaved;
    m_view.setLabel(PipelineLabel::lbLastFile, m_fields.CurrentFile);
    m_view.setLastFileToolTip(m_context.GroupSaveDir + m_fields.CurrentFile);
    // Measured on the decoded file, not the article text, so this is the size that goes into
    // BytesSaved and the history row. The row comes last: an error thrown by the decoding leaves
    // the file out of the history and the counters unchanged.
    const qint64 length = QFileInfo(m_mail.AttachmentPath).size();
    m_fields.BytesSaved += length;
    m_view.setLabel(PipelineLabel::lbBytesSaved, megabytesText(m_fields.BytesSaved));
    m_view.setLabel(PipelineLabel::lbStatus2, QStringLiteral("Finished downloading ") + m_fields.CurrentFile);
    m_pipeline.AddHistoryRow(m_fields.CurrentFile, length);
}

// Without a group record there are no filters to apply and everything passes. A filter that cannot
// be used is shown to the user and matches nothing, but the answer from the others still stands.
bool PipelineEngine::passesGroupFilters(const QString& subject) {
    if (!m_context.GroupRecord)
        return true;
    QStringList problems;
    const bool takes = m_groupFilters.takes(m_app.AppDatabase, m_context.GroupRecord->ID, subject,
                                            m_context.Current.From, m_context.Current.Bytes, &problems);
    for (const QString& problem : std::as_const(problems))
        m_view.showErrBox(QStringLiteral("The filters of ") + m_context.GroupRecord->Name +
                          QStringLiteral(": ") + problem + QStringLiteral(" It matches nothing."));
    return takes;
}

void PipelineEngine::stopRun(const QString& message) {
    m_view.showErrBox(message);
    GracefullDisconnect();
}

// Finishes the article that GotHeader requested. The order matters: the text is stored before the
// article is recorded, so a failure that ends the run leaves it unrecorded for the next run to
// fetch.
void PipelineEngine::GotArticle() {
    const bool saveFile = m_fields.ArticleAction == kActionSaveFile;
    try {
        m_context.AwaitingResponse = false;
        if (saveFile) {
            SaveFile();
        } else if (m_fields.ArticleAction == kActionStorePart) {
            // After a disk or directory failure the run is ending, and the
            // part stays unrecorded so that the next run fetches it again.
            if (!m_pipeline.StorePart(m_fields.CurrentFile, m_fields.PartNo, m_fields.PartTotal))
                return;
        }
        RecordCurrentArticle();
        if (saveFile && m_fields.FileKind == kKindMovie) {
            m_view.setLabel(PipelineLabel::lbMoviesSaved, QString::number(m_fields.MoviesSaved));
            m_pipeline.ShowLastFile(QStringLiteral("Movie"));
        } else if (saveFile) {
            m_view.setLabel(PipelineLabel::lbImagesSaved, QString::number(m_fields.ImagesSaved));
            m_pipeline.ShowLastFile(QStringLiteral("File"));
        }
        ++m_context.GroupFileCount;
        ++m_context.OverviewIndex;
        ScanGroup();
    } catch (const AppError& error) {
        // A full disk or missing directory would fail the following articles too, so these cases
        // end the run and return before anything is recorded.
        switch (error.number()) {
        case ErrorNumber::DiskFull:
        case DecoderError::DiskFull:
            stopRun(QStringLiteral("Disk full."));
            return;
        case DecoderError::DirectoryMissing:
            stopRun(QStringLiteral("Sorry, can't find ") + m_context.GroupSaveDir + QStringLiteral("."));
            return;
        default:
            break;
        }
        m_app.messages.information(
            errorReportText(QStringLiteral("GotArticle"), error.number(), error.description()));
        // A damaged or empty article is finished with: the scan goes on with
        // the next one instead of standing still.
        if (isDecoderDataError(error.number())) {
            // An exception thrown inside a catch block is not caught by its neighbours, so
            // recording and scanning on need a trap of their own here.
            trapErrors(m_app.messages, QStringLiteral("GotArticle"), [&] {
                RecordCurrentArticle();
                ++m_context.OverviewIndex;
                ScanGroup();
            });
        }
    } catch (const std::exception& error) {
        m_app.messages.information(
            errorReportText(QStringLiteral("GotArticle"), 51, QString::fromUtf8(error.what())));
    }
}

void PipelineEngine::ExpireStaleParts() {
    m_pipeline.ExpireParts();
}
