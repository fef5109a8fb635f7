#include "pipeline/PostFileName.h"

#include "pipeline/BinaryPipeline.h"
#include "pipeline/FileWrite.h"
#include "pipeline/PartsMove.h"

#include <QCryptographicHash>

#include <array>

namespace {

// The database and the journals SQLite keeps beside it.
const std::array<QLatin1StringView, 4> kDatabaseFiles{
    QLatin1StringView("Grabwell.mdb"), QLatin1StringView("Grabwell.mdb-wal"),
    QLatin1StringView("Grabwell.mdb-shm"), QLatin1StringView("Grabwell.mdb-journal")};

bool isControl(QChar c) {
    return c.category() == QChar::Other_Control; // U+0000-001F, U+007F-009F
}

// The bidi embeddings and overrides (U+202A-202E), the bidi isolates
// (U+2066-2069), the zero-width characters and directional marks
// (U+200B-200F) and the byte order mark: each changes how the characters
// around it are shown, or is not shown at all, so that a name can show
// another extension than the one it has.
bool changesDisplay(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || (u >= 0x200B && u <= 0x200F) ||
           u == 0xFEFF;
}

bool isProgramFile(const QString& name) {
    for (const QLatin1StringView file : kDatabaseFiles) {
        if (name.compare(file, Qt::CaseInsensitive) == 0)
            return true;
    }
    // Temporary files are known by their ending or beginning, whatever the rest of the name is;
    // the database files above must match whole.
    return name.endsWith(FileWrite::kScratchSuffix, Qt::CaseInsensitive) ||
           name.endsWith(PartsMove::kMovingSuffix, Qt::CaseInsensitive) ||
           name.startsWith(QLatin1String("grabwell-http-"), Qt::CaseInsensitive);
}

// The wanted extension the name ends in (one of the recogniser's), empty for none.
QString extensionOf(const QString& name) {
    for (const RecognisedExtension& row : recognisedExtensions()) {
        // The extension comes back in the name's own spelling, so judge can cut it off and put it
        // back without changing its case.
        if (name.endsWith(row.extension, Qt::CaseInsensitive))
            return name.right(row.extension.size());
    }
    return {};
}

// The longest start of text, whole code points, that takes at most bytes bytes of UTF-8.
QString utf8Prefix(const QString& text, qsizetype bytes) {
    qsizetype used = 0, end = 0;
    while (end < text.size()) {
        // A surrogate pair is measured and taken as one unit, so the cut never leaves half a
        // character.
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype size = text.mid(end, units).toUtf8().size();
        if (used + size > bytes)
            break;
        used += size;
        end += units;
    }
    return text.left(end);
}

} // namespace

namespace PostFileName {

Verdict judge(const QString& name) {
    for (const QChar c : name) {
        if (isControl(c))
            return {name, {}, Refusal::ControlCharacter, false};
        if (changesDisplay(c))
            return {name, {}, Refusal::DisplayCharacter, false};
    }
    if (isProgramFile(name))
        return {name, {}, Refusal::ProgramFile, false};
    const QString extension = extensionOf(name);
    if (extension.isEmpty())
        return {name, {}, Refusal::NoWantedExtension, false};
    const QString stem = name.chopped(extension.size());
    if (stem.count(u'.') == stem.size())
        return {name, {}, Refusal::OnlyDots, false};
    if (name.toUtf8().size() <= kMaxNameBytes)
        return {name, name, Refusal::None, false};
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(stem.toUtf8(), QCryptographicHash::Sha256).toHex().left(kHashDigits));
    const qsizetype room = kMaxNameBytes - extension.toUtf8().size() - 1 - kHashDigits;
    return {name, utf8Prefix(stem, room) + QLatin1Char('~') + hash + extension, Refusal::None, true};
}

QString refusalText(Refusal refusal) {
    switch (refusal) {
    case Refusal::ControlCharacter:
        return QStringLiteral("it holds a control character");
    case Refusal::DisplayCharacter:
        return QStringLiteral("it holds a character that changes how the name is shown");
    case Refusal::ProgramFile:
        return QStringLiteral("it is the name of one of the program's own files");
    case Refusal::NoWantedExtension:
        return QStringLiteral("it does not end in a picture or movie extension");
    case Refusal::OnlyDots:
        return QStringLiteral("it is only dots before its extension");
    case Refusal::None:
        break;
    }
    return {};
}

QString printable(const QString& name) {
    QString text;
    for (const QChar c : name) {
        if (isControl(c))
            text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (changesDisplay(c))
            text += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return text;
}

} // namespace PostFileName
