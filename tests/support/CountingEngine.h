#pragma once

#include "engine/ScanEngine.h"

#include <QElapsedTimer>

// A scanning engine for benchmarks: counts the headers it handles and keeps
// the time from clock's start to the last of them.
class CountingEngine final : public ScanEngine {
public:
    using ScanEngine::ScanEngine;
    long headers = 0;
    QElapsedTimer clock;
    double secondsToLastHeader = 0;

protected:
    void GotHeader() override {
        ++headers;
        ScanEngine::GotHeader();
        secondsToLastHeader = double(clock.nsecsElapsed()) / 1e9;
    }
};
