#include "pipeline/BinaryPipeline.h"

#include "core/AppContext.h"
#include "core/AppError.h"
#include "core/ErrorReport.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

namespace {

// Searched in this order: the first that occurs anywhere in the subject wins.
// Today's formats come after the seven older ones, so that a subject naming
// both kinds of file keeps the name it always had.
const std::array<RecognisedExtension, 13> kExtensions{{
    {QLatin1StringView(".jpg"), kKindImage},
    {QLatin1StringView(".jpeg"), kKindImage},
    {QLatin1StringView(".gif"), kKindImage},
    {QLatin1StringView(".mov"), kKindMovie},
    {QLatin1StringView(".avi"), kKindMovie},
    {QLatin1StringView(".mpg"), kKindMovie},
    {QLatin1StringView(".mpeg"), kKindMovie},
    {QLatin1StringView(".png"), kKindImage},
    {QLatin1StringView(".webp"), kKindImage},
    {QLatin1StringView(".mp4"), kKindMovie},
    {QLatin1StringView(".mkv"), kKindMovie},
    {QLatin1StringView(".m4v"), kKindMovie},
    {QLatin1StringView(".webm"), kKindMovie},
}};

const std::array<QLatin1StringView, 3> kSkipList{QLatin1StringView("Grabwell"), QLatin1StringView("Castelle"),
                                                 QLatin1StringView("Vistrum")};

const QString kForbidden = QStringLiteral("\\/*:?\"<>|'");

// Reads a part number: blanks around, a sign and a decimal point allowed; a
// fraction goes to the nearest whole number (halves to even). Empty or other
// text is no number; a value outside 16 bits throws Overflow.
std::optional<std::int16_t> readNumber(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    qsizetype digits = 0, points = 0;
    for (qsizetype j = i; j < t.size(); ++j) {
        if (t[j] >= u'0' && t[j] <= u'9')
            ++digits;
        else if (t[j] == u'.' && points == 0)
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    const double value = std::nearbyint(t.toDouble());
    if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max())
        throw AppError(ErrorNumber::Overflow, QStringLiteral("Overflow"));
    return static_cast<std::int16_t>(value);
}

} // namespace

std::span<const RecognisedExtension> recognisedExtensions() {
    return kExtensions;
}

QString kindOfFileName(const QString& name) {
    for (const RecognisedExtension& row : kExtensions) {
        if (name.endsWith(row.extension, Qt::CaseInsensitive))
            return row.kind;
    }
    return {};
}

QString wantedKindOfFileName(const QString& name, const AppSettings& settings) {
    for (const RecognisedExtension& row : kExtensions) {
        if (!name.endsWith(row.extension, Qt::CaseInsensitive))
            continue;
        const bool kindOn = row.kind == kKindMovie ? settings.DownloadMovies : settings.DownloadImages;
        return kindOn && !settings.ExtensionsOff.contains(row.extension) ? row.kind : QString();
    }
    return {};
}

std::int16_t BinaryPipeline::CrossPost() {
    std::int16_t commas = 0;
    trapErrors(m_postMessages, QStringLiteral("CrossPost"), [&] {
        const qsizetype count = m_host.article().NewsgroupsHeader().count(u',');
        if (count > std::numeric_limits<std::int16_t>::max())
            throw AppError(ErrorNumber::Overflow, QStringLiteral("Overflow"));
        commas = static_cast<std::int16_t>(count);
    });
    return commas;
}

bool namesProduct(const QString& subject) {
    for (const QLatin1StringView name : kSkipList) {
        if (subject.indexOf(name, 0, Qt::CaseInsensitive) >= 1)
            return true;
    }
    return false;
}

