// A reply's status line against the article request it answers, as the news
// client matches them: a reply that brings an article (220 to 223) is taken
// only when it names what was asked (its code, the number, the message-id
// when one was asked; asked by message-id alone, any number with that
// message-id), and a reply written for the request is always taken.

#include "FuzzSupport.h"

#include "engine/NntpReply.h"

namespace {

// The status line's fields after the code, split on spaces and tabs.
QByteArrayList fieldsOf(QByteArray text) {
    text.replace('\t', ' ');
    QByteArrayList fields;
    for (const QByteArray& field : text.split(' ')) {
        if (!field.isEmpty())
            fields << field;
    }
    return fields;
}

bool names(const QByteArray& field, ArticleNumberValue number) {
    qsizetype zeros = 0;
    while (zeros < field.size() - 1 && field[zeros] == '0')
        ++zeros;
    return field.mid(zeros) == QByteArray::number(number);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    // The request: HEAD or ARTICLE, a small number (so that the fuzzer meets
    // it), and a message-id of up to 31 bytes (none when 0).
    const int askedCode = input.take() % 2 ? 221 : 220;
    const ArticleNumberValue number = input.take();
    QByteArray messageId;
    for (int n = input.take() % 32; n > 0; --n)
        messageId += char(input.take());
    const ArticleRequest request{askedCode, number, messageId};

    // The reply's status line, read as the client reads it.
    const QByteArray reply = input.rest();
    NntpReplyParser parser;
    parser.start(askedCode);
    qsizetype offset = 0;
    const NntpReplyParser::Status status = parser.feed(reply, offset, [](QByteArrayView) {});
    if (status != NntpReplyParser::Status::Complete && !parser.hasBlock())
        return 0;
    const int code = parser.code();
    const QByteArray& text = parser.text();
    const bool taken = replyAnswersRequest(code, text, request);

    if (code < 220 || code > 223) {
        FUZZ_CHECK(taken); // a refusal names no article
        return 0;
    }
    if (taken) {
        const QByteArrayList fields = fieldsOf(text);
        FUZZ_CHECK(code == askedCode);
        if (number > 0) {
            FUZZ_CHECK(!fields.isEmpty() && names(fields[0], number));
            // It names one article only.
            FUZZ_CHECK(!replyAnswersRequest(code, text, {askedCode, number + 1, messageId}));
        } else {
            // Asked by message-id alone: the number is the server's own.
            FUZZ_CHECK(!messageId.isEmpty());
        }
        if (!messageId.isEmpty())
            FUZZ_CHECK(fields.size() >= 2 && fields[1] == messageId);
    }

    // The reply a server writes for the request is taken, whatever follows it.
    if (number > 0 && !messageId.contains(' ') && !messageId.contains('\t')) {
        const QByteArray written = QByteArray::number(number) + ' ' +
                                   (messageId.isEmpty() ? QByteArray("<any@where>") : messageId) + ' ' + text;
        FUZZ_CHECK(replyAnswersRequest(askedCode, written, request));
    }
    return 0;
}
