#pragma once

#include "engine/NewsClient.h"

// A NewsClient whose operations wait for their answer, for a caller that
// asks the server one short question (the Clear Newsgroup command): each
// runs the non-blocking operation on a nested event loop, no user input
// taken meanwhile, and throws AppError where the client reports AsyncError.
// The Done and AsyncError of the client are this class's to hear.
class BlockingNewsClient {
public:
    // timeoutMs is the deadline of each operation.
    explicit BlockingNewsClient(int timeoutMs);

    // Host, credentials, GroupName and the group's numbers, as set and read
    // on any NewsClient.
    NewsClient& client() { return m_client; }

    void Connect();
    void SelectGroup();
    void Disconnect();

private:
    void run(void (NewsClient::*operation)());

    NewsClient m_client;
    int m_timeoutMs;
};
