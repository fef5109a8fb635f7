#include "pipeline/BinaryPipeline.h"

#include "core/AppContext.h"
#include "core/AppError.h"
#include "core/ErrorReport.h"
#include "pipeline/FileWrite.h"

#include <QSaveFile>

BinaryPipeline::BinaryPipeline(AppContext& context, PipelineFields& fields, PipelineView& view,
                               PipelineHost& host, MailDecoder& decoder)
    : m_context(context)
    , m_fields(fields)
    , m_view(view)
    , m_host(host)
    , m_decoder(decoder)
    , m_postMessages(view, context.messages) {}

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
    m_host.GracefullDisconnect();
}

bool BinaryPipeline::articleFailed(const AppError& error) {
    switch (error.number()) {
    case ErrorNumber::DiskFull:
    case DecoderError::DiskFull:
        stopRun(QStringLiteral("Disk full."));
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
        stopRun(report);
        return false;
    }
    m_view.showErrBox(report);
    return true;
}

// Written under a temporary name and renamed into place when whole.
void BinaryPipeline::writeWholeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    FileWrite::open(file, ErrorNumber::PathNotFound, ErrorNumber::DiskFull);
    FileWrite::writeAll(file, bytes.constData(), bytes.size(), ErrorNumber::DiskFull);
    FileWrite::commit(file, ErrorNumber::DiskFull);
}
