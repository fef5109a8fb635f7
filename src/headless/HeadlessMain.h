#pragma once

// The program started as "grabwell --scan [--until-idle]": a scan run without
// a window, on the same settings, database, folders and secret store as the
// window (or those of GRABWELL_HOME).
namespace HeadlessMain {
// Whether the command line asks for a headless scan.
bool requested(int argc, char** argv);
// The whole program in that case; returns the exit code (HeadlessExit).
int run(int argc, char** argv);
} // namespace HeadlessMain
