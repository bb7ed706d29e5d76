#pragma once
// The start-up state every child program gets from posix_spawn.

#include <csignal>
#include <spawn.h>

namespace sd::platform {

// A session of its own (like a console of its own, and apart from our
// terminal), default signal dispositions and an empty signal mask, whatever
// this process has set. attr must be initialised.
inline void SetChildSpawnDefaults(posix_spawnattr_t& attr)
{
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

} // namespace sd::platform
