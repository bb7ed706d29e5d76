#pragma once
// Marks for the thread checker (a ThreadSanitizer build) where data passes
// between threads through a library it cannot see into: Qt from the system
// is built without it, so the locks inside Qt's event queue, thread pool
// and futures are unseen. HandedOver after the sending thread's last write
// of the data and before the library hands it on; TakenOver on the
// receiving thread after the library delivered it and before its first
// read, on the same key. Nothing in other builds.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SD_THREAD_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(SD_THREAD_CHECKED)
#define SD_THREAD_CHECKED 1
#endif

#ifdef SD_THREAD_CHECKED
#include <sanitizer/tsan_interface.h>
#endif

namespace sd {

inline void HandedOver([[maybe_unused]] const void* key)
{
#ifdef SD_THREAD_CHECKED
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void TakenOver([[maybe_unused]] const void* key)
{
#ifdef SD_THREAD_CHECKED
    __tsan_acquire(const_cast<void*>(key));
#endif
}

} // namespace sd
