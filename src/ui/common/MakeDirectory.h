#pragma once

#include <QString>

class Messages;

// A directory the user typed or picked that does not exist yet: the user is
// asked, and on Yes it is made with the directories above it. True when the
// directory exists afterwards; an empty path is left alone (true).
bool offerToMakeDirectory(Messages& messages, const QString& path);
