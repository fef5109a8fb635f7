#pragma once

// Counts the files this process looks at (stat, statx, access) under one
// directory, whoever asks: the file system work an operation does, without
// the operation's own help. Included by one source file of a test program
// only, since it defines those functions over the C library's. Not built
// under AddressSanitizer, whose interceptors of the same functions it would
// meet: available() says so.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define GRABWELL_FILE_PROBES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRABWELL_FILE_PROBES 0
#endif
#endif
#ifndef GRABWELL_FILE_PROBES
#define GRABWELL_FILE_PROBES 1
#endif

class FileProbes final {
public:
    explicit FileProbes(const QString& dir) {
        std::lock_guard lock(mutex());
        under() = dir.toLocal8Bit();
        count() = 0;
    }
    ~FileProbes() {
        std::lock_guard lock(mutex());
        under().clear();
    }
    FileProbes(const FileProbes&) = delete;
    FileProbes& operator=(const FileProbes&) = delete;

    static constexpr bool available() { return GRABWELL_FILE_PROBES != 0; }
    // Since this object was made, or since the last reset.
    long seen() const { return count(); }
    void reset() { count() = 0; }

    static void note(const char* path) {
        if (!path)
            return;
        std::lock_guard lock(mutex());
        if (!under().isEmpty() && QByteArray(path).startsWith(under()))
            ++count();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static QByteArray& under() {
        static QByteArray dir;
        return dir;
    }
    static std::atomic<long>& count() {
        static std::atomic<long> n{0};
        return n;
    }
};

#if GRABWELL_FILE_PROBES
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileProbesDetail {
template <typename Fn> Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
} // namespace FileProbesDetail

extern "C" {
int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* buf) noexcept {
    static const auto real =
        FileProbesDetail::next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    FileProbes::note(path);
    return real(dirfd, path, flags, mask, buf);
}
int stat64(const char* path, struct stat64* buf) noexcept {
    static const auto real = FileProbesDetail::next<int (*)(const char*, struct stat64*)>("stat64");
    FileProbes::note(path);
    return real(path, buf);
}
int lstat64(const char* path, struct stat64* buf) noexcept {
    static const auto real = FileProbesDetail::next<int (*)(const char*, struct stat64*)>("lstat64");
    FileProbes::note(path);
    return real(path, buf);
}
int fstatat64(int dirfd, const char* path, struct stat64* buf, int flags) noexcept {
    static const auto real =
        FileProbesDetail::next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    FileProbes::note(path);
    return real(dirfd, path, buf, flags);
}
int access(const char* path, int mode) noexcept {
    static const auto real = FileProbesDetail::next<int (*)(const char*, int)>("access");
    FileProbes::note(path);
    return real(path, mode);
}
}
#endif
