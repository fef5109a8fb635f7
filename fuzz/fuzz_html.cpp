// The page scanner on any page: the four passes of a page scan over FindTag
// and GetAttribute, each link resolved and classified. Every tag found is a
// real "<" ... ">" span of the page, every pass ends, and every link that is
// kept is an HTTP address under the start address.

#include "FuzzSupport.h"

#include "core/AppSettings.h"
#include "web/HtmlScan.h"
#include "web/UrlRules.h"

namespace {

const QString kFilter = QStringLiteral("http://host/dir/");
const QString kPage = QStringLiteral("HTTP://host/dir/page.htm");
const AppSettings kSettings; // every kind of file wanted

void pass(const QString& page, const QString& tagName, const QString& attribute, bool stepOverTag,
          const QString& base) {
    qint32 start = 1, tagStart = 0, tagEnd = 0;
    QString tagText;
    for (int guard = 0;; ++guard) {
        FUZZ_CHECK(guard <= page.size() + 1);
        const qint32 at = FindTag(start, page, tagName, tagStart, tagEnd, tagText);
        if (at == 0) {
            FUZZ_CHECK(tagStart == 0 && tagEnd == 0 && tagText.isEmpty());
            return;
        }
        FUZZ_CHECK(at == tagStart && at >= start && tagEnd > tagStart && tagEnd <= page.size());
        FUZZ_CHECK(page[at - 1] == u'<' && page[tagEnd - 1] == u'>');
        FUZZ_CHECK(tagText == page.mid(at - 1, tagEnd - at + 1));
        FUZZ_CHECK(tagText.indexOf(u'>') == tagText.size() - 1);
        QString value;
        if (GetAttribute(attribute, tagText, value)) {
            FUZZ_CHECK(!value.contains(u'"') && tagText.contains(value));
            IsImageMap(tagText);
            GetLinkKind(value, kSettings);
            const LinkEntry entry = ResolveLink(kPage, value, base, kFilter);
            if (entry.Protocol != LinkKind::Skip) {
                FUZZ_CHECK(entry.Protocol == kHttpProtocol);
                FUZZ_CHECK(MakeURL(entry).startsWith(kHttpProtocol));
                FUZZ_CHECK(!GetFileName(entry.Path).contains(u'/') &&
                           !GetFileName(entry.Path).contains(u'\\'));
            }
        } else {
            FUZZ_CHECK(value.isEmpty());
        }
        start = stepOverTag ? at + static_cast<qint32>(tagText.size()) : at + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString page = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString base = FindBaseHref(page);
    FUZZ_CHECK(base.isEmpty() || base.endsWith(u'/'));
    pass(page, QStringLiteral("a"), QStringLiteral("HREF"), true, base);
    pass(page, QStringLiteral("FRAME"), QStringLiteral("SRC"), true, base);
    pass(page, QStringLiteral("IMG"), QStringLiteral("SRC"), true, base);
    pass(page, QStringLiteral("EMBED"), QStringLiteral("SRC"), false, base);
    return 0;
}
