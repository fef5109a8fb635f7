/*
 * Moves a list of files between two directories one at a time and stops at the first refusal or
 * failure. filesToMove supplies the list, moveFiles works through it, and the Outcome it returns
 * can word a failure for the user. Files moved before a stop stay in the new directory.
 */
#include "pipeline/PartsMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString withSlash(const QString& dir) {
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

} // namespace

namespace PartsMove {

QStringList filesToMove(const QString& from) {
    return QDir(from).entryList(QDir::Files | QDir::Hidden, QDir::Name);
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
        const QString partial = target + kMovingSuffix;
        // A partial copy left by an interrupted move has to go first, because QFile::copy does not
        // overwrite an existing file.
        QFile::remove(partial);
        QFile sourceFile(source);
        // The chain ends at the first step that fails, so a target that already exists is left
        // alone.
        const bool moved =
            !QFileInfo::exists(target) && sourceFile.copy(partial) && QFile::rename(partial, target);
        if (!moved) {
            const QString why = QFileInfo::exists(target)
                                    ? QStringLiteral("a file of that name is already there")
                                    : sourceFile.errorString();
            QFile::remove(partial);
            return {Outcome::Result::Failed, name, why};
        }
        QFile::remove(source);
    }
    return {};
}

} // namespace PartsMove
