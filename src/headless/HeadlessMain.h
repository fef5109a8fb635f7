#pragma once

// The program started as "grabwell --scan [--until-idle]": a scan run without
// a window, on the same settings, database, folders and secret store as the
// window (or those of GRABWELL_HOME).
namespace HeadlessMain {
// The whole program in that case, its command line already read; returns
// the exit code (HeadlessExit).
int run(int argc, char** argv, bool untilIdle);
} // namespace HeadlessMain
