#pragma once

#include <QList>
#include <QString>

// One page or image known to a harvest run. Entries are only ever appended to
// the run's link list; the start page is entry 0.
struct LinkEntry {
    QString Protocol; // "HTTP://" or "HTTPS://" when usable, "Skip" for a link that must not be used
    QString HostName;
    QString Port; // digits; empty when the URL names no port
    QString Path; // after host and port: no query, fragment or trailing slash
    QString Kind; // "Page" or "Image"; empty for the start entry
    bool Finished = false;
    qint16 Attempts = 0; // bodies received for an image
    qint16 Retries = 0;  // failed requests for an image; they count against the attempt limit too

    bool operator==(const LinkEntry&) const = default;
};

using LinkList = QList<LinkEntry>;

namespace LinkKind {
inline const QString Page = QStringLiteral("Page");
inline const QString Image = QStringLiteral("Image");
inline const QString Skip = QStringLiteral("Skip");
} // namespace LinkKind

inline const QString kHttpProtocol = QStringLiteral("HTTP://");
inline const QString kHttpsProtocol = QStringLiteral("HTTPS://");
