#pragma once

// What the files of NewsClient share: the status codes of RFC 3977 that the
// client acts on, and how a command and a reply are written.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace newsclient {

inline constexpr int kCapabilitiesFollow = 101;
inline constexpr int kPostingAllowed = 200;
inline constexpr int kNoPosting = 201;
inline constexpr int kCompressionActive = 206;
inline constexpr int kGroupSelected = 211;
inline constexpr int kArticleFollows = 220;
inline constexpr int kHeadFollows = 221;
inline constexpr int kOverviewFollows = 224;
inline constexpr int kAuthAccepted = 281;
inline constexpr int kPasswordRequired = 381;
inline constexpr int kAuthRequired = 480;
inline constexpr int kNoCurrentArticle = 420;
inline constexpr int kNoArticleInRange = 423;    // OVER
inline constexpr int kNoArticleWithNumber = 423; // ARTICLE, HEAD (RFC 3977 6.2)
inline constexpr int kUnknownCommand = 500;
inline constexpr int kSyntaxError = 501;

inline QByteArray number(std::int64_t value) {
    return QByteArray::number(value);
}

// A reply as the user sees it in an error: "430 no such article".
QString replyText(int code, const QByteArray& status);

} // namespace newsclient
