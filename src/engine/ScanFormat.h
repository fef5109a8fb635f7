#pragma once

#include <QString>

#include <cstdint>

// Number formats of the status display, in the user's locale.
namespace ScanFormat {
// "###,###,###": grouped thousands, 0 gives empty text.
QString thousands(qint64 value);
// "##0%": the fraction times 100, to the nearest whole number.
QString percent(double fraction);
// "####0.0": exactly one decimal.
QString oneDecimal(double value);
// Two digits with a leading zero below 10.
QString twoDigits(int value);
} // namespace ScanFormat
