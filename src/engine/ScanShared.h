#pragma once

#include "core/AppError.h"

#include <QString>

// What the ScanEngine's source files share: texts and error numbers.
namespace ScanShared {

inline const QString kNoSuchGroup = QStringLiteral("No such group:");
inline const QString kNameMissing = QStringLiteral("News group must be filled in.");
constexpr long kNoCurrentRecord = 3021;
constexpr long kInvalidArgument = 5;

inline AppError noCurrentRecord() {
    return AppError(kNoCurrentRecord, QStringLiteral("No current record."));
}

} // namespace ScanShared
