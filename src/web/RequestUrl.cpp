#include "web/RequestUrl.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

int defaultPort(const QUrl& url) {
    return url.scheme() == QStringLiteral("https") ? 443 : 80;
}

// A segment that the HTTP layer reads as "." or "..": it decodes "%2e" first.
QString dotsOf(const QString& segment) {
    QString decoded = segment;
    return decoded.replace(QStringLiteral("%2e"), QStringLiteral("."), Qt::CaseInsensitive);
}

// RFC 3986 section 5.2.4 on an absolute path, segment by segment: "." is
// dropped, ".." drops the segment before it (never above the root), and a
// path that ended in either keeps its final "/".
QString removeDotSegments(const QString& path) {
    if (!path.startsWith(u'/'))
        return QStringLiteral("/");
    const QStringList in = path.split(u'/');
    QStringList out;
    bool endsInDirectory = false;
    for (qsizetype i = 1; i < in.size(); ++i) {
        const QString dots = dotsOf(in.at(i));
        const bool last = i == in.size() - 1;
        if (dots == QStringLiteral(".") || dots == QStringLiteral("..")) {
            if (dots == QStringLiteral("..") && !out.isEmpty())
                out.removeLast();
            endsInDirectory = last;
            continue;
        }
        out.append(in.at(i));
    }
    QString result = u'/' + out.join(u'/');
    if (endsInDirectory && !result.endsWith(u'/'))
        result.append(u'/');
    return result;
}

// The path as a server reads it that decodes every escape, "%2F" and "%5C"
// included, takes a backslash for "/" and merges runs of "/" before it folds
// the dot segments (nginx and Python's http.server do all of this).
QString serverPath(const QUrl& url) {
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));
    QString path =
        QString::fromUtf8(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    path.replace(u'\\', u'/');
    path.replace(slashes, QStringLiteral("/"));
    return removeDotSegments(path);
}

} // namespace

QUrl RequestUrl(const QString& text) {
    QString fixed = text.trimmed();
    qsizetype end = fixed.indexOf(u'?');
    const qsizetype hash = fixed.indexOf(u'#');
    if (end < 0 || (hash >= 0 && hash < end))
        end = hash;
    for (qsizetype i = 0; i < (end < 0 ? fixed.size() : end); ++i) {
        if (fixed.at(i) == u'\\')
            fixed[i] = u'/';
    }

    QUrl url(fixed, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) ||
        url.host().isEmpty() || url.port() == 0)
        return {};
    url = url.adjusted(QUrl::RemoveFragment);
    url.setPath(removeDotSegments(url.path(QUrl::FullyEncoded)), QUrl::TolerantMode);
    return url.isValid() ? url : QUrl();
}

bool SameOrigin(const QUrl& a, const QUrl& b) {
    return a.isValid() && b.isValid() && a.scheme() == b.scheme() &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

bool LiesUnder(const QUrl& url, const QUrl& start) {
    if (!SameOrigin(url, start))
        return false;
    return url.path(QUrl::FullyEncoded).startsWith(start.path(QUrl::FullyEncoded), Qt::CaseInsensitive) &&
           serverPath(url).startsWith(serverPath(start), Qt::CaseInsensitive);
}
