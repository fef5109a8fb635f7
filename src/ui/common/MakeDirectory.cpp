/*
 * Settles the cases that need no question first, then asks, and creates the directory only on Yes.
 */
#include "ui/common/MakeDirectory.h"

#include "core/Messages.h"

#include <QDir>
#include <QFileInfo>

bool offerToMakeDirectory(Messages& messages, const QString& path) {
    if (path.isEmpty() || QFileInfo(path).isDir())
        return true;
    // Something other than a directory has this name, so mkpath() could not succeed and the
    // question is skipped.
    if (QFileInfo::exists(path)) {
        messages.information(path + QStringLiteral(" is a file, not a directory."));
        return false;
    }
    if (!messages.question(QStringLiteral("The directory ") + path +
                           QStringLiteral(" does not exist yet. Do you want to create it?")))
        return false;
    if (QDir().mkpath(path))
        return true;
    messages.information(QStringLiteral("The directory ") + path + QStringLiteral(" could not be created."));
    return false;
}
