#pragma once

#include "core/Database.h"

#include <QList>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <optional>

// A newsgroup's own filters, the five columns of its Channel row (Version 3):
// size bounds in bytes (null: none), and three texts of one entry per line:
// subject patterns to take, subject patterns to skip, posters to skip.
struct GroupFilterSettings {
    QVariant MinBytes;
    QVariant MaxBytes;
    QString TakeSubjects;
    QString SkipSubjects;
    QString SkipPosters;

    bool operator==(const GroupFilterSettings&) const = default;

    // Throws AppError (database errors, as Database::run).
    static GroupFilterSettings load(const QSqlDatabase& db, int channelId);
    void store(const QSqlDatabase& db, int channelId) const;

    // Why these settings cannot be stored, in words, or empty: a pattern that
    // is no regular expression (which line, and the reason), or a minimum
    // above the maximum.
    QString problem() const;
    // Why a pattern may be too costly to match, in words, or empty: the first
    // that repeats a group holding a repetition itself, as (a+)+ or (\w*)*.
    // Such settings can still be stored.
    QString warning() const;
};

// The filters of one group, compiled. Patterns are regular expressions
// matched anywhere in the subject without regard to case; a poster is
// skipped when its From contains one of the texts, case aside. A pattern
// that does not compile matches nothing (problems() says which).
class GroupFilter {
public:
    GroupFilter() = default;
    explicit GroupFilter(const GroupFilterSettings& settings);

    // Whether an article is taken: its overview's byte count within the
    // bounds (a count of 0, unknown, is within any), its subject matching a
    // take pattern when there are any and no skip pattern, its poster not
    // skipped. A pattern the regular expression engine gives up on (its
    // match or depth limit reached) never lets through what it may have
    // kept out: a skip pattern then counts as matching, a take pattern as
    // not; unmatchable() says which.
    bool takes(const QString& subject, const QString& from, std::int64_t bytes);
    const QStringList& problems() const { return m_problems; }
    // The patterns given up on, each once, in the order met, in words.
    const QStringList& unmatchable() const { return m_unmatchable; }

private:
    struct Pattern {
        QRegularExpression re;
        QString where; // "Subjects to skip, line 2"
        bool givenUp = false;
    };
    enum class Match { Yes, No, GivenUp };
    Match match(Pattern& pattern, const QString& subject, bool skips);

    std::optional<std::int64_t> m_min;
    std::optional<std::int64_t> m_max;
    QList<Pattern> m_take;
    bool m_anyTake = false; // take lines given, whether or not they compiled
    QList<Pattern> m_skip;
    QStringList m_posters;
    QStringList m_problems;
    QStringList m_unmatchable;
};

// The filters of the group being scanned, read from its Channel row for each
// article they are asked about (a prepared statement), compiled again only
// when that row's filters change.
class GroupFilters {
public:
    static inline const QString kSelect = QStringLiteral(
        "SELECT MinBytes, MaxBytes, TakeSubjects, SkipSubjects, SkipPosters FROM Channel WHERE ID = ?");

    // Throws AppError for database errors. newProblems, when given, is set to
    // what no caller was told of yet, in sentences: the bad patterns of the
    // filters in force, and the patterns given up on so far.
    bool takes(const QSqlDatabase& db, int channelId, const QString& subject, const QString& from,
               std::int64_t bytes, QStringList* newProblems = nullptr);

private:
    Database::Statement m_read{kSelect};
    int m_channelId = -1;
    GroupFilterSettings m_settings;
    GroupFilter m_filter;
    QStringList m_unreported;
    qsizetype m_unmatchableTold = 0;
    bool m_hasColumns = true;
};
