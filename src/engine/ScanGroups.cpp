#include "engine/ScanEngine.h"

#include "core/AppContext.h"
#include "core/AppError.h"
#include "core/Database.h"
#include "core/ErrorReport.h"
#include "core/NewsgroupTable.h"
#include "engine/NewsClient.h"
#include "engine/ScanShared.h"
#include "engine/ScanView.h"

#include <QSqlQuery>
#include <QVarLengthArray>

#include <algorithm>
#include <cctype>
#include <optional>

using namespace ScanShared;

namespace {

constexpr std::int64_t kBatchSpan = 101; // a batch is start to start + 101 (or the group's end)

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The decimal number at the start of field, rounded to the nearest integer
// (halves to even), read exactly: 0 when the field does not start with a
// number, nullopt when it does not fit in 63 bits.
std::optional<std::int64_t> leadingNumber(QByteArrayView field) {
    qsizetype at = 0;
    while (at < field.size() && (field[at] == ' ' || field[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < field.size() && (field[at] == '-' || field[at] == '+'))
        negative = field[at++] == '-';
    std::int64_t value = 0;
    bool overflow = false;
    bool digits = false;
    for (; at < field.size() && isDigit(field[at]); ++at) {
        digits = true;
        overflow = overflow || __builtin_mul_overflow(value, 10, &value) ||
                   __builtin_add_overflow(value, field[at] - '0', &value);
    }
    int firstDecimal = -1;
    bool restNonZero = false;
    if (at < field.size() && field[at] == '.') {
        for (++at; at < field.size() && isDigit(field[at]); ++at) {
            digits = true;
            if (firstDecimal < 0)
                firstDecimal = field[at] - '0';
            else
                restNonZero = restNonZero || field[at] != '0';
        }
    }
    if (!digits)
        return 0;
    if (overflow)
        return std::nullopt;
    const bool up = firstDecimal > 5 || (firstDecimal == 5 && (restNonZero || value % 2 == 1));
    if (up && __builtin_add_overflow(value, 1, &value))
        return std::nullopt;
    return negative ? -value : value;
}

} // namespace

void ScanEngine::InitGroup() {
    trapErrors(m_app.messages, QStringLiteral("InitGroup"), [&] {
        if (restBeforeSelecting())
            return;
        if (m_newsgroups.eof())
            throw noCurrentRecord();
        const ChannelRow& row = m_newsgroups.current();
        m_client->GroupName = row.Name;
        m_context.GroupSaveDir = row.Save_To_Dir;
        if (!m_context.GroupSaveDir.endsWith(QLatin1Char('/')))
            m_context.GroupSaveDir += QLatin1Char('/');
        m_context.GroupFileCount = 0;
        m_context.AwaitingResponse = true;
        armDeadline();
        m_context.State = SessionState::AwaitGroup;
        m_client->SelectGroup();
    });
}

void ScanEngine::GroupSelected() {
    trapErrors(m_app.messages, QStringLiteral("GroupSelected"), [&] {
        if (m_newsgroups.eof())
            throw noCurrentRecord();
        QSqlQuery found =
            Database::run(m_app.AppDatabase, QStringLiteral("SELECT * FROM Channel WHERE ID = ?"),
                          {m_newsgroups.current().ID});
        m_context.GroupRecord.reset();
        m_currentFromRecord = false;
        m_retrying = 0;
        if (!found.next()) {
            m_app.messages.information(QStringLiteral("Can't find newsgroup in database."));
            return;
        }
        const int id = found.value(QStringLiteral("ID")).toInt();
        // Where this run got to, rather than the stored position, which
        // may stand before an article still being saved; unless the
        // position was reset or cleared meanwhile.
        m_context.GroupRecord =
            GroupRow{id, found.value(QStringLiteral("Name")).toString(),
                     m_positions.selected(id, found.value(QStringLiteral("LastMessageID")))};
        // Both are 0 or more (the client refuses anything else).
        const std::int64_t first = m_client->FirstArticle;
        const std::int64_t last = m_client->LastArticle;
        m_context.FirstArticle = first;
        m_context.LastArticle = last;
        m_context.ArticleCount = last - first;
        const QVariant& storedValue = m_context.GroupRecord->LastMessageID;
        const std::int64_t stored = storedValue.isNull() ? 0 : storedValue.toLongLong();
        if (stored > last) {
            // The server has renumbered the group, or it is another server:
            // the stored number means nothing here. Start again at the
            // group's first article, and say so once (the position now
            // stands before that article).
            m_view.showErrBox(QStringLiteral("The stored position of ") + m_context.GroupRecord->Name +
                              QStringLiteral(", article ") + QString::number(stored) +
                              QStringLiteral(", is beyond the server's last article, ") +
                              QString::number(last) +
                              QStringLiteral(". The group was renumbered or the server has changed; it is "
                                             "scanned again from its first article, ") +
                              QString::number(first) + QLatin1Char('.'));
            recordPosition(std::max<std::int64_t>(first - 1, 0));
        } else if (fetchRetryBatch()) {
            return; // the articles an earlier run passed over come first
        }
        scanAfterStoredPosition();
    });
}

void ScanEngine::scanAfterStoredPosition() {
    const std::int64_t first = m_context.FirstArticle;
    const std::int64_t last = m_context.LastArticle;
    const QVariant& storedValue = m_context.GroupRecord->LastMessageID;
    const std::int64_t stored = storedValue.isNull() ? 0 : storedValue.toLongLong();
    if (stored != 0 && stored >= last) {
        // Nothing after the stored position: no overview to ask for.
        groupDone();
        return;
    }
    if (const auto empty = m_emptyEnds.find(m_context.GroupRecord->ID); empty != m_emptyEnds.end()) {
        if (empty->second == emptyEndNow()) {
            // Empty when last asked, and the server has nothing new to say.
            groupDone();
            return;
        }
        m_emptyEnds.erase(empty);
    }
    // A stored number below the group's first article means the server
    // has expired those articles: the group restarts at its beginning.
    // Article numbers start at 1 (RFC 3977 6), whatever an empty group reports.
    const std::int64_t start = std::max<std::int64_t>(stored != 0 && stored >= first ? stored + 1 : first, 1);
    if (start > last) {
        groupDone();
        return;
    }
    m_client->FirstArticle = start;
    DownloadStatus status{DownloadStatus::Kind::GettingHeaders};
    status.group = m_context.GroupRecord->Name;
    m_view.downloadChanged(status);
    fetchBatch();
}

bool ScanEngine::fetchRetryBatch() {
    const std::optional<std::int64_t> article = m_retries.next(m_app.AppDatabase, m_context.GroupRecord->ID);
    m_retrying = article.value_or(0);
    if (!article)
        return false;
    m_client->FirstArticle = *article;
    m_client->LastArticle = *article;
    m_unreadableInBatch = false;
    armDeadline();
    m_context.AwaitingResponse = true;
    m_context.State = SessionState::AwaitOverview;
    m_client->FetchOverview();
    return true;
}

void ScanEngine::overviewDone() {
    trapErrors(m_app.messages, QStringLiteral("XOverDone"), [&] {
        m_context.OverviewIndex = 0;
        if (m_client->overviewCutAt() > 0 && m_context.GroupRecord)
            m_overlongLines.insert({m_context.GroupRecord->ID, m_client->overviewCutAt()});
        m_view.downloadChanged({DownloadStatus::Kind::GotHeaders});
        handBatchToPool();
        ScanGroup();
    });
}

void ScanEngine::GetMoreHeaders() {
    if (!m_context.GroupRecord)
        throw noCurrentRecord();
    if (m_retrying != 0) {
        // Not there any more when its batch came empty.
        m_retries.done(m_app.AppDatabase, m_context.GroupRecord->ID, m_retrying);
        if (!fetchRetryBatch())
            scanAfterStoredPosition();
        return;
    }
    const std::int64_t batchEnd = m_client->LastArticle;
    if (m_unreadableInBatch) {
        // Every line of the batch was handled, the unreadable ones passed
        // over: nothing before the batch's end is left to scan.
        m_unreadableInBatch = false;
        const QVariant& stored = m_context.GroupRecord->LastMessageID;
        if (stored.isNull() || stored.toLongLong() < batchEnd)
            recordPosition(batchEnd);
    }
    const QVariant& stored = m_context.GroupRecord->LastMessageID;
    // LastArticle is the end the server reported at selection; later posts
    // are picked up the next time the group is selected.
    if ((!stored.isNull() && stored.toLongLong() >= m_context.LastArticle) ||
        batchEnd >= m_context.LastArticle) {
        if (m_client->OverviewCount() == 0 && m_client->overviewCutAt() == 0)
            m_emptyEnds[m_context.GroupRecord->ID] = emptyEndNow();
        groupDone();
        return;
    }
    m_client->FirstArticle = batchEnd + 1;
    fetchBatch();
}

ScanEngine::EmptyEnd ScanEngine::emptyEndNow() const {
    const QVariant& stored = m_context.GroupRecord->LastMessageID;
    return {stored.isNull() ? 0 : stored.toLongLong(), m_client->EstimatedCount, m_context.FirstArticle,
            m_context.LastArticle};
}

void ScanEngine::groupDone() {
    GoToNextGroup();
    InitGroup();
}

void ScanEngine::fetchBatch() {
    // The batch ends at the group's end: no number past it is asked for,
    // and none can pass the 63 bits. The caller has made sure that
    // FirstArticle <= LastArticle.
    std::int64_t start = m_client->FirstArticle;
    const int group = m_context.GroupRecord ? m_context.GroupRecord->ID : 0;
    // An overview line that passed the limits before would end the
    // connection again: it is passed over, and no batch reaches it.
    while (m_overlongLines.count({group, start})) {
        ++m_context.ArticlesSkipped;
        recordPosition(start);
        if (start >= m_context.LastArticle) {
            groupDone();
            return;
        }
        m_client->FirstArticle = ++start;
    }
    std::int64_t end = start + std::min(kBatchSpan, m_context.LastArticle - start);
    if (const auto next = m_overlongLines.upper_bound({group, start});
        next != m_overlongLines.end() && next->first == group && next->second <= end)
        end = next->second - 1;
    m_client->LastArticle = end;
    m_unreadableInBatch = false;
    armDeadline();
    m_context.AwaitingResponse = true;
    m_context.State = SessionState::AwaitOverview;
    m_client->FetchOverview();
}

bool ScanEngine::decodeOverviewLine() {
    m_context.Current = OverviewEntry();
    const QByteArray& line = m_client->OverviewLine(m_context.OverviewIndex);
    // number, subject, from, date, message-id, references, bytes, lines
    // (RFC 2980 2.8); fields after the eighth are ignored.
    QVarLengthArray<QByteArrayView, 9> fields;
    for (qsizetype from = 0; fields.size() < 8;) {
        const qsizetype tab = line.indexOf('\t', from);
        if (tab < 0) {
            fields.append(QByteArrayView(line).sliced(from));
            break;
        }
        fields.append(QByteArrayView(line).sliced(from, tab - from));
        from = tab + 1;
    }
    OverviewEntry& entry = m_context.Current;
    m_currentFromRecord = true;
    const std::optional<std::int64_t> number = leadingNumber(fields[0]);
    entry.ArticleNo = number && *number > 0 ? *number : 0;
    if (fields.size() < 8 || entry.ArticleNo == 0)
        return false;
    const std::optional<std::int64_t> bytes = leadingNumber(fields[6]);
    const std::optional<std::int64_t> lines = leadingNumber(fields[7]);
    if (!bytes || !lines)
        return false;
    entry.Subject = serverText(fields[1]);
    entry.From = serverText(fields[2]);
    entry.Date = serverText(fields[3]);
    entry.MessageID = serverText(fields[4]);
    entry.References = serverText(fields[5]);
    entry.Bytes = *bytes;
    entry.Lines = *lines;
    return true;
}

void ScanEngine::skipUnreadableLine() {
    // The line is passed over as done, on the same connection: asking
    // again would bring the same line.
    if (!m_context.GroupRecord)
        throw noCurrentRecord();
    ++m_context.ArticlesSkipped;
    if (m_retrying != 0)
        return m_retries.done(m_app.AppDatabase, m_context.GroupRecord->ID, m_retrying);
    const std::int64_t number = m_context.Current.ArticleNo;
    const QVariant& stored = m_context.GroupRecord->LastMessageID;
    if (number == 0)
        m_unreadableInBatch = true;
    else if (stored.isNull() || stored.toLongLong() < number)
        recordPosition(number);
}
