// ResolveLink on any current URL, link, base and filter (the input's first
// four lines): under an http:// filter a link it keeps is an HTTP address whose path holds no query
// or fragment and names a file without a directory part; its URL resolves
// to the same host.

#include "FuzzSupport.h"

#include "core/AppSettings.h"
#include "web/UrlRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QStringList parts =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split(u'\n');
    const QString current = parts.value(0), link = parts.value(1), base = parts.value(2),
                  filter = parts.value(3);

    const LinkEntry entry = ResolveLink(current, link, base, filter);
    const AppSettings settings; // every kind of file wanted
    GetLinkKind(link, settings);
    HasWantedExtension(link, settings);
    if (entry.Protocol == LinkKind::Skip)
        return 0;
    // The harvest's filter is the start address with its scheme; under
    // "http://" every kept link is an HTTP address. Under another filter a
    // link keeps the filter's web scheme, or comes back without a protocol
    // when it stayed relative.
    if (!filter.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)) {
        FUZZ_CHECK(entry.Protocol == kHttpProtocol || entry.Protocol == kHttpsProtocol ||
                   entry.Protocol.isEmpty());
        return 0;
    }
    FUZZ_CHECK(entry.Protocol == kHttpProtocol);
    FUZZ_CHECK(!entry.Path.contains(u'?') && !entry.Path.contains(u'#'));
    const QString name = GetFileName(entry.Path);
    FUZZ_CHECK(!name.contains(u'/') && !name.contains(u'\\'));
    const QString url = MakeURL(entry);
    FUZZ_CHECK(url.startsWith(kHttpProtocol));
    // The URL of a kept link, resolved again, names the same host, unless a
    // colon after the scheme (a port, or one in the path, which the rules
    // take for the port's) splits it differently.
    if (url.mid(7).contains(u':') || entry.HostName.contains(u'/'))
        return 0;
    const LinkEntry again = ResolveLink(QString(), url, QString(), QStringLiteral("http://"));
    FUZZ_CHECK(again.Protocol == kHttpProtocol && again.HostName == entry.HostName);
    return 0;
}
