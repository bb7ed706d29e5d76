// The display modes of arbitrary argument lists (NUL-separated): every list
// is read to its end, the same way each time.
#include "display/core/CommandLineModes.h"
#include "FuzzArguments.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments = FuzzArguments(data, size);
    const DisplayModes m
        = ParseDisplayModes(arguments, "/opt/Sundrift/ssSundrift.scr", DisplayModes {});
    const DisplayModes again
        = ParseDisplayModes(arguments, "/opt/Sundrift/ssSundrift.scr", DisplayModes {});
    if (m.WindowMode != again.WindowMode || m.PreviewMode != again.PreviewMode
        || m.ScreensaverMode != again.ScreensaverMode || m.ConfigMode != again.ConfigMode
        || m.WakeOnInput != again.WakeOnInput)
        std::abort();
    // A plain "/window" after anything leaves window mode on.
    arguments.push_back("/window");
    if (!ParseDisplayModes(arguments, "/x/Sundrift", DisplayModes {}).WindowMode)
        std::abort();
    return 0;
}
