#pragma once

#include <QAbstractSocket>
#include <QString>

#include <cstdint>

// Every failure of the news client becomes one of these numbers; the engine
// reacts on the number alone (ScanEngine::News_AsyncError).
//
// | Failure                                                   | Number       | Reported   |
// |-----------------------------------------------------------|--------------|------------|
// | server answered with a failure code: greeting 400/502,    | -2146808286  | AsyncError |
// |   login refused (481/482/502), GROUP 411, HEAD/ARTICLE    |              |            |
// |   423/430, any other 4xx/5xx where success was expected   |              |            |
// | connection refused, no route, TLS handshake or server     | -2146808286  | AsyncError |
// |   certificate not valid for the host (while connecting)   |              |            |
// | server closed the connection with a request outstanding   | -2146808287  | AsyncError |
// | connection reset by the server                            | -2146818234  | AsyncError |
// | a request on a connection that is already closed          | -2146818230  | AsyncError |
// | a reply that is not NNTP (no status code, endless line)   | 20002        | AsyncError |
// | a 220-223 reply naming another article (number, message-  | 20002        | AsyncError |
// |   id) or another command than asked: closed, asked again  |              |            |
// | TLS: the server's certificate refused (self-signed,       | -2146808278  | AsyncError |
// |   expired, issued for another name)                       |              |            |
// | the server asks for a login (480) and no user name is     | -2146808277  | AsyncError |
// |   set, or for a password (381) and it is empty: nothing   |              |            |
// |   is sent, the connection is closed                       |              |            |
// | the port speaks TLS and the connection is plain (no       | -2146808276  | AsyncError |
// |   greeting in 10 s, a TLS record instead), or a TLS       |              |            |
// |   handshake fails without a certificate problem           |              |            |
// | a reply past the limits: a line over 1 MiB, or a data     | 20010        | AsyncError |
// |   block (article) over the article limit (64 MiB); the    |              |            |
// |   connection is closed and the article is skipped         |              |            |
// | no answer within the deadline (blocking use only)         | -2146808216  | thrown     |
// | host name not found                                       | 11001        | thrown     |
// | no address for the host name                              | 11004        | thrown     |
// | connect not completed within the deadline (blocking use)  | 10060        | thrown     |
//
// While the client is not blocking, a silent server raises nothing: the
// engine's watchdog owns that deadline. In blocking use every failure is
// thrown as AppError with the same number.
namespace NewsError {
inline constexpr std::int32_t ServerClosed = -2146808287;       // 20001 in the client's facility
inline constexpr std::int32_t FailureCode = -2146808286;        // 20002
inline constexpr std::int32_t InvalidGroup = -2146808280;       // 20008
inline constexpr std::int32_t ReadTimeout = -2146808216;        // 20072
inline constexpr std::int32_t ConnectionReset = -2146818234;    // socket error 10054
inline constexpr std::int32_t SocketShutDown = -2146818230;     // socket error 10058
inline constexpr std::int32_t CertificateRefused = -2146808278; // the client's own, beside 20002
inline constexpr std::int32_t LoginRequired = -2146808277;      // the client's own
inline constexpr std::int32_t TlsMismatch = -2146808276;        // the client's own
// The component's own numbers 20001 to 20009: 20001 a closed connection,
// 20008 an invalid group, the rest failures of the protocol; 20010 a reply
// past the client's limits.
inline constexpr std::int32_t ComponentClosed = 20001;
inline constexpr std::int32_t ProtocolError = 20002;
inline constexpr std::int32_t ComponentInvalidGroup = 20008;
inline constexpr std::int32_t ComponentLast = 20009;
inline constexpr std::int32_t ReplyTooLong = 20010;
inline constexpr std::int32_t HostNotFound = 11001;
inline constexpr std::int32_t TryAgain = 11002;
inline constexpr std::int32_t NoAddress = 11004;
inline constexpr std::int32_t ConnectTimeout = 10060;

// True for the numbers that mean the server's name could not be resolved.
inline bool isNameNotResolved(long number) {
    return number == HostNotFound || number == TryAgain || number == NoAddress;
}

// The number for a socket failure; connecting tells whether the connection
// and login were still being made.
std::int32_t numberForSocketError(QAbstractSocket::SocketError error, bool connecting);
} // namespace NewsError
