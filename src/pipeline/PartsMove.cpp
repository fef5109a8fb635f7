#include "pipeline/PartsMove.h"

#include "core/AppError.h"
#include "pipeline/FileWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString withSlash(const QString& dir) {
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

const QString kNameTaken = QStringLiteral("a file of that name is already there");

// Copies source to target, a name nothing may have yet: written whole and on
// the disk before it is named, never through a link. Empty when done, else
// why not.
QString copyInto(const QString& source, const QString& target) {
    const QFileInfo taken(target);
    if (taken.exists() || taken.isSymLink()) // not worth the copy
        return kNameTaken;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    try {
        FileWrite::ScratchFile out(target, ErrorNumber::PathNotFound, ErrorNumber::DiskFull);
        for (QByteArray chunk; !(chunk = in.read(1 << 20)).isEmpty();)
            out.write(chunk.constData(), chunk.size());
        if (in.error() != QFileDevice::NoError)
            return in.errorString();
        out.syncData();
        if (!out.nameIfFree()) // taken meanwhile
            return kNameTaken;
        out.commit();
        FileWrite::syncDirectory(QFileInfo(target).absolutePath(), ErrorNumber::DiskFull);
    } catch (const AppError& error) {
        return error.description();
    }
    return {};
}

} // namespace

namespace PartsMove {

QStringList filesToMove(const QString& from) {
    // A link there is no part file: someone else's, it stays.
    return QDir(from).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
}

QString Outcome::failureText(const QString& from, const QString& to) const {
    return QStringLiteral("Could not move %1 to %2 (%3). It and the files not yet moved "
                          "are still in %4.")
        .arg(failedName, to, why, from);
}

Outcome moveFiles(const QString& from, const QString& to, const QStringList& files,
                  const std::function<bool(int number)>& beforeFile) {
    int number = 0;
    for (const QString& name : files) {
        if (!beforeFile(++number))
            return {Outcome::Result::Cancelled, {}, {}};
        const QString source = withSlash(from) + name;
        const QString target = withSlash(to) + name;
        QFile::remove(target + kMovingSuffix); // an earlier move's, killed while it copied
        if (const QString why = copyInto(source, target); !why.isEmpty())
            return {Outcome::Result::Failed, name, why};
        QFile::remove(source);
    }
    return {};
}

} // namespace PartsMove
