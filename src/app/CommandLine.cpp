/*
 * Turns the argument vector into a Request in two passes: the first looks only for --scan, the
 * second judges every argument from left to right and stops at the first one that settles the
 * outcome. An argument that is none of the program's own options is offered to toolkitOption, but
 * only when no scan was asked for. What nobody claims ends in usageError, whose result becomes the
 * exit code. An exitCode left unset tells main to carry on.
 */
#include "app/CommandLine.h"

#include "headless/HeadlessScan.h"

#include <cstring>
#include <string>

namespace {

// Kept by hand: an option added to read needs its line here as well.
const char kHelp[] = "Usage: grabwell [--scan [--until-idle]]\n"
                     "Harvests pictures and movies from Usenet.\n"
                     "\n"
                     "Without options the window opens.\n"
                     "  --scan          Scan the enabled newsgroups without a window.\n"
                     "  --until-idle    With --scan: end after the first round that finds nothing new.\n"
                     "  -h, --help      Show this help.\n"
                     "  --version       Show the version.\n"
                     "\n"
                     "Exit codes of --scan: 0 a round found nothing new (--until-idle), 1 failed,\n"
                     "2 command line not understood, 3 stopped by SIGINT or SIGTERM, 4 another scan\n"
                     "holds the database. GRABWELL_HOME=<dir> runs on the settings, database and\n"
                     "folders in <dir>. The Manual says more (Help > Manual).\n";

bool is(const char* arg, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (std::strcmp(arg, name) == 0)
            return true;
    return false;
}

// The options the window's toolkit reads for itself (with one dash or two):
// those followed by a value, and those standing alone.
const std::initializer_list<const char*> kToolkitValueOptions = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qmljsdebugger", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",      "title",
    "style",       "stylesheet",         "name"};
const std::initializer_list<const char*> kToolkitFlags = {"reverse", "widgetcount", "nograb", "dograb",
                                                          "sync"};

// How many arguments a toolkit option at argv[i] takes up (0: not one).
int toolkitOption(int argc, char** argv, int i) {
    const char* arg = argv[i];
    if (arg[0] != '-')
        return 0;
    // For a lone "-" this steps onto the terminating null, so the name is empty and matches
    // nothing.
    arg += arg[1] == '-' ? 2 : 1;
    const char* equals = std::strchr(arg, '=');
    const std::string name = equals ? std::string(arg, equals) : std::string(arg);
    // "-style=fusion" counts 1 and "-style fusion" counts 2; "-style" as the last argument counts
    // 0 and so ends as an unknown option.
    if (is(name.c_str(), kToolkitValueOptions))
        return equals ? 1 : (i + 1 < argc ? 2 : 0);
    return !equals && is(name.c_str(), kToolkitFlags) ? 1 : 0;
}

int usageError(std::FILE* err, const std::string& why) {
    std::fprintf(err, "grabwell: %s\nTry \"grabwell --help\".\n", why.c_str());
    return HeadlessExit::Usage;
}

} // namespace

CommandLine::Request CommandLine::read(int argc, char** argv, std::FILE* out, std::FILE* err) {
    Request request;
    // Done ahead of the main loop so that order does not matter: "-style fusion --scan" is refused
    // just as "--scan -style fusion" is.
    for (int i = 1; i < argc; ++i)
        request.scan = request.scan || std::strcmp(argv[i], "--scan") == 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // The first deciding argument wins: "--help --bogus" prints the help, "--bogus --help" is
        // a usage error.
        if (is(arg, {"-h", "--help", "-?"})) {
            std::fputs(kHelp, out);
            request.exitCode = 0;
            return request;
        }
        if (is(arg, {"--version", "-v"})) {
            std::fprintf(out, "Grabwell %s\n", GRABWELL_VERSION);
            request.exitCode = 0;
            return request;
        }
        if (is(arg, {"--scan"}))
            continue;
        if (is(arg, {"--until-idle"})) {
            request.untilIdle = true;
            continue;
        }
        // The window's toolkit takes its own options; the headless scan has no toolkit.
        const int taken = request.scan ? 0 : toolkitOption(argc, argv, i);
        if (taken > 0) {
            // The loop's own ++i passes the option, so only its value is skipped here; otherwise
            // "fusion" would be an unexpected argument.
            i += taken - 1;
            continue;
        }
        request.exitCode = usageError(err, arg[0] == '-' ? std::string("unknown option ") + arg
                                                         : std::string("unexpected argument ") + arg);
        return request;
    }
    // Checked after the loop, since --scan may follow --until-idle and a later --help must still
    // be answered.
    if (request.untilIdle && !request.scan)
        request.exitCode = usageError(err, "--until-idle needs --scan");
    return request;
}
