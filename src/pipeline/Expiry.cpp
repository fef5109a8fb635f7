/*
 * Counts timer ticks to ask the host for an expiry once a day's worth has passed, and removes the
 * files and rows of unfinished posts that have gone stale.
 */
#include "pipeline/BinaryPipeline.h"

#include "core/AppContext.h"
#include "core/AppError.h"
#include "core/Clock.h"
#include "core/Database.h"
#include "core/ErrorReport.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>

namespace {
constexpr std::int32_t kTicksPerDay = 1440; // one-minute ticks
}

void BinaryPipeline::ExpirePartsTimer_Timer() {
    trapErrors(m_context.messages, QStringLiteral("ExpirePartsTimer_Timer"), [&] {
        if (++m_fields.ExpiryTicks >= kTicksPerDay) {
            m_fields.ExpiryTicks = 0;
            m_host.requestExpiry();
        }
    });
}

// Removes unfinished multi-part files that have not grown for more than
// RemovePartsDays calendar days. Errors go to the caller.
void BinaryPipeline::ExpireParts() {
    if (!m_context.AppSettings.RemovePartsOn)
        return;
    const QSqlDatabase& db = m_context.AppDatabase;
    struct Stale {
        QVariant rowId;
        QString fileName;
    };
    // Collected first, so that the SELECT is over before rows of the same table are deleted.
    std::vector<Stale> stale;
    const QDate today = m_context.clock.now().date();
    {
        QSqlQuery q =
            Database::run(db, QStringLiteral("SELECT rowid, FileName, LastFound FROM Parts WHERE Done = 0"));
        while (q.next()) {
            // Whole dates count, not hours: with a limit of 5, a row last found on the 1st stays
            // on the 6th and goes on the 7th.
            if (q.value(2).toDateTime().date().daysTo(today) > m_context.AppSettings.RemovePartsDays)
                stale.push_back({q.value(0), q.value(1).toString()});
        }
    }
    if (stale.empty())
        return;
    const QDir partsDir(m_context.AppSettings.PartsDir);
    const QStringList files = partsDir.entryList(QDir::Files | QDir::Hidden);
    for (const Stale& row : stale) {
        // Files before row: if this throws, the row is still there for a later run to find.
        m_parts.expireParts(row.fileName, files);
        Database::run(db, QStringLiteral("DELETE FROM Parts WHERE rowid = ?"), {row.rowId});
    }
}
