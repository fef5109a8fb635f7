#pragma once

#include <QString>

// The one rule for a file name taken from a post or from a link the web
// harvester follows, before it names anything on disk. A news group or a
// web site is written by strangers: the name decides where and under what
// name their bytes land, so it is refused when it could mislead a terminal,
// a file manager or the program itself, and shortened when the file system
// would refuse it.
namespace PostFileName {

// The longest name kept as it is, in bytes of UTF-8. File systems take 255;
// the program makes longer names from it: a part file puts up to five digits
// before the base name, and a file being written or moved may carry a
// temporary suffix of up to eight characters.
inline constexpr qsizetype kMaxNameBytes = 240;
// The length of the hash a shortened name carries, in hexadecimal digits.
inline constexpr qsizetype kHashDigits = 8;

enum class Refusal {
    None,
    ControlCharacter,  // NUL, the other C0 controls, DEL and the C1 controls
    DisplayCharacter,  // a bidi control or an invisible format character
    ProgramFile,       // the database, its journals, or a temporary file of the program
    NoWantedExtension, // does not end in one of the recogniser's extensions
    OnlyDots,          // nothing but dots before the extension
};

struct Verdict {
    QString given; // the name judged
    QString name;  // the name to use; empty when refused
    Refusal refusal = Refusal::None;
    bool shortened = false;
};

// Judges a name: refused, kept, or shortened to kMaxNameBytes in its stem,
// keeping the extension, with a hash of the whole stem before it so that two
// long names that begin alike stay apart.
Verdict judge(const QString& name);

// Why a name was refused, as the message window and the harvester's log say it.
QString refusalText(Refusal refusal);
// The name with every control character written as \xNN and every character
// DisplayCharacter refuses as \uNNNN, for messages.
QString printable(const QString& name);

} // namespace PostFileName
