#pragma once

#include "web/LinkEntry.h"

struct AppSettings;

// The text rules that decide which links a harvest follows and where its files
// come from. Positions in the comments are 1-based, as the rules are stated;
// position 8 of an absolute URL is the first character after "http://" (9
// after "https://": the counts start after the scheme actually used).

// Makes link absolute against currentUrl (or base, when the page declared one),
// refuses it unless it begins with filter (letter case ignored) and splits it.
// A refused link comes back with Protocol "Skip".
LinkEntry ResolveLink(const QString& currentUrl, const QString& link, const QString& base,
                      const QString& filter);

// Protocol + host, ":" + port when there is one, "/" + path.
QString MakeURL(const LinkEntry& entry);

// "Page" for a link ending exactly in ".htm" or ".html", "Image" for a wanted
// extension, otherwise "Skip".
QString GetLinkKind(const QString& link, const AppSettings& settings);

// True when the name ends in a picture or movie extension the user wants: the
// news side's table, with its switches on the Settings window.
bool HasWantedExtension(const QString& name, const AppSettings& settings);

// The text after the last "/" or backslash: never a directory part.
QString GetFileName(const QString& path);

// True for an empty path or a path already held by an entry of links.
bool IsListed(const LinkEntry& entry, const LinkList& links);
