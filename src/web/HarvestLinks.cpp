// Page scanning of the harvest run: the links and image references of a page
// become new entries of the link list.
#include "web/HarvestDriver.h"
#include "web/HtmlScan.h"

#include "web/RequestUrl.h"
#include "web/UrlRules.h"
#include <QElapsedTimer>

// The four passes over a page, in order. A passes take pages and images,
// FRAME passes pages only; IMG and EMBED passes take every source that is not
// an image map, whatever its ending, and leave its type to the download.
struct HarvestDriver::ScanPass {
    enum class Takes { PagesAndImages, Pages, Sources };
    QString tagName;
    QString attribute;
    Takes takes;
    bool stepOverTag; // next search after the whole tag, or after its "<"
};

namespace {
constexpr int kPassCount = 4;
constexpr int kFirstImagePass = 2;
// Tags taken between two looks at the clock.
constexpr int kTagsPerLook = 256;
} // namespace

const HarvestDriver::ScanPass& HarvestDriver::scanPass(int pass) {
    using Takes = ScanPass::Takes;
    static const ScanPass passes[kPassCount] = {
        {QStringLiteral("a"), QStringLiteral("HREF"), Takes::PagesAndImages, true},
        {QStringLiteral("FRAME"), QStringLiteral("SRC"), Takes::Pages, true},
        {QStringLiteral("IMG"), QStringLiteral("SRC"), Takes::Sources, true},
        {QStringLiteral("EMBED"), QStringLiteral("SRC"), Takes::Sources, false},
    };
    return passes[pass];
}

void HarvestDriver::FindLinks() {
    m_f.PagesFound = 0;
    m_f.ImagesFound = 0;
    WriteStatus(QStringLiteral("Looking for links on ") + m_f.TheURL);
    m_scan = PageScan{FindBaseHref(m_f.ThePage), 0, 1};
}

// Goes on with the passes of FindLinks where they stopped, for about budget;
// true once the fourth pass is done. A page with hundreds of thousands of
// tags is thus scanned in slices, between which the window goes on working.
bool HarvestDriver::scanSome(std::chrono::milliseconds budget) {
    QElapsedTimer clock;
    clock.start();
    while (m_scan.pass < kPassCount) {
        const ScanPass& pass = scanPass(m_scan.pass);
        for (int taken = 1;; ++taken) {
            if (taken % kTagsPerLook == 0 && clock.elapsed() >= budget.count())
                return false;
            const qint32 found =
                FindTag(m_scan.position, m_f.ThePage, pass.tagName, m_f.TagStart, m_f.TagEnd, m_f.TagText);
            if (found == 0)
                break;
            takeTag(pass);
            m_scan.position = pass.stepOverTag ? found + qint32(m_f.TagText.size()) : found + 1;
        }
        ++m_scan.pass;
        m_scan.position = 1;
        if (m_scan.pass == kFirstImagePass) {
            WriteStatus(QStringLiteral("%1 links found on %2.").arg(m_f.PagesFound).arg(m_f.TheURL));
            WriteStatus(QStringLiteral("Looking for image references on ") + m_f.TheURL);
        }
    }
    WriteStatus(QStringLiteral("%1 image references found on %2.").arg(m_f.ImagesFound).arg(m_f.TheURL));
    return true;
}

void HarvestDriver::takeTag(const ScanPass& pass) {
    if (!GetAttribute(pass.attribute, m_f.TagText, m_f.TagURL))
        return;
    if (pass.takes == ScanPass::Takes::Sources) {
        if (!IsImageMap(m_f.TagText))
            takeLink(LinkKind::Image, m_scan.base);
        return;
    }
    const QString kind = GetLinkKind(m_f.TagURL, m_settings);
    if (kind == LinkKind::Page || (kind == LinkKind::Image && pass.takes == ScanPass::Takes::PagesAndImages))
        takeLink(kind, m_scan.base);
}

// The start-address rule is applied twice: by ResolveLink to the link's text,
// and here to the URL that would be sent for it, where "%2e%2e", "../" and
// backslashes have been resolved. A link that passes the first only would
// steer a request outside the start address, to any service of its host.
void HarvestDriver::takeLink(const QString& kind, const QString& base) {
    if (listIsFull(kind))
        return;
    LinkEntry entry = ResolveLink(m_f.TheURL, m_f.TagURL, base, m_f.MatchPath);
    if (isListed(entry) || entry.Protocol == LinkKind::Skip ||
        !LiesUnder(RequestUrl(MakeURL(entry)), m_start))
        return;
    entry.Kind = kind;
    AddLink(entry);
}

bool HarvestDriver::listIsFull(const QString& kind) const {
    return (kind == LinkKind::Image ? m_f.TotalImages : m_f.TotalPageLinks) >= kMaxListEntries;
}

// IsListed of the rules, by a set of the list's paths: a page may hold any
// number of links.
bool HarvestDriver::isListed(const LinkEntry& entry) const {
    return entry.Path.isEmpty() || m_listedPaths.contains(entry.Path);
}

void HarvestDriver::AddLink(const LinkEntry& entry) {
    m_f.Links.append(entry);
    // Every entry lies under the start address: one copy of its scheme, host
    // and port serves them all.
    LinkEntry& added = m_f.Links.last();
    const LinkEntry& start = m_f.Links.first();
    for (auto text : {&LinkEntry::Protocol, &LinkEntry::HostName, &LinkEntry::Port}) {
        if (added.*text == start.*text)
            added.*text = start.*text;
    }
    m_listedPaths.insert(entry.Path);
    m_f.ListCursor = qint32(m_f.Links.size() - 1);
    // Each list's count reaches the cap once a run: told once.
    if (entry.Kind == LinkKind::Image) {
        ++m_f.ImagesFound;
        ++m_f.TotalImages;
        showCounter(HarvesterView::Counter::tbFound, m_f.TotalImages);
        if (m_f.TotalImages == kMaxListEntries)
            WriteStatus(QStringLiteral("%1 images are listed, as many as one run keeps; further image "
                                       "references are passed over.")
                            .arg(kMaxListEntries));
    } else {
        ++m_f.PagesFound;
        ++m_f.TotalPageLinks;
        showCounter(HarvesterView::Counter::tbPagesFound, m_f.TotalPageLinks);
        if (m_f.TotalPageLinks == kMaxListEntries)
            WriteStatus(QStringLiteral("%1 pages are listed, as many as one run keeps; further links to "
                                       "pages are passed over.")
                            .arg(kMaxListEntries));
    }
}
