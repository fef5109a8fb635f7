#pragma once

#include <QString>

// The page scanner does not parse documents: a tag runs from a "<" to the next
// ">", is recognised by the first letters of its name, and an attribute's value
// is the first double-quoted text after the attribute's name. Positions are
// 1-based; 0 means "none".

// Finds the next tag at or after start whose name begins with tagName (letter
// case ignored; blanks, tabs and line ends after "<" skipped). Returns the
// position of its "<" and sets tagStart, tagEnd (its ">") and tagText, or
// returns 0 with the outputs cleared.
qint32 FindTag(qint32 start, const QString& text, const QString& tagName, qint32& tagStart, qint32& tagEnd,
               QString& tagText);

// Finds name anywhere in tagText (letter case ignored) and takes the text
// between the next two double quotes; false when there is no such pair.
bool GetAttribute(const QString& name, const QString& tagText, QString& value);

// True when the tag mentions ISMAP or USEMAP anywhere, letter case ignored.
bool IsImageMap(const QString& tagText);

// The address a page declares with "<Base HREF=" (exactly that spelling,
// letter case ignored), ending in "/"; empty when the page declares none.
QString FindBaseHref(const QString& page);
