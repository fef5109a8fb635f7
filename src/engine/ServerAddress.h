#pragma once

#include <QString>

// Where the server box points: "news.example.com" (plain NNTP on 119),
// "news.example.com:8119" (a port after a colon), "news.example.com:563" or
// "nntps://news.example.com[:port]" (NNTP over TLS, RFC 4642 / RFC 8143),
// "nntp://news.example.com[:port]" (plain). IPv6 addresses go in brackets.
struct ServerAddress {
    QString host;
    quint16 port = 119;
    bool tls = false;
    bool valid = false;
};

inline constexpr quint16 kNntpPort = 119;
inline constexpr quint16 kNntpsPort = 563;

ServerAddress parseServerAddress(const QString& text);
