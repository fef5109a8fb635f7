#pragma once

#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

// The least a scanner needs, for benchmarks to compare with: a blocking POSIX
// socket to 127.0.0.1, TCP_NODELAY, TCP_QUICKACK re-armed after each read,
// and no parsing beyond status lines and the end of a data block.
class MinimalNntpClient final {
public:
    explicit MinimalNntpClient(quint16 port);
    ~MinimalNntpClient();
    MinimalNntpClient(const MinimalNntpClient&) = delete;
    MinimalNntpClient& operator=(const MinimalNntpClient&) = delete;

    bool connected() const { return m_fd >= 0; }

    // The engine's commands for a group: GROUP, XOVER in batches of 102
    // articles, HEAD for every article. window is how many HEADs are in
    // flight at once (1: one command at a time; more: pipelined, RFC 3977
    // section 3.5). Stops after maxHeads headers; returns how many came.
    long scan(const std::string& group, int window, long maxHeads);

    // Every article of a group with ARTICLE, window of them in flight at
    // once, each text read past unlooked at: what one connection can carry.
    // Returns how many came.
    long fetchArticles(const std::string& group, int window);

    void command(const std::string& text);
    std::string line();
    // Reads a data block to its end line; returns its lines' first numbers.
    std::vector<long> block();

private:
    // GROUP; the group's first and last article.
    std::pair<long, long> selectGroup(const std::string& group);
    // Reads past a data block to its end line.
    void skipBlock();
    bool receive();

    int m_fd = -1;
    std::string m_buffer;
    size_t m_at = 0;
};
