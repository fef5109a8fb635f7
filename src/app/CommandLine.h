#pragma once

#include <cstdio>
#include <optional>

// The command line, read before anything else is made: no application
// object (and so no display), no settings file, no database. Help, the
// version and a command line that is not understood are answered here.
namespace CommandLine {
// The exit code when the program ends here, after printing its answer
// (help and the version to out, a usage error to err); none when it goes on
// to the window or to the headless scan.
std::optional<int> answer(int argc, char** argv, std::FILE* out, std::FILE* err);
} // namespace CommandLine
