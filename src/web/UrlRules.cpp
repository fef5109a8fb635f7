#include "web/UrlRules.h"

#include "pipeline/BinaryPipeline.h"

#include <optional>

namespace {

// Index (0-based) of the first character after "http://" or "https://", where
// host, port colon and query are looked for: position 8 of an http URL and 9
// of an https one. Any other text counts as http.
qsizetype afterScheme(const QString& url) {
    return url.startsWith(kHttpsProtocol, Qt::CaseInsensitive) ? kHttpsProtocol.size() : kHttpProtocol.size();
}

LinkEntry skipped() {
    LinkEntry entry;
    entry.Protocol = LinkKind::Skip;
    return entry;
}

// Cuts d back to the "/" before its last character: "http://h/a/b/" becomes
// "http://h/a/", "http://h/a/page.htm" becomes "http://h/a/". A d shorter than
// two characters stays; a d with no "/" at position 2 or later cannot be cut.
std::optional<QString> cutBack(const QString& d) {
    if (d.size() < 2)
        return d;
    for (qsizetype i = d.size() - 2; i >= 1; --i) {
        if (d.at(i) == u'/')
            return d.left(i + 1);
    }
    return std::nullopt;
}

// A link without any ":" is relative: join it to the base, the site root, the
// page's directory or a directory above it. nullopt means Skip.
std::optional<QString> makeAbsolute(const QString& currentUrl, const QString& link, const QString& base) {
    if (link.contains(u':'))
        return link;
    if (!base.isEmpty())
        return base + link;

    if (link.startsWith(u'/')) {
        const qsizetype slash = currentUrl.indexOf(u'/', afterScheme(currentUrl));
        if (slash < 0)
            return std::nullopt;
        return currentUrl.left(slash) + link;
    }

    if (link.startsWith(u'.')) {
        std::optional<QString> d = cutBack(currentUrl);
        QString rest = link;
        while (d && rest.startsWith(QStringLiteral("../"))) {
            rest.remove(0, 3);
            d = cutBack(*d);
        }
        if (!d)
            return std::nullopt;
        return *d + rest;
    }

    if (currentUrl.isEmpty())
        return link;
    const qsizetype slash = currentUrl.lastIndexOf(u'/');
    if (slash < 1)
        return std::nullopt;
    return currentUrl.left(slash + 1) + link;
}

} // namespace

LinkEntry ResolveLink(const QString& currentUrl, const QString& link, const QString& base,
                      const QString& filter) {
    std::optional<QString> absolute = makeAbsolute(currentUrl, link, base);
    if (!absolute)
        return skipped();
    QString url = *absolute;

    // The filter sees the link before the fragment is cut and "/" appended.
    if (url.left(filter.size()).toUpper() != filter.toUpper())
        return skipped();

    const qsizetype hash = url.indexOf(u'#');
    if (hash >= 0)
        url.truncate(hash);
    if (!url.endsWith(u'/'))
        url.append(u'/');

    LinkEntry entry;
    if (url.contains(u':')) {
        if (url.startsWith(kHttpProtocol, Qt::CaseInsensitive))
            entry.Protocol = kHttpProtocol;
        else if (url.startsWith(kHttpsProtocol, Qt::CaseInsensitive))
            entry.Protocol = kHttpsProtocol;
        else
            return skipped();
    }
    const qsizetype hostStart = afterScheme(url);

    // Any ":" after the scheme is taken for the port's colon, even one in the
    // path or the query.
    qsizetype pathStart = 0;
    const qsizetype colon = url.indexOf(u':', hostStart);
    if (colon >= 0) {
        const qsizetype slash = url.indexOf(u'/', colon + 1);
        entry.HostName = url.mid(hostStart, colon - hostStart);
        entry.Port = url.mid(colon + 1, slash - colon - 1);
        pathStart = slash + 1;
    } else {
        const qsizetype slash = url.indexOf(u'/', hostStart);
        if (slash < 0)
            return skipped();
        entry.HostName = url.mid(hostStart, slash - hostStart);
        pathStart = slash + 1;
    }

    const qsizetype query = url.indexOf(u'?', hostStart);
    if (query >= 0)
        entry.Path = query > pathStart ? url.mid(pathStart, query - pathStart) : QString();
    else
        entry.Path = url.mid(pathStart);
    if (entry.Path.endsWith(u'/'))
        entry.Path.chop(1);
    return entry;
}

QString MakeURL(const LinkEntry& entry) {
    QString url = entry.Protocol + entry.HostName;
    if (!entry.Port.isEmpty())
        url += u':' + entry.Port;
    return url + u'/' + entry.Path;
}

QString GetLinkKind(const QString& link, const AppSettings& settings) {
    if (link.endsWith(QStringLiteral(".htm")) || link.endsWith(QStringLiteral(".html")))
        return LinkKind::Page;
    if (HasWantedExtension(link, settings))
        return LinkKind::Image;
    return LinkKind::Skip;
}

bool HasWantedExtension(const QString& name, const AppSettings& settings) {
    return !wantedKindOfFileName(name, settings).isEmpty();
}

QString GetFileName(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return cut >= 0 ? path.mid(cut + 1) : path;
}

bool IsListed(const LinkEntry& entry, const LinkList& links) {
    if (entry.Path.isEmpty())
        return true;
    for (const LinkEntry& known : links) {
        if (known.Path == entry.Path)
            return true;
    }
    return false;
}
