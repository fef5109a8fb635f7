/*
 * Pulls tags, quoted attribute values and the base address out of raw page text by plain string
 * searches, keeping no state between calls. A caller walks a page by giving FindTag a start
 * position, hands the tag text to GetAttribute or IsImageMap, and works out the next start from
 * the returned position. FindBaseHref takes the whole page and needs no earlier call.
 */
#include "web/HtmlScan.h"

namespace {
bool isTagBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
} // namespace

qint32 FindTag(qint32 start, const QString& text, const QString& tagName, qint32& tagStart, qint32& tagEnd,
               QString& tagText) {
    tagStart = 0;
    tagEnd = 0;
    tagText.clear();
    const QString wanted = tagName.toUpper();
    qsizetype p = start; // 1-based
    while (p > 0 && p < text.size()) {
        const qsizetype lt = text.indexOf(u'<', p - 1) + 1;
        if (lt == 0)
            return 0;
        // With no ">" left, no later "<" can be closed either, so the search ends.
        const qsizetype gt = text.indexOf(u'>', lt - 1) + 1;
        if (gt == 0)
            return 0;
        const QString tag = text.mid(lt - 1, gt - lt + 1);

        qsizetype i = 2; // 1-based, the character after "<"
        while (i <= tag.size() && isTagBlank(tag.at(i - 1)))
            ++i;
        // Only the start of the name is compared, so "a" also accepts an AREA tag.
        if (i < tag.size() && tag.mid(i - 1, wanted.size()).toUpper() == wanted) {
            tagStart = qint32(lt);
            tagEnd = qint32(gt);
            tagText = tag;
            return qint32(lt);
        }
        // The position after ">": a tag of 3 characters at lt 2 ends at 4, so p becomes 5.
        p = lt + tag.size();
    }
    return 0;
}

bool GetAttribute(const QString& name, const QString& tagText, QString& value) {
    value.clear();
    const qsizetype at = tagText.indexOf(name, 0, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    const qsizetype open = tagText.indexOf(u'"', at);
    if (open < 0)
        return false;
    const qsizetype close = tagText.indexOf(u'"', open + 1);
    if (close < 0)
        return false;
    value = tagText.mid(open + 1, close - open - 1);
    return true;
}

bool IsImageMap(const QString& tagText) {
    return tagText.contains(QStringLiteral("ISMAP"), Qt::CaseInsensitive) ||
           tagText.contains(QStringLiteral("USEMAP"), Qt::CaseInsensitive);
}

QString FindBaseHref(const QString& page) {
    // The character after "=" is taken for the opening quote without looking
    // at it; the closing quote is looked for from one character further on.
    static const QString marker = QStringLiteral("<Base HREF=");
    const qsizetype at = page.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    // With the marker at 0, its 11 characters put the quote at 11 and the value at 12; the value
    // dir is returned as dir/.
    const qsizetype valueStart = at + marker.size() + 1;
    const qsizetype close = page.indexOf(u'"', valueStart + 1);
    if (close < 0)
        return {};
    QString base = page.mid(valueStart, close - valueStart);
    if (!base.endsWith(u'/'))
        base.append(u'/');
    return base;
}
