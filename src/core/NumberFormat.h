#pragma once

#include <QLocale>
#include <QString>

// Numbers as the user's locale writes them, always with digit groups (the C
// locale would leave them out): "1,234", "1,234.5".
inline QString groupedNumber(qlonglong value) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(value);
}

inline QString groupedNumber(double value, int decimals) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}
