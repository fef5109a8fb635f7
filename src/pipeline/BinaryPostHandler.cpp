#include "pipeline/BinaryPostHandler.h"

#include "core/AppContext.h"
#include "core/AppError.h"
#include "core/ErrorReport.h"
#include "engine/NewsClient.h"

#include <QFileInfo>

int BinaryPostHandler::ClientArticle::HeaderCount() const {
    return m_scan.client().HeaderCount();
}
QString BinaryPostHandler::ClientArticle::HeaderLine(int index) const {
    return m_scan.client().HeaderLine(index);
}
const QByteArray& BinaryPostHandler::ClientArticle::HeaderText() const {
    return m_scan.client().HeaderText();
}
QString BinaryPostHandler::ClientArticle::SubjectHeader() const {
    return m_scan.client().SubjectHeader();
}
QString BinaryPostHandler::ClientArticle::FromHeader() const {
    return m_scan.client().FromHeader();
}
QString BinaryPostHandler::ClientArticle::NewsgroupsHeader() const {
    return m_scan.client().NewsgroupsHeader();
}
const QByteArray& BinaryPostHandler::ClientArticle::ArticleText() const {
    return m_scan.client().ArticleText();
}

BinaryPostHandler::BinaryPostHandler(AppContext& app, PostScan& scan, PipelineView& pipelineView)
    : m_app(app)
    , m_scan(scan)
    , m_host(scan)
    , m_view(scan, pipelineView)
    , m_pipeline(app, m_fields, m_view, m_host, m_mail)
    , m_flushes(app.AppDatabase, [this](const AppError& error) { m_pipeline.flushFailed(error); }) {
    m_pipeline.setFlushGroup(&m_flushes);
    m_scan.setPostHandler(this);
}

BinaryPostHandler::~BinaryPostHandler() {
    // The joins under way, too; what fails is not recorded and is fetched
    // again by the next run.
    m_pipeline.flushWrites();
    m_scan.setPostHandler(nullptr);
}

void BinaryPostHandler::flushWrites() {
    m_pipeline.flushWrites();
}

void BinaryPostHandler::flushWaiting() {
    m_pipeline.flushWrites(BinaryPipeline::Flush::Waiting);
}

