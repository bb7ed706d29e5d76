// The operations log read back from an arbitrary file, then a line written
// so the size check may trim it, under a small limit and the trim mode the
// first byte picks. It ends, the byte count matches what was read, banner
// offsets lie inside the file, and after a trim the log is below the limit
// (mode 1 excepted, see below).

#include "builder/core/KOtlog.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string Folder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/sd-logfuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made)
            std::abort();
        return std::string(made);
    }();
    return folder;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = Folder() + "/OperationsLog.txt";
    std::filesystem::remove(path + ".old");
    const int mode = size > 0 ? data[0] % 8 : 3;
    const std::int32_t limit = size > 1 ? 64 + data[1] * 16 : 4096;
    WriteFile(path, data, size);
    {
        TKOtlog log;
        log.SetMaxSize(limit);
        log.SetTrimMode(mode);
        if (!log.Open(path, true))
            std::abort();
        const std::int64_t fileSize = static_cast<std::int64_t>(std::filesystem::file_size(path));
        if (log.ByteCount() > fileSize)
            std::abort();
        for (std::int64_t offset :
            { log.FirstBanner(), log.SecondBanner(), log.LastBanner(), log.PreviousBanner() })
            if (offset < -1 || offset >= std::max<std::int64_t>(fileSize, 1))
                std::abort();
        // A log at the limit is trimmed when it is opened. Mode 1 drops one
        // run per trim and may take more than one start to get below it.
        if (mode != 1 && log.ByteCount() >= limit)
            std::abort();
        log.WriteLine("fuzz line", true);
        log.WriteStartBanner("Fuzz");
    }
    if (std::filesystem::exists(path + ".tmpbak"))
        std::abort();
    return 0;
}
