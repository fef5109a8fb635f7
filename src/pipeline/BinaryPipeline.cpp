#include "pipeline/BinaryPipeline.h"

#include "core/AppContext.h"
#include "core/AppError.h"
#include "core/ErrorReport.h"
#include "engine/NewsClient.h"
#include "pipeline/FileWrite.h"
#include "pipeline/FlushGroup.h"

#include <QFileInfo>

#include <memory>

BinaryPipeline::BinaryPipeline(AppContext& context, PipelineState& fields, PipelineView& view,
                               PipelineHost& host, MailDecoder& decoder)
    : m_context(context)
    , m_fields(fields)
    , m_view(view)
    , m_host(host)
    , m_decoder(decoder)
    , m_history(context.AppDatabase, context.clock)
    , m_postMessages(view, context.messages)
    , m_parts(context.AppDatabase, context.AppSettings.PartsDir) {
    m_parts.setRefused([this](const QString& baseName, int partNo, const AppError& error) {
        partRefused(baseName, partNo, error);
    });
}

QString megabytesText(std::int64_t bytes) {
    // "#####.00": two decimals, no zero before the point below one.
    QString text = QString::number(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', 2);
    if (text.startsWith(QLatin1String("0.")))
        text.remove(0, 1);
    return text;
}

void BinaryPipeline::showBytesSaved() {
    m_view.setLabel(PipelineLabel::lbBytesSaved, megabytesText(m_fields.BytesSaved));
}

void BinaryPipeline::stopRun(const QString& message) {
    m_view.showErrBox(message);
    // Nothing past the failure is recorded, though files under way may
    // still finish.
    m_host.keepPositions();
    m_host.disconnectGracefully();
}

bool BinaryPipeline::databaseRefused(const AppError& error) {
    if (!ErrorNumber::refusedByDatabase(error.number()))
        return false;
    // Every later write of the run would fail the same way.
    if (!m_databaseRefusalTold)
        stopRun(QString::number(error.number()) + QStringLiteral(" - ") + error.description() +
                QStringLiteral(". The scan stops."));
    m_databaseRefusalTold = true;
    return true;
}

bool BinaryPipeline::articleFailed(const AppError& error) {
    if (databaseRefused(error))
        return false;
    switch (error.number()) {
    case ErrorNumber::DiskFull:
    case DecoderError::DiskFull:
        stopRun(QStringLiteral("Disk full.\n") + diskFullText({m_host.groupSaveDir()}));
        return false;
    case DecoderError::DirectoryMissing:
        stopRun(QStringLiteral("Sorry, can't find ") + m_host.groupSaveDir() + QStringLiteral("."));
        return false;
    default:
        break;
    }
    const QString report = errorReportText(QStringLiteral("GotArticle"), error.number(), error.description());
    // A directory that takes no file at all would fail every post the same way.
    if (error.number() == ErrorNumber::PathFileAccess &&
        !FileWrite::writableDirectory(m_host.groupSaveDir())) {
        stopRun(folderRefusedText(m_host.groupSaveDir()) + QStringLiteral("\n\n") + report);
        return false;
    }
    m_view.showErrBox(report);
    return true;
}

void BinaryPipeline::SaveFile(const QByteArray& text, const QString& encoding, const QString& fileName,
                              const QString& path) {
    const SaveRequest request{
        fileName, path, m_fields.FileKind,
        m_context.AppSettings.SaveHeaders ? QVariant(serverText(m_host.article().HeaderText())) : QVariant(),
        m_host.holdCurrentArticle()};
    if (m_flushes)
        m_flushes->batchWrites(); // the scan's positions meanwhile go in one commit
    // With a flush group, the directory is synced by its next flush, before
    // the history row is committed (see saved()).
    const quint64 task = m_decodes.add(
        [text, encoding, path, syncDirectory = m_flushes == nullptr] {
            return DecodeThreads::decodeText(text, encoding, path, syncDirectory);
        },
        [this, request](const DecodeThreads::Outcome& outcome) { saved(request, outcome); });
    m_history.saveStarted(fileName, task);
    m_host.fileDownloaded(fileName);
}

void BinaryPipeline::saved(const SaveRequest& request, const DecodeThreads::Outcome& outcome) {
    const int foundAgain = m_history.saveEnded(request.fileName);
    if (outcome.decode) {
        // Told, and the scan goes on; or the run ends (a full disk, the
        // save-to directory gone), and the article is not recorded.
        return endHold(request.held,
                       articleFailed(AppError(outcome.decode->number, outcome.decode->description)));
    }
    if (m_flushes)
        m_flushes->madeDurable(request.path);
    if (request.kind == kKindImage)
        ++m_fields.ImagesSaved;
    else
        ++m_fields.MoviesSaved;
    const qint64 length = QFileInfo(request.path).size();
    m_fields.BytesSaved += length;
    showBytesSaved();
    nameSavedFile(request.fileName, request.path);
    try {
        m_history.add(request.fileName, length, request.headers, 1 + foundAgain);
    } catch (const AppError& error) {
        return endHold(request.held, articleFailed(error));
    }
    showSavedFile(request.path, request.kind);
    endHold(request.held, true);
}

void BinaryPipeline::nameSavedFile(const QString& fileName, const QString& path) {
    m_view.setLabel(PipelineLabel::lbLastFile, fileName);
    m_view.setLastFileToolTip(path);
    m_host.fileSaved(fileName, path);
}

void BinaryPipeline::showSavedFile(const QString& path, const QString& kind) {
    m_decoder.AttachmentPath = path; // the file the viewer shows
    if (kind == kKindMovie) {
        m_view.setLabel(PipelineLabel::lbMoviesSaved, QString::number(m_fields.MoviesSaved));
        ShowLastFile(QStringLiteral("Movie"));
    } else {
        m_view.setLabel(PipelineLabel::lbImagesSaved, QString::number(m_fields.ImagesSaved));
        ShowLastFile(QStringLiteral("File"));
    }
}

void BinaryPipeline::ShowLastFile(const QString& kind) {
    const QString& path = m_decoder.AttachmentPath;
    // A movie is never loaded as a picture (which would find it no picture
    // and remove it), whatever the caller took it for.
    const bool movie = kind == QLatin1String("Movie") ||
                       (kind == QLatin1String("File") && kindOfFileName(path) == kKindMovie);
    const bool picture = kind == QLatin1String("File") && !movie;
    if (!movie && !picture && kind != QLatin1String("Part"))
        return; // a kind of its own: the picture on show stays
    if (m_lastFileView) {
        m_lastFileView->ShowLastFile(movie     ? LastFileView::Shown::Movie
                                     : picture ? LastFileView::Shown::Picture
                                               : LastFileView::Shown::Part,
                                     path);
    } else if (picture) {
        m_pictureCheck.request(0, path, PictureCheck::kCheckBox);
    }
}

void BinaryPipeline::setFlushGroup(FlushGroup* flushes) {
    m_flushes = flushes;
    m_parts.setFlushGroup(flushes);
}

bool BinaryPipeline::flushWrites(Flush what) {
    try {
        if (what == Flush::WhenDue) {
            if (m_flushes)
                m_flushes->flushIfDue();
            return true;
        }
        // The files waiting, which start the joins waiting for them; the
        // joins and saves under way; what they record.
        if (m_flushes)
            m_flushes->flush();
        if (what == Flush::Waiting)
            return true;
        m_decodes.finish();
        if (m_flushes)
            m_flushes->flush();
        // Part files put into the directory from outside, between two runs,
        // are found by the next one.
        m_parts.forget();
        m_databaseRefusalTold = false;
        return true;
    } catch (const AppError& error) {
        flushFailed(error);
        if (what == Flush::Everything)
            m_databaseRefusalTold = false;
        return false;
    }
}

void BinaryPipeline::flushFailed(const AppError& error) {
    // What was written since the last flush is not recorded; the run ends
    // so that nothing after it is recorded either.
    if (databaseRefused(error))
        return;
    if (error.number() == ErrorNumber::DiskFull || error.number() == DecoderError::DiskFull)
        stopRun(QStringLiteral("Disk full.\n") +
                diskFullText({m_host.groupSaveDir(), m_context.AppSettings.PartsDir}));
    else
        stopRun(errorReportText(QStringLiteral("FlushFiles"), error.number(), error.description()));
}

void BinaryPipeline::LoadPostInfo() {
    trapErrors(m_postMessages, QStringLiteral("LoadPostInfo"), [&] {
        PostInfoView* info = m_view.postInfo();
        if (!info)
            return;
        const ArticleSource& article = m_host.article();
        const QString subject = article.SubjectHeader();
        info->setSubject(subject);
        info->setFrom(article.FromHeader());
        info->setOther(QString());
        if (subject.isEmpty())
            return;
        QString other;
        for (int i = 0; i < article.HeaderCount(); ++i) {
            const QString line = article.HeaderLine(i);
            if (line.startsWith(QLatin1String("Subject")) || line.startsWith(QLatin1String("From")))
                continue;
            other += line + QStringLiteral("\r\n");
        }
        info->setOther(other);
    });
}