bool BinaryPostHandler::probablyFetched(const QByteArray& overviewLine) {
    // number, subject, ... (RFC 2980 2.8)
    const qsizetype tab = overviewLine.indexOf('\t');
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
        if (m_scan.groupId() != 0 && !overviewPassesGroupFilters(overviewLine, subject))
            return false;
        if (partTotal < 2) {
            if (m_pipeline.inHistory(name))
                return false;
        } else {
            if (partNo < 1 || partNo > partTotal)
                return false;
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
    if (m_readAheadFiles.size() >= kReadAheadFilesKept)
        m_readAheadFiles.clear();
    const auto [at, added] = m_readAheadFiles.try_emplace(key, number.toByteArray());
    return added || at->second == number;
}

bool BinaryPostHandler::overviewPassesGroupFilters(const QByteArray& overviewLine, const QString& subject) {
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
    const qsizetype end = overviewLine.indexOf('\t', from);
    const QByteArrayView bytes =
        QByteArrayView(overviewLine).sliced(from, (end < 0 ? overviewLine.size() : end) - from);
    return m_groupFilters.takes(m_app.AppDatabase, m_scan.groupId(), subject, serverText(fields[2]),
                                bytes.trimmed().toLongLong());
}

void BinaryPostHandler::GotHeader() {
    // A post that fails here is told in the message window and skipped, so
    // that the scan goes on; one whose text was asked for already is not.
    bool asked = false;
    const bool done = trapErrors(m_pipeline.postMessages(), QStringLiteral("GotHeader"), [&] {
        m_pipeline.LoadPostInfo();
        // ScanForBinaryPost may name the file by a Content-Type line instead.
        QString subject = m_scan.currentSubject();
        std::int16_t partNo = 0;
        std::int16_t partTotal = 0;
        const QString name = m_pipeline.ScanForBinaryPost(subject, partNo, partTotal);
        bool fetch = false;
        if (!name.isEmpty() && partNo != 0 && !passesGroupFilters(m_scan.currentSubject())) {
            // Recorded as a skipped article is, and counted.
            ++m_fields.Filtered;
            m_view.setLabel(PipelineLabel::lbFiltered, QString::number(m_fields.Filtered));
        } else if (!name.isEmpty() && partNo != 0) {
            if (partTotal < 2) {
                if (!m_pipeline.CheckHistory(name)) {
                    m_fields.ArticleAction = kActionSaveFile;
                    m_fields.CurrentFile = name;
                    m_scan.armDeadline();
                    m_scan.fileStarted(name, partNo, partTotal);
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
                    m_scan.armDeadline();
                    m_scan.fileStarted(name, partNo, partTotal);
                    fetch = true;
                }
            }
        }
        if (fetch) {
            asked = true;
            m_scan.fetchArticle();
            return;
        }
        m_flushes.batchWrites();
        m_scan.recordCurrentArticle();
        m_scan.nextArticle();
    });
    if (!done && !asked) {
        trapErrors(m_app.messages, QStringLiteral("GotHeader"), [&] {
            m_scan.recordCurrentArticle();
            m_scan.nextArticle();
        });
    }
}

// A single-part file: decoded from the article text into the group's save-to
// directory, off this thread.
void BinaryPostHandler::SaveFile() {
    QString encoding = QStringLiteral("x-uuencode");
    for (int i = 0; i < m_scan.client().HeaderCount(); ++i) {
        if (m_scan.client().HeaderLine(i) == QLatin1String("Content-Transfer-Encoding: base64"))
            encoding = QStringLiteral("base64");
    }
    m_pipeline.SaveFile(m_scan.client().ArticleText(), encoding, m_fields.CurrentFile,
                        m_scan.groupSaveDir() + m_fields.CurrentFile);
}

bool BinaryPostHandler::passesGroupFilters(const QString& subject) {
    if (m_scan.groupId() == 0)
        return true;
    QStringList problems;
    const bool takes = m_groupFilters.takes(m_app.AppDatabase, m_scan.groupId(), subject,
                                            m_scan.currentFrom(), m_scan.currentBytes(), &problems);
    for (const QString& problem : std::as_const(problems))
        m_view.showErrBox(QStringLiteral("The filters of ") + m_scan.groupName() + QStringLiteral(": ") +
                          problem);
    return takes;
}

void BinaryPostHandler::GotArticle() {
    const bool saveFile = m_fields.ArticleAction == kActionSaveFile;
    try {
        if (saveFile) {
            SaveFile();
        } else if (m_fields.ArticleAction == kActionStorePart) {
            // After a disk or directory failure the run is ending, and the
            // part stays unrecorded so that the next run fetches it again.
            if (!m_pipeline.StorePart(m_fields.CurrentFile, m_fields.PartNo, m_fields.PartTotal))
                return;
        }
        m_scan.recordCurrentArticle();
        m_scan.countGroupFiles(1);
        // Every ~100 ms or 32 MB the files written reach the disk, and with
        // them the positions and rows recorded since.
        if (!m_pipeline.flushWrites(BinaryPipeline::Flush::WhenDue))
            return;
        m_scan.nextArticle();
    } catch (const AppError& error) {
        // One post's failure is told and the scan goes on with the next; a
        // full disk or a save-to directory that is gone ends the run.
        if (!m_pipeline.articleFailed(error))
            return;
        trapErrors(m_app.messages, QStringLiteral("GotArticle"), [&] {
            m_scan.recordCurrentArticle();
            m_scan.nextArticle();
        });
    } catch (const std::exception& error) {
        m_app.messages.information(
            errorReportText(QStringLiteral("GotArticle"), 51, QString::fromUtf8(error.what())));
    }
}

void BinaryPostHandler::ExpireStaleParts() {
    m_pipeline.ExpireParts();
}
