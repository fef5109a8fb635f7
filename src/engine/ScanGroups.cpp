#include "engine/ScanEngine.h"

#include "core/AppContext.h"
#include "core/AppError.h"
#include "core/Database.h"
#include "core/ErrorReport.h"
#include "core/SiteData.h"
#include "engine/NewsClient.h"
#include "engine/ScanFormat.h"
#include "engine/ScanShared.h"
#include "engine/ScanView.h"

#include <QSqlQuery>
#include <QVarLengthArray>

#include <cmath>
#include <limits>

using namespace ScanShared;

namespace {

constexpr int kBatchSpan = 101; // a batch is start to start + 101: 102 article numbers

std::int32_t leadingNumber(QByteArrayView field) {
    qsizetype at = 0;
    while (at < field.size() && (field[at] == ' ' || field[at] == '\t'))
        ++at;
    const qsizetype start = at;
    if (at < field.size() && (field[at] == '-' || field[at] == '+'))
        ++at;
    while (at < field.size() && std::isdigit(static_cast<unsigned char>(field[at])))
        ++at;
    if (at < field.size() && field[at] == '.') {
        ++at;
        while (at < field.size() && std::isdigit(static_cast<unsigned char>(field[at])))
            ++at;
    }
    bool ok = false;
    const double value = field.sliced(start, at - start).toByteArray().toDouble(&ok);
    if (!ok)
        return 0;
    const double rounded = std::nearbyint(value); // halves to even
    if (rounded > std::numeric_limits<std::int32_t>::max() ||
        rounded < std::numeric_limits<std::int32_t>::min())
        throw AppError(ErrorNumber::Overflow, QStringLiteral("Overflow"));
    return static_cast<std::int32_t>(rounded);
}

} // namespace

void ScanEngine::InitGroup() {
    trapErrors(m_app.messages, QStringLiteral("InitGroup"), [&] {
        if (restBeforeSelecting())
            return;
        if (m_siteData.eof())
            throw noCurrentRecord();
        const ChannelRow& row = m_siteData.current();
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
        if (m_siteData.eof())
            throw noCurrentRecord();
        QSqlQuery found =
            Database::run(m_app.AppDatabase, QStringLiteral("SELECT * FROM Channel WHERE ID = ?"),
                          {m_siteData.current().ID});
        m_context.GroupRecord.reset();
        m_currentFromRecord = false;
        if (!found.next()) {
            m_app.messages.information(QStringLiteral("Can't find newsgroup in database."));
            return;
        }
        m_context.GroupRecord = GroupRow{found.value(QStringLiteral("ID")).toInt(),
                                         found.value(QStringLiteral("Name")).toString(),
                                         found.value(QStringLiteral("LastMessageID"))};
        m_context.FirstArticle = m_client->FirstArticle;
        m_context.LastArticle = m_client->LastArticle;
        m_context.ArticleCount = checkedAdd(m_context.LastArticle, -std::int64_t(m_context.FirstArticle));
        const QVariant& storedValue = m_context.GroupRecord->LastMessageID;
        const qint64 stored = storedValue.isNull() ? 0 : storedValue.toLongLong();
        // A stored number below the group's first article means the server
        // has expired those articles: the group restarts at its beginning.
        if (stored != 0 && stored >= m_context.FirstArticle)
            m_client->FirstArticle = checkedAdd(stored, 1);
        m_view.setLabelText(L::lbStatus2,
                            QStringLiteral("Getting headers for ") + m_context.GroupRecord->Name);
        fetchBatch();
    });
}

void ScanEngine::XOverDone() {
    trapErrors(m_app.messages, QStringLiteral("XOverDone"), [&] {
        m_context.OverviewIndex = 0;
        m_view.setLabelText(L::lbStatus2, QStringLiteral("Got headers."));
        ScanGroup();
    });
}

void ScanEngine::GetMoreHeaders() {
    if (!m_context.GroupRecord)
        throw noCurrentRecord();
    const QVariant& stored = m_context.GroupRecord->LastMessageID;
    if (!stored.isNull() && stored.toLongLong() >= m_context.LastArticle) {
        GoToNextGroup();
        InitGroup();
        return;
    }
    m_client->FirstArticle = checkedAdd(m_client->LastArticle, 1);
    // LastArticle is the end the server reported at selection; later posts
    // are picked up the next time the group is selected.
    if (m_client->FirstArticle > m_context.LastArticle) {
        GoToNextGroup();
        InitGroup();
        return;
    }
    fetchBatch();
}

void ScanEngine::fetchBatch() {
    m_client->LastArticle = checkedAdd(m_client->FirstArticle, kBatchSpan);
    armDeadline();
    m_context.AwaitingResponse = true;
    m_context.State = SessionState::AwaitOverview;
    m_client->FetchOverview();
}

void ScanEngine::DecodeOXoverHeader() {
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
    if (fields.size() < 8)
        throw AppError(kInvalidArgument, QStringLiteral("Invalid procedure call or argument"));
    OverviewEntry& entry = m_context.Current;
    entry.ArticleNo = leadingNumber(fields[0]);
    entry.Subject = serverText(fields[1]);
    entry.From = serverText(fields[2]);
    entry.Date = serverText(fields[3]);
    entry.MessageID = serverText(fields[4]);
    entry.References = serverText(fields[5]);
    entry.Bytes = leadingNumber(fields[6]);
    entry.Lines = leadingNumber(fields[7]);
    m_currentFromRecord = true;
}
