#pragma once

#include <QHash>
#include <QString>

#include "pipeline/TextDecoder.h"

#include <optional>
#include <set>

// Which part files the parts directory holds, by base name: read from the
// directory once, then kept by the pipeline's own writes and deletions, so
// that the bookkeeping of a multi-part file is linear in the parts stored,
// whatever number of parts its posts announce. A name can be the part file
// of more than one base name ("1000abc.txt": part 100 of "0abc.txt" or part
// 1000 of "abc.txt"); it is known under each. What it says is as good as
// the directory was when read: a part file deleted by hand since is found
// missing when the file is joined (BinaryPipeline::StorePart).
class StoredParts final {
public:
    // The numbers of the part files of baseName in dir.
    const std::set<int>& of(const QString& dir, const QString& baseName);
    // How many of parts 1..totalParts of baseName are stored.
    int count(const QString& dir, const QString& baseName, int totalParts);
    // A part file written into dir (named there now or by the flush group),
    // with the yEnc file its text is of, if any.
    void added(const QString& dir, int partNo, const QString& baseName,
               const std::optional<Decode::YencFile>& yencFile = std::nullopt);
    // The yEnc file a part's text is of, from its start.
    static std::optional<Decode::YencFile> yencFileOfPart(QByteArrayView text);
    // The yEnc file the stored parts of baseName are of, as the first of
    // them says; none for parts of another encoding, or none stored.
    std::optional<Decode::YencFile> yencFile(const QString& dir, const QString& baseName);
    // A part file deleted from the directory last read.
    void removed(int partNo, const QString& baseName);
    // Every part file of name, however it splits into a number and a base
    // name; for a directory listing's names.
    void removedFile(const QString& fileName);
    // The directory is read again when next asked about.
    void forget() { m_read = false; }

private:
    void read(const QString& dir);
    void addFile(const QString& fileName);

    bool m_read = false;
    QString m_dir;
    QHash<QString, std::set<int>> m_parts;
    // Of the base names in m_parts whose file is known already.
    QHash<QString, std::optional<Decode::YencFile>> m_yencFiles;
};
