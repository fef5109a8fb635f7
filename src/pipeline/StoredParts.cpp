#include "pipeline/StoredParts.h"

#include "pipeline/BinaryPipeline.h"

#include <QDirIterator>
#include <QFile>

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

// A part's "=ybegin" line comes before its data: only its start is read.
constexpr qint64 kHead = 64 * 1024;

} // namespace

std::optional<Decode::YencFile> StoredParts::yencFileOfPart(QByteArrayView text) {
    return Decode::yencFileOf(text.first(std::min<qsizetype>(text.size(), kHead)));
}

const std::set<int>& StoredParts::of(const QString& dir, const QString& baseName) {
    static const std::set<int> none;
    if (!m_read || dir != m_dir)
        read(dir);
    const auto parts = m_parts.constFind(baseName);
    return parts == m_parts.cend() ? none : *parts;
}

int StoredParts::count(const QString& dir, const QString& baseName, int totalParts) {
    const std::set<int>& parts = of(dir, baseName);
    return int(std::distance(parts.begin(), parts.upper_bound(totalParts)));
}

void StoredParts::added(const QString& dir, int partNo, const QString& baseName,
                        const std::optional<Decode::YencFile>& yencFile) {
    // Read first, so that a part waiting unnamed in the flush group is
    // not missed by a listing made after it.
    if (of(dir, baseName).empty())
        m_yencFiles.insert(baseName, yencFile);
    addFile(PartFileName(partNo, baseName));
}

std::optional<Decode::YencFile> StoredParts::yencFile(const QString& dir, const QString& baseName) {
    const std::set<int>& parts = of(dir, baseName);
    if (parts.empty())
        return std::nullopt;
    if (const auto known = m_yencFiles.constFind(baseName); known != m_yencFiles.cend())
        return *known;
    // A part stored by an earlier run.
    QFile part(dir + PartFileName(*parts.begin(), baseName));
    const std::optional<Decode::YencFile> file =
        part.open(QIODevice::ReadOnly) ? yencFileOfPart(part.read(kHead)) : std::nullopt;
    m_yencFiles.insert(baseName, file);
    return file;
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
        if (parts->empty()) {
            m_parts.erase(parts);
            m_yencFiles.remove(baseName);
        }
    });
}

void StoredParts::read(const QString& dir) {
    m_parts.clear();
    m_yencFiles.clear();
    m_dir = dir;
    m_read = true;
    for (QDirIterator files(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks); files.hasNext();)
        addFile(files.nextFileInfo().fileName());
}

void StoredParts::addFile(const QString& fileName) {
    forEachSplit(fileName, [this](int partNo, const QString& baseName) { m_parts[baseName].insert(partNo); });
}
