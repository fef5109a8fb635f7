/*
 * Splits the text of the server box into host, port and TLS choice. valid is set only at the very
 * end, so an early return may leave a host filled in; check valid before using the rest.
 */
#include "engine/ServerAddress.h"

ServerAddress parseServerAddress(const QString& text) {
    ServerAddress address;
    QString rest = text.trimmed();
    bool schemeTls = false;
    bool hasScheme = false;
    if (rest.startsWith(QStringLiteral("nntps://"), Qt::CaseInsensitive)) {
        schemeTls = hasScheme = true;
        rest = rest.mid(8);
    } else if (rest.startsWith(QStringLiteral("nntp://"), Qt::CaseInsensitive)) {
        hasScheme = true;
        rest = rest.mid(7);
    } else if (rest.startsWith(QStringLiteral("news://"), Qt::CaseInsensitive)) {
        hasScheme = true;
        rest = rest.mid(7);
    }
    // Only one closing slash is dropped; a path after the host still fails the test for '/' below.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);

    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return address;
        // For "[::1]:8119" close is 4, the host is "::1" and after is ":8119".
        address.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (after.startsWith(QLatin1Char(':')))
            portText = after.mid(1);
        else if (!after.isEmpty())
            return address;
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        // Only a single colon separates a port. A bare "::1" has two and is taken whole as the
        // host.
        if (colon >= 0 && rest.indexOf(QLatin1Char(':')) == colon) {
            address.host = rest.left(colon);
            portText = rest.mid(colon + 1);
        } else {
            address.host = rest;
        }
    }
    if (address.host.isEmpty() || address.host.contains(QLatin1Char(' ')) ||
        address.host.contains(QLatin1Char('/')))
        return address;

    // Also reached by "host:" with nothing after the colon.
    if (portText.isEmpty()) {
        address.port = schemeTls ? kNntpsPort : kNntpPort;
        address.tls = schemeTls;
    } else {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return address;
        address.port = static_cast<quint16>(port);
        // Without a scheme the port alone decides: 563 is NNTP over TLS.
        address.tls = hasScheme ? schemeTls : address.port == kNntpsPort;
    }
    address.valid = true;
    return address;
}
