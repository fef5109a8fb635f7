// Scans a local INN group through the engine and through a minimal client
// that sends the same commands (GROUP, XOVER batches of 102, HEAD for every
// article, one command at a time, TCP_QUICKACK re-armed after each read),
// on the same server in the same run, and prints both rates, their ratio and
// the peak memory. Without an argument it runs itself for 2,000 and 20,000
// articles. Each side runs three times, turn about, and its best run counts:
// other work on the machine only ever slows a run down. Needs root and inn2
// (see support/InnServer.h).

#include "engine/ScanEngine.h"
#include "support/HeadlessWorld.h"
#include "support/InnServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const QByteArray kGroup = "alt.grabwell.bench";

// ---- The minimal client: blocking POSIX socket, one command at a time. ----

class MinimalClient {
public:
    explicit MinimalClient(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        line(); // greeting
        command("MODE READER");
        line();
    }
    ~MinimalClient() { ::close(m_fd); }

    void command(const std::string& text)
    {
        const std::string wire = text + "\r\n";
        ::send(m_fd, wire.data(), wire.size(), 0);
    }

    std::string line()
    {
        for (;;) {
            const size_t end = m_buffer.find("\r\n", m_at);
            if (end != std::string::npos) {
                std::string text = m_buffer.substr(m_at, end - m_at);
                m_at = end + 2;
                return text;
            }
            m_buffer.erase(0, m_at);
            m_at = 0;
            char chunk[65536];
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return {};
            const int one = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            m_buffer.append(chunk, size_t(got));
        }
    }

    // Reads a data block to its end line; returns its lines' first words.
    std::vector<long> block()
    {
        std::vector<long> numbers;
        for (std::string text = line(); text != "."; text = line())
            numbers.push_back(std::atol(text.c_str()));
        return numbers;
    }

private:
    int m_fd = -1;
    std::string m_buffer;
    size_t m_at = 0;
};

long scanMinimal(quint16 port)
{
    MinimalClient client(port);
    client.command("GROUP " + kGroup.toStdString());
    const std::string group = client.line();
    long first = 0;
    long last = 0;
    std::sscanf(group.c_str(), "211 %*ld %ld %ld", &first, &last);
    long heads = 0;
    for (long start = first; start <= last; start += 102) {
        client.command("XOVER " + std::to_string(start) + "-" + std::to_string(start + 101));
        if (client.line().rfind("224", 0) != 0)
            break;
        for (long number : client.block()) {
            client.command("HEAD " + std::to_string(number));
            if (client.line().rfind("221", 0) == 0) {
                client.block();
                ++heads;
            }
        }
    }
    client.command("QUIT");
    client.line();
    return heads;
}

// ---- The engine. ----

class CountingEngine final : public ScanEngine {
public:
    using ScanEngine::ScanEngine;
    long headers = 0;
    QElapsedTimer clock;
    double secondsToLastHeader = 0;

protected:
    void GotHeader() override
    {
        ++headers;
        ScanEngine::GotHeader();
        secondsToLastHeader = clock.nsecsElapsed() / 1e9;
    }
};

struct EngineRun {
    long headers = 0;
    double seconds = 0;
};

// From Scan to the last header handled: the connection and the group
// selection count, setting up the database does not.
EngineRun scanEngine(const QString& dataDir, const QString& server, int articles)
{
    HeadlessWorld world(dataDir, server);
    world.site->addRow(true, QString::fromUtf8(kGroup), dataDir);
    world.site->moveFirst();
    CountingEngine engine(world.context, *world.site, world.view);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (engine.headers >= articles && engine.context().State != SessionState::AwaitHeader)
            loop.quit();
    });
    check.start(20);
    engine.clock.start();
    engine.Scan_Click();
    loop.exec();
    engine.cbStopNow_Click();
    while (engine.context().State != SessionState::Idle)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return {engine.headers, engine.secondsToLastHeader};
}

long peakKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int runOne(int articles)
{
    const QString why = InnServer::unavailableReason();
    if (!why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 1;
    }
    InnServer inn;
    const QString failed = inn.start({QString::fromUtf8(kGroup)});
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "innd: %s\n", qPrintable(failed));
        return 1;
    }
    for (int n = 1; n <= articles; ++n) {
        const QString refused = inn.post(kGroup, "bench post " + QByteArray::number(n), "one line of text\n");
        if (!refused.isEmpty()) {
            std::fprintf(stderr, "post: %s\n", qPrintable(refused));
            return 1;
        }
    }
    scanMinimal(inn.port()); // warms the server's caches for both

    double engineRate = 0;
    double minimalRate = 0;
    long engineHeaders = 0;
    long minimalHeaders = 0;
    for (int round = 0; round < 3; ++round) {
        QTemporaryDir data;
        const EngineRun run = scanEngine(data.path(), inn.address(), articles);
        engineHeaders = run.headers;
        engineRate = std::max(engineRate, run.headers / run.seconds);
        QElapsedTimer timer;
        timer.start();
        minimalHeaders = scanMinimal(inn.port());
        minimalRate = std::max(minimalRate, minimalHeaders / (timer.nsecsElapsed() / 1e9));
    }
    std::printf("%6d articles: engine %7.0f articles/s, minimal client %7.0f articles/s (best of 3 each), "
                "ratio %.2f, peak memory of the process %ld KiB\n",
                articles, engineRate, minimalRate, engineRate / minimalRate, peakKilobytes());
    return engineHeaders == articles && minimalHeaders == articles ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1)
        return runOne(std::atoi(argv[1]));
    // One process per size, so that each peak memory is its own.
    int failures = 0;
    for (const char* size : {"2000", "20000"})
        failures += QProcess::execute(app.applicationFilePath(), {QString::fromLatin1(size)}) != 0;
    return failures;
}
