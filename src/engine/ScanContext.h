#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

// The engine's state code; the numbers are fixed, 1 and 3 are not used.
enum class SessionState : std::int16_t {
    Idle = 0,
    AwaitGroup = 2,
    AwaitArticle = 4,
    AwaitHeader = 5,
    AwaitOverview = 6,
    AwaitConnect = 7,
    Connected = 8,
    AwaitDisconnect = 9,
};

// One overview line (RFC 2980 2.8), decoded. Numbers are 63-bit: article
// numbers of today's servers are past 2^31, and so are byte counts of
// large articles' totals.
struct OverviewEntry {
    std::int64_t ArticleNo = 0;
    QString Subject;
    QString From;
    QString Date;
    QString MessageID;
    QString References;
    std::int64_t Bytes = 0;
    std::int64_t Lines = 0;
};

// The selected group's row of table Channel, through which its scan
// position LastMessageID is written.
struct GroupRow {
    int ID = 0;
    QString Name;
    QVariant LastMessageID; // null when never scanned
};

// The engine's state record, in the window and the headless scanner alike. The binary post pipeline adds its
// own fields (ArticleAction, CurrentFile, the counters, ...).
struct ScanContext {
    SessionState State = SessionState::Idle;
    bool FirstConnect = false;
    std::int64_t FirstArticle = 0;
    std::int64_t LastArticle = 0;
    std::int64_t ArticleCount = 0;
    std::optional<GroupRow> GroupRecord;
    bool AwaitingResponse = false;
    QString GroupSaveDir;
    bool StopNow = false;
    bool StopLater = false;
    std::int16_t ClientIndex = 1;
    std::int32_t GroupFileCount = 0;
    QDateTime ReconnectDeadline;
    QDateTime LastActivity;
    double Throughput = 0;
    double PeakThroughput = 0;
    QDateTime DownloadStart;
    std::int16_t ScanMinutes = 0;
    std::int16_t ScanHours = 0;
    bool ExpiryDue = false;
    std::int32_t OverviewIndex = 0;
    OverviewEntry Current;
    std::int16_t DataEventCount = 0;
    std::int16_t YieldEventCount = 0;
    // Articles passed over: on the server's word (not there), after their
    // third failure, or because their overview line could not be read.
    std::int64_t ArticlesSkipped = 0;
};
