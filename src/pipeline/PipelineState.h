#pragma once

#include <QString>

#include <cstdint>

// The fields the binary post pipeline keeps beside the engine's state (which
// holds the save-to directory, the group's file count and the expiry flag,
// reached through PipelineHost). Counters start at 0 with the main window or
// the headless scanner and are not reset while the program runs.
struct PipelineState {
    QString ArticleAction;      // "Save File" or "Store Part"
    QString CurrentFile;        // the file name cut from the subject
    std::int16_t PartNo = 0;    // part number of the article being fetched
    std::int32_t PartTotal = 0; // number of parts of the file being fetched
    QString FileKind;           // "Image" or "Movie"
    std::int32_t ImagesSaved = 0;
    std::int32_t PartsSaved = 0;
    std::int32_t MoviesSaved = 0;
    std::int64_t BytesSaved = 0; // 64-bit: a long run passes 2 GiB
    std::int32_t DupesSkipped = 0;
    std::int16_t CrossPostsSkipped = 0;
    std::int32_t Filtered = 0;     // wanted files the group's own filters passed over
    std::int32_t NamesRefused = 0; // posts skipped for a file name PostFileName refuses
    std::int32_t ExpiryTicks = 0;  // ExpirePartsTimer ticks since the last raised expiry
};

inline const QString kActionSaveFile = QStringLiteral("Save File");
inline const QString kActionStorePart = QStringLiteral("Store Part");
inline const QString kKindImage = QStringLiteral("Image");
inline const QString kKindMovie = QStringLiteral("Movie");
