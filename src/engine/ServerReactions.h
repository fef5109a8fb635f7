#pragma once

#include "engine/ScanContext.h"

#include <QString>

#include <cstdint>

// What the engine does with each failure the news client reports: one pure
// function of the failure's number (engine/NewsErrors.h), the state the
// engine was in, the status code of the reply that failed, and whether a
// stop or the first connection of a run is under way. ScanEngine::
// News_AsyncError carries the answer out.
namespace ServerReaction {

// The message shown in the message window ErrBox, after "Something has gone
// wrong." and the number and description, where it has a suffix.
enum class Message {
    None,          // nothing at all
    ReconnectFull, // "Will try to reconnect."
    ReconnectDots, // "Will try to reconnect... "
    InvalidGroup,  // "You may have entered an invalid newsgroup: " + the group
    ServerError,   // ServerErrorText instead of the failure, after a beep
    Misfit,        // the reply does not fit the protocol: once per kind and run
    Certificate,   // the server's certificate was refused: the failure as it is
    LoginRequired, // "This server asks for a user name and password ..."
    TlsMismatch,   // TLS where plain NNTP was spoken, or the reverse: the failure as it is, once
};

// How the engine goes on.
enum class Then {
    Nothing,     // nothing more (a stop is under way)
    NextArticle, // the next article, on the same connection
    SelectGroup, // select the current group, on the same connection
    Reconnect,   // a fresh connection after the back-off wait
    EndRun,      // the run ends: Scan is enabled again, "Status: Not connected."
};

struct Event {
    std::int32_t number = 0;
    SessionState state = SessionState::Idle;
    int replyCode = 0; // of a FailureCode; 0 when no reply failed
    bool stopNow = false;
    bool firstConnect = false;
};

struct Reaction {
    Message message = Message::None;
    bool skipArticle = false; // record the article under work as done
    bool nextGroup = false;   // move to the next enabled group first
    Then then = Then::Nothing;
    // A protocol error or a lost connection: the back-off wait grows, and
    // the third such failure at one article skips it.
    bool failure = false;

    bool operator==(const Reaction&) const = default;
};

Reaction reactionTo(const Event& event);

// The server's answer that an article is not there (RFC 3977 6.2: 423 no
// article with that number, 430 no article with that message-id).
inline bool articleNotThere(int replyCode) {
    return replyCode == 423 || replyCode == 430;
}

// A reply that does not fit the command: not a failure code (4xx or 5xx)
// where success was expected. 0 is no reply at all.
inline bool misfit(int replyCode) {
    return replyCode != 0 && (replyCode < 400 || replyCode > 599);
}

QString messageSuffix(Message message);

// The reconnect waits: 1, 2, 4 ... seconds, at most kLongest apart; reset()
// starts again at 1 s.
class Backoff {
public:
    static constexpr qint64 kLongest = 300;
    // The wait before the next attempt; each call doubles the one after.
    qint64 next();
    // The wait next() will give.
    qint64 peek() const { return m_next; }
    void reset() { m_next = 1; }

private:
    qint64 m_next = 1;
};

} // namespace ServerReaction
