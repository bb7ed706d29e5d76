/*
 * Compiles a de_DE.UTF-8 locale with localedef into a temporary folder, points LOCPATH at it and
 * switches the process locale. active_ is set only from setlocale's result. The destructor
 * switches back to "C".
 */
#include "GermanLocale.h"

#include <clocale>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace sd::test {
namespace {

bool BuildGermanLocale(const std::string& dir)
{
    const std::string out = dir + "/de_DE.UTF-8";
    const char* argv[] = { "localedef", "-i", "de_DE", "-f", "UTF-8", out.c_str(), nullptr };
    pid_t pid;
    if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ)
        != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

ScopedGermanLocale::ScopedGermanLocale()
{
    // If localedef fails, neither LOCPATH nor the locale is changed, and active_ is not set here.
    if (!BuildGermanLocale(dir_.path()))
        return;
    setenv("LOCPATH", dir_.path().c_str(), 1);
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

ScopedGermanLocale::~ScopedGermanLocale()
{
    // Resets to "C" whatever the locale was before.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

} // namespace sd::test
