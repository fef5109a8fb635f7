#pragma once

#include "FakeHttpServer.h"

#include <QTemporaryDir>

class WebHarvester;

// A finished run in a WebHarvester window, for pictures of the window: a small
// gallery served on 127.0.0.1, harvested into a temporary directory.
class WebHarvesterDemo {
public:
    // Returns once the run has ended; false when it did not end in time.
    bool run(WebHarvester& window);

private:
    FakeHttpServer m_server;
    QTemporaryDir m_saveDir;
};
