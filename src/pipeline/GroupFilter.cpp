#include "pipeline/GroupFilter.h"

#include "core/AppError.h"
#include "core/Database.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <vector>

namespace {

// The entries of a text of one entry per line, with their line numbers
// (from 1): blanks around them and empty lines do not count.
struct Entry {
    int line = 0;
    QString text;
};
QList<Entry> numberedEntries(const QString& text) {
    QList<Entry> found;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString entry = lines[i].trimmed();
        if (!entry.isEmpty())
            found.append({i + 1, std::move(entry)});
    }
    return found;
}

QStringList entries(const QString& text) {
    QStringList lines;
    for (const Entry& entry : numberedEntries(text))
        lines << entry.text;
    return lines;
}

QString linePrefix(const QString& what, const Entry& entry) {
    return what + QStringLiteral(", line ") + QString::number(entry.line);
}

QRegularExpression compiled(const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

// Why a pattern of the text does not compile, or empty.
QString patternProblem(const QString& what, const QString& text) {
    for (const Entry& entry : numberedEntries(text)) {
        const QRegularExpression re = compiled(entry.text);
        if (!re.isValid())
            return linePrefix(what, entry) + QStringLiteral(": \"") + entry.text +
                   QStringLiteral("\" is not a valid pattern: ") + re.errorString() +
                   QStringLiteral(" at character ") + QString::number(re.patternErrorOffset() + 1) +
                   QLatin1Char('.');
    }
    return {};
}

// How many times a quantifier at text[at] lets its item repeat (Once for
// none there, or "?", "{0,1}"); length is set to its characters.
enum class Repeats { Once, Bounded, Unbounded };
Repeats repeats(const QString& text, qsizetype at, qsizetype& length) {
    length = 0;
    if (at >= text.size())
        return Repeats::Once;
    const QChar c = text[at];
    if (c == u'*' || c == u'+' || c == u'?') {
        length = 1;
        return c == u'?' ? Repeats::Once : Repeats::Unbounded;
    }
    if (c != u'{')
        return Repeats::Once;
    static const QRegularExpression braces(QStringLiteral("\\{(\\d+)(,(\\d*))?\\}"));
    const QRegularExpressionMatch m = braces.match(QStringView(text), at, QRegularExpression::NormalMatch,
                                                   QRegularExpression::AnchorAtOffsetMatchOption);
    if (!m.hasMatch())
        return Repeats::Once; // a brace that is no quantifier stands for itself
    length = m.capturedLength(0);
    if (m.capturedLength(2) != 0 && m.capturedLength(3) == 0)
        return Repeats::Unbounded; // {n,}
    const QString most = m.capturedLength(3) == 0 ? m.captured(1) : m.captured(3);
    return most.toLongLong() > 1 ? Repeats::Bounded : Repeats::Once;
}

// Whether a pattern repeats a group that holds an unbounded repetition, as
// (a+)+, (\w*)* or (x+y){3}: on a long subject that nearly matches, the
// engine tries every way of sharing its characters among the repetitions.
// A possessive quantifier ("++", "*+") gives none back and does not count.
bool repeatsRepetition(const QString& pattern) {
    std::vector<bool> open; // per group open: whether it holds an unbounded repetition
    bool itemHolds = false; // the item just read is a group holding one
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        if (c == u'\\') {
            if (pattern.mid(i + 1, 1) == QLatin1String("Q")) {
                const qsizetype end = pattern.indexOf(QLatin1String("\\E"), i + 2);
                i = end < 0 ? pattern.size() : end + 2;
            } else {
                i += 2;
            }
            itemHolds = false;
        } else if (c == u'[') {
            qsizetype j = i + 1;
            if (j < pattern.size() && pattern[j] == u'^')
                ++j;
            if (j < pattern.size() && pattern[j] == u']')
                ++j;
            while (j < pattern.size() && pattern[j] != u']')
                j += pattern[j] == u'\\' ? 2 : 1;
            i = j + 1;
            itemHolds = false;
        } else if (c == u'(') {
            open.push_back(false);
            // "(?:", "(?i)", "(?<name>": the "?" repeats nothing.
            i += pattern.mid(i + 1, 1) == QLatin1String("?") ? 2 : 1;
            continue;
        } else if (c == u')') {
            itemHolds = !open.empty() && open.back();
            if (!open.empty())
                open.pop_back();
            if (itemHolds && !open.empty())
                open.back() = true;
            ++i;
        } else if (c == u'|') {
            itemHolds = false;
            ++i;
            continue;
        } else {
            itemHolds = false;
            ++i;
        }
        qsizetype length = 0;
        const Repeats times = repeats(pattern, i, length);
        if (length == 0)
            continue;
        i += length;
        const bool possessive = i < pattern.size() && pattern[i] == u'+';
        if (possessive || (i < pattern.size() && pattern[i] == u'?'))
            ++i;
        if (possessive)
            continue;
        if (itemHolds && times != Repeats::Once)
            return true;
        if (times == Repeats::Unbounded && !open.empty())
            open.back() = true;
    }
    return false;
}

