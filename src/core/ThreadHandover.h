#pragma once

// What one thread hands to another through Qt's event queue
// (QMetaObject::invokeMethod) or a QThreadPool is guarded there by a lock
// inside Qt, which ThreadSanitizer does not see. The thread that posts says
// handOver(key) just before it posts, the receiving slot or task says
// takeOver(key) first, with the same key: ThreadSanitizer then knows that
// what was written before the post is seen whole by the slot. Nothing in
// other builds.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GRABWELL_TSAN_ANNOTATE 1
#endif
#endif

#ifdef GRABWELL_TSAN_ANNOTATE
#include <sanitizer/tsan_interface.h>
inline void handOver(const void* key) {
    __tsan_release(const_cast<void*>(key));
}
inline void takeOver(const void* key) {
    __tsan_acquire(const_cast<void*>(key));
}
#else
inline void handOver(const void*) {}
inline void takeOver(const void*) {}
#endif
