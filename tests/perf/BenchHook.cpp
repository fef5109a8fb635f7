// Preloaded (LD_PRELOAD) by the bench into a program it measures, never
// linked into one. The program itself runs unchanged; the hook only watches
// it, and in the window presses Scan as a user does.
//
//  - Every connect() to 127.0.0.1:GRABWELL_BENCH_PORT is noted: the first one
//    starts the clock (CLOCK_REALTIME), and the bytes each such connection
//    received (TCP_INFO) are added up when it closes.
// Built twice: with Qt (grabwell_bench_hook, for the program and the headless
// engine) and without (grabwell_bench_stamp, for nzbget).
//
//  - In a Qt Widgets program, the push button named "Scan" is clicked once it
//    is shown and enabled.
//  - With GRABWELL_BENCH_DATABASE and GRABWELL_BENCH_LAST ("group=number;..."),
//    a thread of its own reads the groups' stored positions from the program's
//    database (read-only, WAL) every 2 ms. Once every group's position has
//    reached its number it writes "0 <seconds since the first connect>
//    <bytes received>" to GRABWELL_BENCH_RESULT and ends the process.
//  - Without them (nzbget, which ends by itself) it writes "<first connect in
//    ns since the epoch> <bytes received>" to GRABWELL_BENCH_RESULT at exit.

#ifdef GRABWELL_BENCH_QT
#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#endif

#include <dlfcn.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

std::int64_t realtimeNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Watch {
    int port = 0;
    std::string result;
    std::atomic<std::int64_t> firstConnect{0};
    std::mutex mutex;
    std::set<int> sockets;
    std::uint64_t closedBytes = 0;

    Watch() {
        if (const char* p = std::getenv("GRABWELL_BENCH_PORT"))
            port = std::atoi(p);
        if (const char* r = std::getenv("GRABWELL_BENCH_RESULT"))
            result = r;
    }

    static std::uint64_t received(int fd) {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
            size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
            return 0;
        return info.tcpi_bytes_received;
    }

    std::uint64_t bytes() {
        std::lock_guard<std::mutex> lock(mutex);
        std::uint64_t total = closedBytes;
        for (int fd : sockets)
            total += received(fd);
        return total;
    }

    void write(const std::string& line) const {
        if (FILE* f = std::fopen(result.c_str(), "w")) {
            std::fputs(line.c_str(), f);
            std::fclose(f);
        }
    }
};

Watch& watch() {
    static Watch w;
    return w;
}

#ifdef GRABWELL_BENCH_QT
// The positions to wait for, from "group=number;group=number".
std::map<std::string, long long> targets() {
    std::map<std::string, long long> wanted;
    const char* given = std::getenv("GRABWELL_BENCH_LAST");
    std::string text = given ? given : "";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(';', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(at, end - at);
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos)
            wanted[item.substr(0, eq)] = std::atoll(item.c_str() + eq + 1);
        at = end + 1;
    }
    return wanted;
}

// The few calls of SQLite it needs, from the library the program's Qt SQL
// driver has loaded (so that the hook needs no headers of its own and adds
// no connection of Qt's).
struct Sqlite {
    using Open = int (*)(const char*, void**, int, const char*);
    using Prepare = int (*)(void*, const char*, int, void**, const char**);
    using Statement = int (*)(void*);
    using ColumnText = const unsigned char* (*)(void*, int);
    using ColumnInt = int (*)(void*, int);
    using ColumnInt64 = long long (*)(void*, int);
    static constexpr int kOk = 0, kRow = 100, kReadOnly = 1, kNull = 5;
    void* library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_GLOBAL);
    Open open = symbol<Open>("sqlite3_open_v2");
    Prepare prepare = symbol<Prepare>("sqlite3_prepare_v2");
    Statement step = symbol<Statement>("sqlite3_step");
    Statement reset = symbol<Statement>("sqlite3_reset");
    ColumnText text = symbol<ColumnText>("sqlite3_column_text");
    ColumnInt type = symbol<ColumnInt>("sqlite3_column_type");
    ColumnInt64 int64 = symbol<ColumnInt64>("sqlite3_column_int64");
    template <typename F> F symbol(const char* name) {
        return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
    }
    bool ok() const { return open && prepare && step && reset && text && type && int64; }
};