// The first pattern of the text that repeats a repetition, as warning()
// says it, or empty.
QString repetitionWarning(const QString& what, const QString& text, const QString& outcome) {
    for (const Entry& entry : numberedEntries(text)) {
        if (repeatsRepetition(entry.text))
            return linePrefix(what, entry) + QStringLiteral(": \"") + entry.text +
                   QStringLiteral("\" repeats a group that itself holds a repetition. On a long subject "
                                  "the regular expression engine can give up on such a pattern; a "
                                  "post it cannot judge then ") +
                   outcome;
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

QString GroupFilterSettings::warning() const {
    if (QString why = repetitionWarning(QStringLiteral("Subjects to take"), TakeSubjects,
                                        QStringLiteral("counts as not matching it."));
        !why.isEmpty())
        return why;
    return repetitionWarning(QStringLiteral("Subjects to skip"), SkipSubjects,
                             QStringLiteral("counts as matching it, and is skipped."));
}

GroupFilter::GroupFilter(const GroupFilterSettings& settings)
    : m_min(bound(settings.MinBytes))
    , m_max(bound(settings.MaxBytes))
    , m_posters(entries(settings.SkipPosters)) {
    auto compile = [this](const QString& what, const QString& text, QList<Pattern>& into) {
        for (const Entry& entry : numberedEntries(text)) {
            QRegularExpression re = compiled(entry.text);
            if (re.isValid()) {
                re.optimize();
                into.append({re, linePrefix(what, entry)});
            }
        }
        if (QString why = patternProblem(what, text); !why.isEmpty())
            m_problems << why;
    };
    compile(QStringLiteral("Subjects to take"), settings.TakeSubjects, m_take);
    compile(QStringLiteral("Subjects to skip"), settings.SkipSubjects, m_skip);
    m_anyTake = !entries(settings.TakeSubjects).isEmpty();
}

GroupFilter::Match GroupFilter::match(Pattern& pattern, const QString& subject, bool skips) {
    // A match that ends in an error (PCRE2's match, depth or heap limit)
    // comes back invalid; no match at all comes back valid.
    const QRegularExpressionMatch found = pattern.re.match(subject);
    if (found.isValid())
        return found.hasMatch() ? Match::Yes : Match::No;
    if (!pattern.givenUp) {
        pattern.givenUp = true;
        m_unmatchable << pattern.where + QStringLiteral(": \"") + pattern.re.pattern() +
                             QStringLiteral("\" is too costly to match on a subject of ") +
                             QString::number(subject.size()) +
                             QStringLiteral(" characters: the regular expression engine gave up. Such a "
                                            "post counts as ") +
                             (skips ? QStringLiteral("matching it, and is skipped.")
                                    : QStringLiteral("not matching it."));
    }
    return Match::GivenUp;
}

bool GroupFilter::takes(const QString& subject, const QString& from, std::int64_t bytes) {
    if (bytes > 0 && ((m_min && bytes < *m_min) || (m_max && bytes > *m_max)))
        return false;
    for (const QString& poster : m_posters) {
        if (from.contains(poster, Qt::CaseInsensitive))
            return false;
    }
    for (Pattern& pattern : m_skip) {
        if (match(pattern, subject, true) != Match::No)
            return false;
    }
    if (!m_anyTake)
        return true;
    for (Pattern& pattern : m_take) {
        if (match(pattern, subject, false) == Match::Yes)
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
        q.finish();
    } catch (const AppError&) {
        // A database that could not be upgraded (a Version other than 2)
        // has no filter columns: its groups have no filters.
        if (!db.record(QStringLiteral("Channel")).contains(QStringLiteral("SkipPosters"))) {
            m_hasColumns = false;
            return true;
        }
        throw;
    }
    if (channelId != m_channelId || !(now == m_settings)) {
        m_channelId = channelId;
        m_settings = now;
        m_filter = GroupFilter(now);
        m_unreported.clear();
        for (const QString& problem : m_filter.problems())
            m_unreported << problem + QStringLiteral(" It matches nothing.");
        m_unmatchableTold = 0;
    }
    const bool taken = m_filter.takes(subject, from, bytes);
    const QStringList& unmatchable = m_filter.unmatchable();
    m_unreported << unmatchable.mid(m_unmatchableTold);
    m_unmatchableTold = unmatchable.size();
    if (newProblems) {
        *newProblems = m_unreported;
        m_unreported.clear();
    }
    return taken;
}