QString fileNamedBy(const QString& s, const AppSettings& settings, QString& kind, std::int16_t& partNo,
                    std::int16_t& partTotal, PostFileName::Verdict* refused) {
    // 4. The first extension in table order that occurs anywhere; one
    // turned off is passed over as if it were not in the table.
    qsizetype dot = -1, last = -1;
    for (const RecognisedExtension& row : kExtensions) {
        if (!settings.ExtensionsOff.isEmpty() && settings.ExtensionsOff.contains(row.extension))
            continue;
        dot = s.indexOf(row.extension, 0, Qt::CaseInsensitive);
        if (dot >= 0) {
            last = dot + row.extension.size() - 1;
            kind = row.kind;
            break;
        }
    }
    if (dot < 0)
        return {};
    // 5. Kinds the user does not want.
    if (kind == kKindMovie && !settings.DownloadMovies)
        return {};
    if (kind == kKindImage && !settings.DownloadImages)
        return {};
    // 6, 7. The name runs from after the last blank or double quote before the dot to the extension's end.
    qsizetype start = dot - 1;
    while (start >= 0 && s[start] != u' ' && s[start] != u'"')
        --start;
    ++start;
    const QString name = s.mid(start, last - start + 1);
    // The rule for every name taken from a post, before the ones below: no
    // control character, no name of the program's own files, nothing but
    // dots, and no longer than the file system takes.
    const PostFileName::Verdict verdict = PostFileName::judge(name);
    if (verdict.refusal != PostFileName::Refusal::None) {
        if (refused)
            *refused = verdict;
        return {};
    }
    // 8. Characters no file name may hold (this also keeps the name inside
    // its directory), in the whole name, before any shortening.
    for (const QChar c : name) {
        if (kForbidden.contains(c))
            return {};
    }
    // 9. "(n/m)" after the extension.
    const QString rest = s.mid(last + 1);
    const qsizetype u = rest.indexOf(u'(');
    const qsizetype v = rest.indexOf(u')');
    const qsizetype w = u < 0 ? -1 : rest.indexOf(u'/', u);
    if (u < 0 || v < 0 || v < u || w < 0 || w > v) {
        partNo = 1;
    } else if (const auto n = readNumber(rest.mid(u + 1, w - u - 1)); !n) {
        partNo = 1;
    } else {
        partNo = *n;
        if (const auto m = readNumber(rest.mid(w + 1, v - w - 1)))
            partTotal = *m;
        else
            partNo = 1;
    }
    // 10.
    return verdict.name;
}

QString BinaryPipeline::ScanForBinaryPost(QString& subject, std::int16_t& partNo, std::int16_t& partTotal) {
    QString result;
    trapErrors(m_postMessages, QStringLiteral("ScanForBinaryPost"), [&] {
        // 1. A product name anywhere but at the very start marks an advertisement.
        if (namesProduct(subject))
            return;
        // 2. Posted to too many groups.
        if (CrossPost() > m_context.AppSettings.CrossPostThreshold) {
            ++m_fields.CrossPostsSkipped;
            m_view.setLabel(PipelineLabel::lbCross, QString::number(m_fields.CrossPostsSkipped));
            return;
        }
        // 3. A multipart body is never taken; a picture Content-Type line names the file instead.
        const ArticleSource& article = m_host.article();
        for (int i = 0; i < article.HeaderCount(); ++i) {
            const QString line = article.HeaderLine(i);
            if (line.startsWith(QLatin1String("Content-Type: multipart")))
                return;
            if (line.startsWith(QLatin1String("Content-Type: image/jpeg")) ||
                line.startsWith(QLatin1String("Content-Type: image/gif"))) {
                subject = line;
                break;
            }
        }
        PostFileName::Verdict refused;
        result = fileNamedBy(subject, m_context.AppSettings, m_fields.FileKind, partNo, partTotal, &refused);
        if (refused.refusal != PostFileName::Refusal::None) {
            // Skipped and counted, never renamed into something else.
            ++m_fields.NamesRefused;
            m_view.setLabel(PipelineLabel::lbRefused, QString::number(m_fields.NamesRefused));
            m_view.showErrBox(QStringLiteral("Skipped article %1, file name \"%2\": %3.")
                                  .arg(QString::number(m_host.currentArticleNo()),
                                       PostFileName::printable(refused.given),
                                       PostFileName::refusalText(refused.refusal)));
        }
    });
    return result;
}
