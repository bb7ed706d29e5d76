// The binary section stream reader on arbitrary bytes; what it keeps must
// write and read back.
#include "storage/core/rsStorage.h"
#include "storage/core/rsUtils.h"

#include "platform/core/Stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TMemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
    TrsStorage storage;
    storage.SetRootSection("Root\\Inner");
    try {
        storage.LoadSectionFromStream("Target", stream);
    } catch (const TrsException&) {
        // Damaged data: what was read before stays.
    }
    if (storage.RootSection() != "Root\\Inner")
        std::abort();
    TMemoryStream copy;
    try {
        storage.SaveSectionToStream("", copy);
    } catch (const TrsException&) {
        return 0; // a name longer than the format holds
    }
    copy.SetPosition(0);
    TrsStorage again;
    again.LoadSectionFromStream("", copy);
    if (again.KeyItemCount() != storage.KeyItemCount()
        || again.SectionItemCount() != storage.SectionItemCount())
        std::abort();
    return 0;
}
