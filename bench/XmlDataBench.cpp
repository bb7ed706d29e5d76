// Reading a 5 MB XML settings document into a TrsStorage through TrsXMLData,
// against tinyxml2 parsing the same file into its document. Prints the time
// ratio (ours / tinyxml2); the goal is <= 2.0. Two hostile shapes are timed
// the same way: many same-named siblings, and many chains nested as deep as
// the storage allows; their ratios show that a load stays linear.
#include "storage/core/rsStorage.h"
#include "storage/core/rsXmlData.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// 300 sections times 250 keys make 75,000 keys, the count the load bench checks for.
constexpr int kSections = 300;
constexpr int kKeysPerSection = 250;

struct Fixture {
    sd::bench::TempFolder temp;
    // Initialised from temp, which is declared before it and so is already built. Swapping the two
    // members would read an unbuilt temp.
    fs::path dir = temp.path();
    fs::path file;
    std::uintmax_t size = 0;

    Fixture()
    {
        file = dir / "project.xml";

        // The document is written through the storage under test, so both readers parse the very
        // same file.
        TrsXMLData xml;
        xml.SetFileDir(fdCustom);
        xml.SetOptions({});
        xml.SetFileName(file.string());
        TrsStorage storage;
        storage.SetStorageData(&xml);
        storage.SetOptions({});
        // Each key is "\Form<s>.rsPropSaver\Control<k>.Property". k % 5 picks its value type; for
        // example, k = 7 gives 2 and WriteFloat(7.25).
        for (int s = 0; s < kSections; ++s) {
            const std::string section = "\\Form" + std::to_string(s) + ".rsPropSaver\\";
            for (int k = 0; k < kKeysPerSection; ++k) {
                const std::string path = section + "Control" + std::to_string(k) + ".Property";
                switch (k % 5) {
                case 0:
                    // "&" and, in the default case, CR LF give the reader escapes and line breaks
                    // to decode, not just plain text.
                    storage.WriteString(path, "Some setting text & more " + std::to_string(k * s));
                    break;
                case 1:
                    storage.WriteInteger(path, k * s);
                    break;
                case 2:
                    storage.WriteFloat(path, k + 0.25);
                    break;
                case 3:
                    storage.WriteBool(path, (k & 1) != 0);
                    break;
                default:
                    storage.WriteString(path, "Line one\r\nLine two of " + std::to_string(k));
                    break;
                }
            }
        }
        // The size is read after Save. It feeds the bytes-per-second counters and the MB figure
        // printed by main.
        storage.Save();
        size = fs::file_size(file);
    }
};

Fixture& TheFixture()
{
    // The fixture is built on the first call, before that bench's timing loop, and is then shared
    // by every bench.
    static Fixture fixture;
    return fixture;
}

void BM_TinyXml2Parse(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        tinyxml2::XMLDocument doc;
        if (doc.LoadFile(f.file.c_str()) != tinyxml2::XML_SUCCESS)
            state.SkipWithError("tinyxml2 failed");
        // Keeps the parse result in use so the optimiser cannot drop the parse.
        benchmark::DoNotOptimize(doc.RootElement());
    }
    // The counted bytes are the file size per iteration, so the two readers show comparable
    // throughput.
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.size));
}

void BM_TrsXMLDataLoad(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        TrsXMLData xml;
        xml.SetFileDir(fdCustom);
        xml.SetOptions({});
        xml.SetFileName(f.file.string());
        TrsStorage storage;
        storage.SetStorageData(&xml);
        storage.SetOptions({});
        storage.Load();
        // Every written key must come back. A shortfall marks the run as an error instead of
        // timing a partial load.
        if (storage.KeyItemCount() != kSections * kKeysPerSection)
            state.SkipWithError("load lost keys");
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.size));
}

BENCHMARK(BM_TinyXml2Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrsXMLDataLoad)->Unit(benchmark::kMillisecond);

// A document of a hostile shape, written as text.
struct ShapeFile {
    fs::path file;
    explicit ShapeFile(const std::string& name, const std::string& text)
    {
        // Placed in the fixture's temp folder, which makes sure the fixture exists first.
        file = TheFixture().dir / name;
        FILE* f = std::fopen(file.c_str(), "wb");
        // A missing file, a short write or a failing close aborts, because a truncated document
        // would time something else.
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
            std::abort();
    }
};

