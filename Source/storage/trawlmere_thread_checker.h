#ifndef TRAWLMERE_THREAD_CHECKER_H
#define TRAWLMERE_THREAD_CHECKER_H

// Hand-overs between threads that Qt orders with its own locks, told to
// ThreadSanitizer. Debian's Qt is not built with the checker, so it cannot
// see that a queued signal or a thread pool start orders the two sides;
// without these marks their data would look raced. A release on one thread
// and an acquire of the same address on the other say that everything before
// the release happens before everything after the acquire. Mark only real
// hand-overs: a mark where Qt orders nothing would hide a real race.
// Without the checker the marks compile to nothing.

#if defined(__SANITIZE_THREAD__)
#define TRAWLMERE_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRAWLMERE_THREAD_CHECKER 1
#endif
#endif

#ifdef TRAWLMERE_THREAD_CHECKER
#include <sanitizer/tsan_interface.h>

#define TRAWLMERE_HANDOVER_RELEASE(address) __tsan_release(static_cast<void *>(address))
#define TRAWLMERE_HANDOVER_ACQUIRE(address) __tsan_acquire(static_cast<void *>(address))
#else
#define TRAWLMERE_HANDOVER_RELEASE(address) static_cast<void>(address)
#define TRAWLMERE_HANDOVER_ACQUIRE(address) static_cast<void>(address)
#endif

#endif