void watchPositions(std::string database, std::map<std::string, long long> wanted) {
    Sqlite sqlite;
    if (!sqlite.ok()) {
        std::fprintf(stderr, "grabwell_bench_hook: libsqlite3.so.0 not found\n");
        return;
    }
    void* db = nullptr;
    void* query = nullptr;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!db && sqlite.open(database.c_str(), &db, Sqlite::kReadOnly, nullptr) != Sqlite::kOk) {
            db = nullptr; // a handle that failed to open is left behind, once
            continue;
        }
        if (!query && sqlite.prepare(db, "SELECT Name, LastMessageID FROM Channel", -1, &query, nullptr) !=
                          Sqlite::kOk) {
            query = nullptr; // the program has not made its tables yet
            continue;
        }
        std::size_t reached = 0;
        while (sqlite.step(query) == Sqlite::kRow) {
            const auto* name = reinterpret_cast<const char*>(sqlite.text(query, 0));
            const auto found = wanted.find(name ? name : "");
            if (found != wanted.end() && sqlite.type(query, 1) != Sqlite::kNull &&
                sqlite.int64(query, 1) >= found->second)
                ++reached;
        }
        sqlite.reset(query);
        const std::int64_t start = watch().firstConnect.load();
        if (reached == wanted.size() && start != 0) {
            const double seconds = double(realtimeNs() - start) / 1e9;
            watch().write("0 " + std::to_string(seconds) + " " + std::to_string(watch().bytes()) + "\n");
            _exit(0);
        }
    }
}

// Runs when the program makes its QCoreApplication.
void started() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        auto* press = new QTimer(QCoreApplication::instance());
        QObject::connect(press, &QTimer::timeout, press, [press] {
            for (QWidget* widget : QApplication::allWidgets()) {
                auto* button = qobject_cast<QPushButton*>(widget);
                if (button && button->objectName() == QLatin1String("Scan") && button->isVisible() &&
                    button->isEnabled()) {
                    press->stop();
                    press->deleteLater();
                    button->click();
                    return;
                }
            }
        });
        press->start(20);
    }
    if (const char* database = std::getenv("GRABWELL_BENCH_DATABASE"))
        std::thread(watchPositions, std::string(database), targets()).detach();
}

struct Install {
    Install() {
        watch();
        if (std::getenv("GRABWELL_BENCH_DATABASE"))
            qAddPreRoutine(started);
    }
} install;
#else
struct Install {
    Install() { watch(); }
    ~Install() {
        // nzbget: the first connect and the bytes, when the process ends.
        if (!std::getenv("GRABWELL_BENCH_DATABASE") && !watch().result.empty())
            watch().write(std::to_string(watch().firstConnect.load()) + " " +
                          std::to_string(watch().bytes()) + "\n");
    }
} install;
#endif

bool isServer(const sockaddr* address, socklen_t size) {
    if (!address || size < socklen_t(sizeof(sockaddr_in)) || address->sa_family != AF_INET)
        return false;
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return watch().port != 0 && ntohs(in->sin_port) == watch().port;
}

} // namespace

extern "C" {

int connect(int fd, const sockaddr* address, socklen_t size) {
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    if (isServer(address, size)) {
        std::int64_t none = 0;
        watch().firstConnect.compare_exchange_strong(none, realtimeNs());
        std::lock_guard<std::mutex> lock(watch().mutex);
        watch().sockets.insert(fd);
    }
    return real(fd, address, size);
}

int close(int fd) {
    using Close = int (*)(int);
    static const auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    {
        std::lock_guard<std::mutex> lock(watch().mutex);
        if (watch().sockets.erase(fd) != 0)
            watch().closedBytes += Watch::received(fd);
    }
    return real(fd);
}

} // extern "C"
