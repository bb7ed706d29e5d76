#pragma once
// The processors a thread may run on, for tests and benchmarks that move
// threads onto fewer of them.

#include <sched.h>

namespace sd::test {

// The processors the calling thread may run on now.
inline cpu_set_t AllowedProcessors()
{
    cpu_set_t processors;
    CPU_ZERO(&processors);
    ::sched_getaffinity(0, sizeof processors, &processors);
    return processors;
}

// The first processor of `processors` alone (none when it is empty).
inline cpu_set_t FirstProcessorOf(const cpu_set_t& processors)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &processors)) {
            CPU_SET(cpu, &one);
            break;
        }
    return one;
}

} // namespace sd::test