const ShapeFile& Wide()
{
    // Function-local static, so the text is built and written once, on first use.
    static const ShapeFile file("wide.xml", [] {
        std::string text = "<DOCUMENT>";
        // Each <S> holds one <k> with its index, for example "<S><k>7</k></S>", so all 20,000
        // children of DOCUMENT share one name.
        for (int i = 0; i < 20000; ++i)
            text += "<S><k>" + std::to_string(i) + "</k></S>";
        return text + "</DOCUMENT>";
    }());
    return file;
}

// tinyxml2 refuses documents nested deeper than about a hundred levels.
constexpr int kDepth = 90;
constexpr int kChains = 300;

const ShapeFile& Deep()
{
    static const ShapeFile file("deep.xml", [] {
        std::string text = "<DOCUMENT>";
        // Each chain is 90 "<a>" (270 bytes), "<k>1</k>" (8), and 90 "</a>" (360), so 638 bytes.
        // With 300 chains that is 191,400 bytes, and the deepest element sits 92 levels down
        // counting DOCUMENT.
        for (int chain = 0; chain < kChains; ++chain) {
            for (int i = 0; i < kDepth; ++i)
                text += "<a>";
            text += "<k>1</k>";
            for (int i = 0; i < kDepth; ++i)
                text += "</a>";
        }
        return text + "</DOCUMENT>";
    }());
    return file;
}

// Shared by both shapes, so the tinyxml2 side of each ratio runs the same loop.
void ParseShape(benchmark::State& state, const ShapeFile& shape)
{
    for (auto _ : state) {
        tinyxml2::XMLDocument doc;
        if (doc.LoadFile(shape.file.c_str()) != tinyxml2::XML_SUCCESS)
            state.SkipWithError("tinyxml2 failed");
        benchmark::DoNotOptimize(doc.RootElement());
    }
}

// Sets up the storage exactly as the main load bench does, so its ratio against tinyxml2 is
// comparable.
void LoadShape(benchmark::State& state, const ShapeFile& shape)
{
    for (auto _ : state) {
        TrsXMLData xml;
        xml.SetFileDir(fdCustom);
        xml.SetOptions({});
        xml.SetFileName(shape.file.string());
        TrsStorage storage;
        storage.SetStorageData(&xml);
        storage.SetOptions({});
        storage.Load();
        // No count is checked here. The section count is only kept alive so the load cannot be
        // dropped.
        benchmark::DoNotOptimize(storage.SectionItemCount());
    }
}

void BM_TinyXml2ParseWide(benchmark::State& state)
{
    ParseShape(state, Wide());
}
void BM_TrsXMLDataLoadWide(benchmark::State& state)
{
    LoadShape(state, Wide());
}
void BM_TinyXml2ParseDeep(benchmark::State& state)
{
    ParseShape(state, Deep());
}
void BM_TrsXMLDataLoadDeep(benchmark::State& state)
{
    LoadShape(state, Deep());
}

BENCHMARK(BM_TinyXml2ParseWide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrsXMLDataLoadWide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyXml2ParseDeep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrsXMLDataLoadDeep)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    sd::bench::InitializeInterleaved(&argc, argv);
    sd::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    char size[32];
    // Megabytes here mean 10^6 bytes.
    std::snprintf(size, sizeof size, "%.1f", static_cast<double>(TheFixture().size) / 1e6);
    sd::bench::PrintGoal(std::string("XML read, ") + size + " MB: TrsXMLData / tinyxml2",
        reporter.Ratio("BM_TrsXMLDataLoad", "BM_TinyXml2Parse"), "<=", 2.0);
    // Only printed, with no goal. A ratio near the main one means the load stays linear in shape.
    std::printf("20,000 same-named siblings: TrsXMLData / tinyxml2 = %.3f\n",
        reporter.Ratio("BM_TrsXMLDataLoadWide", "BM_TinyXml2ParseWide"));
    std::printf("%d chains %d deep: TrsXMLData / tinyxml2 = %.3f\n", kChains, kDepth,
        reporter.Ratio("BM_TrsXMLDataLoadDeep", "BM_TinyXml2ParseDeep"));
    std::printf(
        "Both sides warm: the file in the page cache, each repetition after a first run.\n");
    return 0;
}
