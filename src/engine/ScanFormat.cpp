/*
 * Turns numbers into display text; all but twoDigits use the default QLocale, built afresh on each
 * call.
 */
#include "engine/ScanFormat.h"

#include <QLocale>

#include <cmath>

namespace {

QLocale grouping() {
    QLocale locale;
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale;
}

} // namespace

namespace ScanFormat {

QString thousands(qint64 value) {
    if (value == 0)
        return {};
    return grouping().toString(value);
}

QString percent(double fraction) {
    // 0.256 times 100 is 25.6, shown as 26%.
    return QLocale().toString(qRound64(fraction * 100)) + QLatin1Char('%');
}

QString oneDecimal(double value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 1);
}

QString twoDigits(int value) {
    // The width is a minimum: 7 gives 07, 123 stays 123.
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace ScanFormat
