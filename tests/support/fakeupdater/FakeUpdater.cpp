// sd_fake_updater: records how it was started. It writes its working folder
// and then each argument after argv[0], one per line, to
// "updater-called.txt" beside its own executable, and exits with 0.
#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Started by its path; /proc tells the same where it is mounted.
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    if (path.find('/') == std::string::npos)
        return 2;
    path = path.substr(0, path.rfind('/') + 1) + "updater-called.txt";

    char cwd[PATH_MAX] = {};
    if (!getcwd(cwd, sizeof cwd))
        return 3;
    std::string record = std::string(cwd) + "\n";
    for (int i = 1; i < argc; ++i)
        record += std::string(argv[i]) + "\n";

    // Written under another name first, so a reader never sees half of it.
    const std::string partial = path + ".part";
    FILE* f = std::fopen(partial.c_str(), "wb");
    if (!f)
        return 4;
    const bool ok = std::fwrite(record.data(), 1, record.size(), f) == record.size();
    if (std::fclose(f) != 0 || !ok || std::rename(partial.c_str(), path.c_str()) != 0)
        return 5;
    return 0;
}
