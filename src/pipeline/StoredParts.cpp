#include "pipeline/StoredParts.h"

#include "pipeline/BinaryPipeline.h"

#include <QDirIterator>

#include <algorithm>

namespace {

// Each way name is a part file: a number of three digits or more, written
// as PartFileName writes it, then a base name.
template <typename Each> void forEachSplit(const QString& name, Each each) {
    qsizetype digits = 0;
    while (digits < name.size() && name[digits].isDigit() && name[digits].unicode() < 0x80)
        ++digits;
    // Part numbers fit in 16 bits: five digits at most.
    for (qsizetype k = 3; k <= std::min<qsizetype>(digits, 5) && k < name.size(); ++k) {
        const int partNo = name.left(k).toInt();
        const QString baseName = name.mid(k);
        if (partNo >= 1 && PartFileName(partNo, baseName) == name)
            each(partNo, baseName);
    }
}

} // namespace

const std::set<int>& StoredParts::of(const QString& dir, const QString& baseName) {
    if (!m_read || dir != m_dir)
        read(dir);
    return m_parts[baseName];
}

int StoredParts::count(const QString& dir, const QString& baseName, int totalParts) {
    const std::set<int>& parts = of(dir, baseName);
    return int(std::distance(parts.begin(), parts.upper_bound(totalParts)));
}

void StoredParts::added(const QString& dir, int partNo, const QString& baseName) {
    // Read first, so that a part waiting unnamed in the flush group is
    // not missed by a listing made after it.
    of(dir, baseName);
    addFile(PartFileName(partNo, baseName));
}

void StoredParts::removed(int partNo, const QString& baseName) {
    removedFile(PartFileName(partNo, baseName));
}

void StoredParts::removedFile(const QString& fileName) {
    forEachSplit(fileName, [this](int partNo, const QString& baseName) {
        const auto parts = m_parts.find(baseName);
        if (parts == m_parts.end())
            return;
        parts->erase(partNo);
        if (parts->empty())
            m_parts.erase(parts);
    });
}

void StoredParts::read(const QString& dir) {
    m_parts.clear();
    m_dir = dir;
    m_read = true;
    for (QDirIterator files(dir, QDir::Files | QDir::Hidden); files.hasNext();)
        addFile(files.nextFileInfo().fileName());
}

void StoredParts::addFile(const QString& fileName) {
    forEachSplit(fileName, [this](int partNo, const QString& baseName) { m_parts[baseName].insert(partNo); });
}
