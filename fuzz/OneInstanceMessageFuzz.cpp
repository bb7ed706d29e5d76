// Reads arbitrary bytes as a second copy's message: never more arguments or
// longer ones than a message may hold, and every accepted message is the
// one its arguments encode to.
#include "display/qt/OneInstance.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray message(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    bool ok = false;
    const QStringList arguments = TOneInstance::DecodeArguments(message, ok);
    if (!ok)
        return arguments.isEmpty() ? 0 : (std::abort(), 0);
    if (arguments.size() > TOneInstance::kMaxArguments)
        std::abort();
    for (const QString& a : arguments)
        if (a.size() > TOneInstance::kMaxArgumentChars)
            std::abort();
    if (TOneInstance::EncodeArguments(arguments) != message)
        std::abort();
    return 0;
}
