/*
 * Formats an error for display: "Scan", 61 and "Disk full" give "Scan", a blank line, then "61 -
 * Disk full".
 */
#include "core/ErrorReport.h"

QString errorReportText(const QString& procedure, long number, const QString& description) {
    return procedure + QStringLiteral("\n\n") + QString::number(number) + QStringLiteral(" - ") + description;
}
