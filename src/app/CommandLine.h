#pragma once

#include <cstdio>
#include <optional>

// The command line, read before anything else is made: no application
// object (and so no display), no settings file, no database. Help, the
// version and a command line that is not understood are answered here.
namespace CommandLine {
struct Request {
    // Set when the program ends here, after printing its answer (help and
    // the version to out, a usage error to err).
    std::optional<int> exitCode;
    bool scan = false;      // --scan: the headless scan instead of the window
    bool untilIdle = false; // --until-idle, with --scan
};
Request read(int argc, char** argv, std::FILE* out, std::FILE* err);
} // namespace CommandLine
