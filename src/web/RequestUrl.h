#pragma once

#include <QString>
#include <QUrl>

// A URL exactly as the harvester sends it, and the tests that keep a harvest
// on the site it was pointed at.
//
// A link's text is not what goes on the wire: the HTTP layer decodes
// percent-encoded unreserved characters ("%2e" is ".") and folds "." and ".."
// segments, and many servers read a backslash as "/". So the rules are checked
// on the URL as it will be sent, and that URL is the one sent.

// The URL to send for text: backslashes before the query taken for "/",
// percent-encoded unreserved characters decoded, "." and ".." segments
// resolved (RFC 3986 section 5.2.4), the fragment dropped, an empty path made
// "/". Invalid (isValid() false) unless it is an http or https URL with a host
// and a port in range.
QUrl RequestUrl(const QString& text);

// Same scheme, host and port (the scheme's default port when none is named).
bool SameOrigin(const QUrl& a, const QUrl& b);

// True when url lies under start: the same origin, and a path that begins with
// start's path (letter case ignored, as the start-address rule ignores it),
// both as sent and as a server reads it that also decodes "%2F" and "%5C" and
// merges runs of "/". Both URLs are results of RequestUrl.
bool LiesUnder(const QUrl& url, const QUrl& start);
