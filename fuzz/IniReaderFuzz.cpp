// The INI reader on arbitrary bytes, then the writer on what was read.
#include "storage/core/rsIniData.h"
#include "storage/core/rsStorage.h"

#include "platform/core/Exception.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TrsIniData ini;
    ini.SetFileDir(fdCustom);
    ini.SetOptions({});
    ini.SetFileName("/nonexistent/fuzz.ini");
    ini.OnLoadFromStream
        = [&bytes](TrsStreamData*, TStream& stream, bool&) { stream.WriteBuffer(bytes); };
    std::string written;
    ini.OnSaveToStream = [&written](TrsStreamData*, TStream& stream, bool&) {
        written.resize(static_cast<size_t>(stream.Size()));
        stream.ReadBuffer(written.data(), stream.Size());
    };
    TrsStorage storage;
    storage.SetOptions({ soSaveEmptySection });
    storage.SetStorageData(&ini);
    try {
        storage.Load();
        // Section paths repeat their parents' names, so the text of a deep
        // tree grows with the square of its depth: write back small inputs only.
        if (size <= 8192)
            storage.Save();
    } catch (const Exception&) {
        // Reading reports nothing; writing may refuse a value it cannot print.
    }
    return 0;
}
