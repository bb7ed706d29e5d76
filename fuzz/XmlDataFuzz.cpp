// The XML reader on arbitrary bytes: a document either loads or raises one of
// the parser's seven errors (or the depth error); then the writer on what
// was read.
#include "storage/core/rsStorage.h"
#include "storage/core/rsUtils.h"
#include "storage/core/rsXmlData.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool IsParserError(const std::string& message)
{
    static const char* const kMessages[] = {
        "Missing begin tag mark.",
        "Missing end tag mark.",
        "Missing equality sign.",
        "Missing quotation mark.",
        "Unexpected end of file.",
        "No end mark in the entity.",
        "Unknown entity.",
    };
    for (const char* m : kMessages)
        if (message == std::string("TrsXMLData parser error: ") + m)
            return true;
    // Not a syntax error, but the one error of a tree nested too deep.
    return message == std::string("Bindlestow error: ") + TrsStorage::kTooDeepText;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TrsXMLData xml;
    xml.SetFileDir(fdCustom);
    xml.SetOptions({});
    xml.SetFileName("/nonexistent/fuzz.xml");
    xml.OnLoadFromStream
        = [&bytes](TrsStreamData*, TStream& stream, bool&) { stream.WriteBuffer(bytes); };
    std::string written;
    xml.OnSaveToStream = [&written](TrsStreamData*, TStream& stream, bool&) {
        written.resize(static_cast<size_t>(stream.Size()));
        stream.ReadBuffer(written.data(), stream.Size());
    };
    TrsStorage storage;
    storage.SetOptions({ soSaveEmptySection });
    storage.SetStorageData(&xml);
    // A load (same-named sections kept apart, template taken) and a merge
    // (binary only with its prefix) over the same tree.
    const TrsXMLDataOptions passes[] = { { doGetTemplateOnLoad }, { doPrefixInHexStr } };
    for (const TrsXMLDataOptions& options : passes) {
        xml.SetXMLOptions(options);
        try {
            if (options.Contains(doGetTemplateOnLoad))
                storage.Load();
            else
                storage.Merge();
        } catch (const TrsException& e) {
            if (!IsParserError(e.Message())) {
                std::fprintf(stderr, "unexpected error: %s\n", e.what());
                std::abort();
            }
        }
        if (!storage.RootSection().empty())
            std::abort();
    }
    storage.Save();
    return 0;
}
