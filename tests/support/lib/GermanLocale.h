#pragma once
// A German locale (comma decimal separator, German day and month names) set
// as the C library's locale for the lifetime of the object, built with
// localedef into a temp folder so no installed locale is needed. The "C"
// locale comes back on destruction.

#include "TempDir.h"

namespace sd::test {

class ScopedGermanLocale {
public:
    ScopedGermanLocale();
    ~ScopedGermanLocale();
    ScopedGermanLocale(const ScopedGermanLocale&) = delete;
    ScopedGermanLocale& operator=(const ScopedGermanLocale&) = delete;

    // False when localedef or the locale sources are missing; tests skip then.
    bool active() const { return active_; }

private:
    TempDir dir_;
    bool active_ = false;
};

} // namespace sd::test
