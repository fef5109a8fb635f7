#pragma once

#include "core/AppError.h"
#include "core/Messages.h"

#include <QStringList>

#include <exception>
#include <utility>

// The uniform trap of event handlers and engine steps: an error ends the step
// and shows "<step>\n\n<number> - <description>".
QString errorReportText(const QString& procedure, long number, const QString& description);

// Said after "Disk full.": which disk, and what to do. folders: where the
// files were going (one, or the save-to and parts folders of a flush).
QString diskFullText(const QStringList& folders);
// Said before the report of a file that its folder refused (read-only, no
// permission): which folder, and what to do.
QString folderRefusedText(const QString& folder);

// Runs step(); reports an AppError (or any other exception) under procedure's
// name and returns false, otherwise returns true.
template <typename Step> bool trapErrors(Messages& messages, const QString& procedure, Step&& step) {
    try {
        std::forward<Step>(step)();
        return true;
    } catch (const AppError& error) {
        messages.information(errorReportText(procedure, error.number(), error.description()));
    } catch (const std::bad_alloc&) {
        messages.information(errorReportText(procedure, 7, QStringLiteral("Out of memory")));
    } catch (const std::exception& error) {
        messages.information(errorReportText(procedure, 51, QString::fromUtf8(error.what())));
    }
    return false;
}
