#pragma once
// Makes every write past limit bytes into any file fail (EFBIG) for the
// lifetime of the object: a disk-full stand-in that works for any user,
// root included. Process-wide; for single-threaded tests.

#include <csignal>
#include <sys/resource.h>

namespace sd::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit l = previous_;
        l.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_ {};
    void (*handler_)(int) = nullptr;
};

} // namespace sd::test
