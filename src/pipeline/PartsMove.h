#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Moving the part files to a new parts directory (the Parts window's
// "Change Directory"), one file at a time, crash-safe: each file is copied
// as a FileWrite::ScratchFile, named once it is whole and on the disk, and
// only then removed from the old directory, so that a failure or a crash at
// any point leaves every part file whole in at least one of the two
// directories. A name already taken in the new directory (by a file, or by a
// link, which is never written through) stops the move there.
namespace PartsMove {

// The name a file had while it was copied by moves of earlier versions; one
// left by a move that was killed is removed.
inline const QString kMovingSuffix = QStringLiteral(".moving");

// Every file of the old directory, in the order they are moved.
QStringList filesToMove(const QString& from);

struct Outcome {
    enum class Result { Moved, Cancelled, Failed };
    Result result = Result::Moved;
    QString failedName; // the file that could not be moved
    QString why;        // and why not
    // What the window tells the user about a failed move.
    QString failureText(const QString& from, const QString& to) const;
};

// Moves the files, in order. Before each one, beforeFile(number) is called
// (1 for the first); when it answers false the move stops there.
Outcome moveFiles(const QString& from, const QString& to, const QStringList& files,
                  const std::function<bool(int number)>& beforeFile);

} // namespace PartsMove
