/*
 * Decides whether an article of a channel is wanted, from its size, subject and poster.
 * GroupFilterSettings moves the raw values between the Channel row and memory and checks them;
 * GroupFilter turns them into bounds, compiled patterns and poster texts; GroupFilters rereads the
 * row for each article and rebuilds the compiled filter only when the channel or its settings
 * differ from the last call. A bad pattern does not stop filtering: it is left out and described
 * in a list that callers can collect.
 */
#include "pipeline/GroupFilter.h"

#include "core/AppError.h"
#include "core/Database.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// The entries of a text of one entry per line: blanks around them and empty
// lines do not count.
QStringList entries(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString entry = line.trimmed();
        if (!entry.isEmpty())
            lines << entry;
    }
    return lines;
}

QRegularExpression compiled(const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

// Why a pattern of the text does not compile, or empty.
QString patternProblem(const QString& what, const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString pattern = lines[i].trimmed();
        if (pattern.isEmpty())
            continue;
        const QRegularExpression re = compiled(pattern);
        if (!re.isValid())
            return what + QStringLiteral(", line ") + QString::number(i + 1) + QStringLiteral(": \"") +
                   pattern + QStringLiteral("\" is not a valid pattern: ") + re.errorString() +
                   QStringLiteral(" at character ") + QString::number(re.patternErrorOffset() + 1) +
                   QLatin1Char('.');
    }
    return {};
}

// The five filter columns of a query's current row, in their order.
// A null bound is the plain null QVariant, so that settings compare equal
// however they were made.
GroupFilterSettings fromRow(const QSqlQuery& q) {
    auto size = [&](int i) { return q.isNull(i) ? QVariant() : QVariant(q.value(i).toLongLong()); };
    return {size(0), size(1), q.value(2).toString(), q.value(3).toString(), q.value(4).toString()};
}

std::optional<std::int64_t> bound(const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    return value.toLongLong();
}

} // namespace

// A channel without a row gives default settings, which filter nothing.
GroupFilterSettings GroupFilterSettings::load(const QSqlDatabase& db, int channelId) {
    QSqlQuery q = Database::run(db, GroupFilters::kSelect, {channelId});
    return q.next() ? fromRow(q) : GroupFilterSettings();
}

void GroupFilterSettings::store(const QSqlDatabase& db, int channelId) const {
    // A blank text is stored as NULL and comes back from fromRow() as an empty string. Other texts
    // are stored as typed, with their blanks and empty lines.
    auto text = [](const QString& value) { return value.trimmed().isEmpty() ? QVariant() : QVariant(value); };
    Database::run(db,
                  QStringLiteral("UPDATE Channel SET MinBytes = ?, MaxBytes = ?, TakeSubjects = ?, "
                                 "SkipSubjects = ?, SkipPosters = ? WHERE ID = ?"),
                  {MinBytes, MaxBytes, text(TakeSubjects), text(SkipSubjects), text(SkipPosters), channelId});
}

// Checks the take patterns, then the skip patterns, then the bounds, and gives the first problem
// found. Posters are not checked, since they are compared as plain text and cannot be malformed.
QString GroupFilterSettings::problem() const {
    if (QString why = patternProblem(QStringLiteral("Subjects to take"), TakeSubjects); !why.isEmpty())
        return why;
    if (QString why = patternProblem(QStringLiteral("Subjects to skip"), SkipSubjects); !why.isEmpty())
        return why;
    const auto min = bound(MinBytes), max = bound(MaxBytes);
    if ((min && *min < 0) || (max && *max < 0))
        return QStringLiteral("A size cannot be below 0 bytes.");
    // Equal bounds are allowed: 500 and 500 take articles of exactly 500 bytes, besides those of
    // unknown size.
    if (min && max && *min > *max)
        return QStringLiteral("The smallest size is larger than the largest.");
    return {};
}

GroupFilter::GroupFilter(const GroupFilterSettings& settings)
    : m_min(bound(settings.MinBytes))
    , m_max(bound(settings.MaxBytes))
    , m_posters(entries(settings.SkipPosters)) {
    auto compile = [this](const QString& what, const QString& text, QList<QRegularExpression>& into) {
        for (const QString& pattern : entries(text)) {
            QRegularExpression re = compiled(pattern);
            if (re.isValid()) {
                // Compiled up front, because the pattern will be matched against many subjects.
                re.optimize();
                into << re;
            }
        }
        // At most one problem is added per text, even when several of its patterns are bad.
        if (QString why = patternProblem(what, text); !why.isEmpty())
            m_problems << why;
    };
    compile(QStringLiteral("Subjects to take"), settings.TakeSubjects, m_take);
    compile(QStringLiteral("Subjects to skip"), settings.SkipSubjects, m_skip);
    // Counts the lines given, not the patterns that compiled. If every take pattern is bad,
    // takes() then refuses everything instead of acting as though no take list existed.
    m_anyTake = !entries(settings.TakeSubjects).isEmpty();
}

// The refusals are tested first, so a skipped poster or subject stays skipped even if a take
// pattern matches it too.
bool GroupFilter::takes(const QString& subject, const QString& from, std::int64_t bytes) const {
    // Both bounds are inclusive: with 1000 and 5000, sizes 1000 and 5000 pass while 999 and 5001
    // are refused.
    if (bytes > 0 && ((m_min && bytes < *m_min) || (m_max && bytes > *m_max)))
        return false;
    // entries() has removed empty lines, which matters here: an empty text is contained in every
    // From and would refuse every article.
    for (const QString& poster : m_posters) {
        if (from.contains(poster, Qt::CaseInsensitive))
            return false;
    }
    for (const QRegularExpression& re : m_skip) {
        if (re.match(subject).hasMatch())
            return false;
    }
    if (!m_anyTake)
        return true;
    for (const QRegularExpression& re : m_take) {
        if (re.match(subject).hasMatch())
            return true;
    }
    return false;
}

bool GroupFilters::takes(const QSqlDatabase& db, int channelId, const QString& subject, const QString& from,
                         std::int64_t bytes, QStringList* newProblems) {
    if (!m_hasColumns)
        return true;
    GroupFilterSettings now;
    try {
        QSqlQuery& q = m_read.run(db, {channelId});
        if (q.next())
            now = fromRow(q);
        // Ends the read, so the statement kept for the next article does not hold a result set
        // open in between.
        q.finish();
    } catch (const AppError&) {
        // A database that could not be upgraded (a Version other than 2)
        // has no filter columns: its groups have no filters.
        if (!db.record(QStringLiteral("Channel")).contains(QStringLiteral("SkipPosters"))) {
            // Remembered for the life of this object, so later articles are taken without another
            // failing query.
            m_hasColumns = false;
            return true;
        }
        throw;
    }
    // The channel is compared as well as the settings, so moving to another channel with the same
    // bad patterns reports them again.
    if (channelId != m_channelId || !(now == m_settings)) {
        m_channelId = channelId;
        m_settings = now;
        m_filter = GroupFilter(now);
        m_unreported = m_filter.problems();
    }
    if (newProblems) {
        *newProblems = m_unreported;
        // Cleared once handed over, so a problem is told once per rebuilt filter. Calls without
        // newProblems leave the list waiting.
        m_unreported.clear();
    }
    return m_filter.takes(subject, from, bytes);
}
