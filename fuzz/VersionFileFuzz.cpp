// Version files, registration files and version texts from the web: every
// value read lies on one line of the input, and comparing two versions gives
// the mirrored answer when they swap places.
#include "update/core/TaggedLines.h"
#include "update/core/UpdaterLookup.h"
#include "update/core/WebVersionCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void CheckValue(const std::string& input, const std::string& value)
{
    if (value.find('\n') != std::string::npos || value.find('\0') != std::string::npos
        || input.find(value) == std::string::npos)
        std::abort();
}

int Mirror(int status)
{
    return status == 1 ? 2 : status == 2 ? 1 : status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string versions[2];
    int i = 0;
    for (const char* key :
        { "Program_Version", "WhatsNewFile", "Override_VersionFileRemote", "Override_WebPage" }) {
        std::string value;
        if (sd::update::FindFirstTagValue(input, key, value)) {
            CheckValue(input, value);
            if (i < 2)
                versions[i++] = value;
        } else if (!value.empty()) {
            std::abort();
        }
    }

    std::string web, version, remote;
    ParseUpdateRegistration(input, web, version, remote);
    CheckValue(input, web);
    CheckValue(input, version);
    CheckValue(input, remote);

    // Versions: the two values found, else the first two lines.
    if (i < 2) {
        const size_t eol = input.find('\n');
        versions[0] = input.substr(0, eol);
        versions[1] = eol == std::string::npos ? std::string() : input.substr(eol + 1);
    }
    std::string m1 = "unchanged", m2 = "unchanged";
    const int forward = CompareVersions("App", versions[0], versions[1], m1);
    const int backward = CompareVersions("App", versions[1], versions[0], m2);
    if (forward < -1 || forward > 2 || backward != Mirror(forward))
        std::abort();
    if ((forward == 0) != (m1 == "unchanged"))
        std::abort();
    return 0;
}
