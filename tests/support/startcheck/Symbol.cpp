// A program that calls sd_sym of libsdtestsym.so.1, a function without a
// version, then loads plugins/platforms/libsdtestsymplatform.so beside
// itself, where there is one, as the display program loads its plugins; or
// that plugin, which calls sd_plugsym of libsdtestplugsym.so.1.
#ifdef SD_PLUGIN
extern "C" int sd_plugsym();

extern "C" int sd_platform_probe()
{
    return sd_plugsym();
}
#else
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern "C" int sd_sym();

int main()
{
    if (sd_sym() != 5)
        return 1;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    std::string plugin(self, static_cast<size_t>(n));
    plugin = plugin.substr(0, plugin.rfind('/')) + "/plugins/platforms/libsdtestsymplatform.so";
    if (access(plugin.c_str(), F_OK) != 0)
        return 0;
    void* handle = dlopen(plugin.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto* probe = reinterpret_cast<int (*)()>(dlsym(handle, "sd_platform_probe"));
    return probe != nullptr && probe() == 5 ? 0 : 1;
}
#endif
