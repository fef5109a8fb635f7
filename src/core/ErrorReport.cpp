/*
 * Puts error messages into words and returns them as strings; showing them is left to the caller,
 * such as trapErrors.
 */
#include "core/ErrorReport.h"

QString errorReportText(const QString& procedure, long number, const QString& description) {
    return procedure + QStringLiteral("\n\n") + QString::number(number) + QStringLiteral(" - ") + description;
}

// Two folders read "/a or /b"; a single one stands alone, since join puts the separator only
// between entries.
QString diskFullText(const QStringList& folders) {
    return QStringLiteral("The disk that holds ") + folders.join(QStringLiteral(" or ")) +
           QStringLiteral(" has no room left: make room on it, or choose a folder on another disk, then scan "
                          "again.");
}

QString folderRefusedText(const QString& folder) {
    return QStringLiteral("No file can be written in the folder ") + folder +
           QStringLiteral(" (read-only, or no permission): give yourself write permission on it, or choose "
                          "another folder, then scan again.");
}
