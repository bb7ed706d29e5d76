/*
 * Makes a fresh bin folder the whole search path, or its first entry, for the object's lifetime.
 * Given a script, it installs it there as an executable xdg-open and appends the old PATH. The
 * destructor restores the saved PATH.
 */
#include "FakeOpener.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

namespace sd::test {

FakeOpener::FakeOpener(const std::optional<std::string>& script)
{
    const std::string bin = dir_.MakeDir("bin");
    if (const char* old = std::getenv("PATH"))
        savedPath_ = old;
    std::string path = bin;
    if (script) {
        const std::string opener = dir_.Write("bin/xdg-open", "#!/bin/sh\n" + *script);
        if (::chmod(opener.c_str(), 0755) != 0)
            throw std::runtime_error("cannot make " + opener + " executable");
        // The script finds its tools behind it.
        path += ":" + savedPath_.value_or("/usr/bin:/bin");
    }
    ::setenv("PATH", path.c_str(), 1);
}

FakeOpener::~FakeOpener()
{
    // A PATH that was unset before is unset again, not left empty.
    if (savedPath_)
        ::setenv("PATH", savedPath_->c_str(), 1);
    else
        ::unsetenv("PATH");
}

} // namespace sd::test
