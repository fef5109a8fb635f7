// The bench's figure for read-ahead with group cycling: the server's bytes
// against what the run fetched or read past.

#include "perf/bench_cycling.h"

#include "perf/CyclingRun.h"

#include <cstdio>

void printCyclingBytes() {
    constexpr int kPosts = 40;
    const CyclingRun run = runCycling(kPosts);
    std::printf("\n4. Read-ahead with group cycling (default settings: on, 5 files), three groups of %d "
                "posts\n\n",
                kPosts);
    std::printf("server bytes for HEAD and ARTICLE: %lld; of the articles fetched or read past, each once: "
                "%lld; ratio %.3f (target at most 1.1); articles asked for again: %d; files saved: %d of "
                "%d%s\n",
                run.sent, run.distinct, run.ratio(), run.askedAgain, run.saved, run.posts,
                run.finished ? "" : " (the run did not reach the end of every group)");
    std::fflush(stdout);
}
