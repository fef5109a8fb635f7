/*
 * Reads articles or headers from an NNTP server over a blocking socket, doing little more than the
 * protocol needs. fetchArticles() and scan() each select a group, keep up to window requests under
 * way and end with QUIT, so a client serves for one such run. Replies carry no link to their
 * command, so each one has to be read in full and in order; line(), block() and skipBlock() do
 * this from one shared buffer, with m_at as the read position.
 */
#include "support/MinimalNntpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

MinimalNntpClient::MinimalNntpClient(quint16 port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        // Marks the client as unconnected; fetchArticles() and scan() then return 0 without
        // sending anything.
        m_fd = -1;
        return;
    }
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    line(); // greeting
    command("MODE READER");
    line();
}

MinimalNntpClient::~MinimalNntpClient() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void MinimalNntpClient::command(const std::string& text) {
    const std::string wire = text + "\r\n";
    ::send(m_fd, wire.data(), wire.size(), 0);
}

// Used-up text is erased only when no whole line is left, which saves moving the buffer for each
// line. Empty when the connection ends, but also for a blank line.
std::string MinimalNntpClient::line() {
    for (;;) {
        const size_t end = m_buffer.find("\r\n", m_at);
        if (end != std::string::npos) {
            std::string text = m_buffer.substr(m_at, end - m_at);
            m_at = end + 2;
            return text;
        }
        m_buffer.erase(0, m_at);
        m_at = 0;
        if (!receive())
            return {};
    }
}

bool MinimalNntpClient::receive() {
    char chunk[65536];
    const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (got <= 0)
        return false;
    // Linux does not keep quick acknowledgement on for good, so it is asked for again after each
    // read.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    m_buffer.append(chunk, size_t(got));
    return true;
}

void MinimalNntpClient::skipBlock() {
    // The status line's CRLF is kept in front, so that "\r\n.\r\n" finds
    // the end line even of an empty block.
    size_t from = m_at - 2;
    for (;;) {
        const size_t end = m_buffer.find("\r\n.\r\n", from);
        if (end != std::string::npos) {
            m_at = end + 5;
            return;
        }
        // The last four bytes may begin the end line.
        const size_t keep = std::min<size_t>(m_buffer.size(), 4);
        // If a read ends in "\r\n.\r", those last bytes stay and the "\n" of the next read
        // completes the end line.
        m_buffer.erase(0, m_buffer.size() - keep);
        m_at = 0;
        from = 0;
        if (!receive())
            return;
    }
}

std::pair<long, long> MinimalNntpClient::selectGroup(const std::string& group) {
    command("GROUP " + group);
    long first = 0;
    long last = 0;
    // "211 10 5 14 name" gives 5 and 14, skipping the count. Any other reply leaves both at 0.
    std::sscanf(line().c_str(), "211 %*d %ld %ld", &first, &last);
    return {first, last};
}

long MinimalNntpClient::fetchArticles(const std::string& group, int window) {
    if (m_fd < 0)
        return 0;
    const auto [first, last] = selectGroup(group);
    long fetched = 0;
    long sent = first;
    for (long done = first; done <= last; ++done) {
        // With window 3 and first 10, articles 10 to 12 are requested before the first reply is
        // read, then one more after each reply. At least one request is always out, or line()
        // would wait for nothing.
        while (sent <= last && sent < done + std::max(window, 1))
            command("ARTICLE " + std::to_string(sent++));
        if (line().rfind("220", 0) == 0) {
            skipBlock();
            ++fetched;
        }
    }
    command("QUIT");
    line();
    return fetched;
}

std::vector<long> MinimalNntpClient::block() {
    std::vector<long> numbers;
    // Keeps the number that begins each overview line. For a HEAD reply the values mean nothing
    // and scan() drops them.
    for (std::string text = line(); text != "." && !text.empty(); text = line())
        numbers.push_back(std::atol(text.c_str()));
    return numbers;
}

long MinimalNntpClient::scan(const std::string& group, int window, long maxHeads) {
    if (m_fd < 0)
        return 0;
    const auto [first, last] = selectGroup(group);
    long heads = 0;
    for (long start = first; start <= last && heads < maxHeads; start += 102) {
        command("XOVER " + std::to_string(start) + "-" + std::to_string(start + 101));
        if (line().rfind("224", 0) != 0)
            break;
        std::vector<long> numbers = block();
        // Cuts the batch to what maxHeads still allows: with a limit of 150 and 102 heads read, 48
        // remain.
        numbers.resize(size_t(std::min<long>(long(numbers.size()), maxHeads - heads)));
        size_t sent = 0;
        for (size_t done = 0; done < numbers.size(); ++done) {
            while (sent < numbers.size() && sent < done + size_t(std::max(window, 1)))
                command("HEAD " + std::to_string(numbers[sent++]));
            if (line().rfind("221", 0) == 0) {
                block();
                ++heads;
            }
        }
    }
    command("QUIT");
    line();
    return heads;
}
