// Reading a 5 MB XML settings document into a TrsStorage through TrsXMLData,
// against tinyxml2 parsing the same file into its document. Prints the time
// ratio (ours / tinyxml2); the goal is <= 2.0.
#include "storage/core/rsStorage.h"
#include "storage/core/rsXmlData.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kSections = 300;
constexpr int kKeysPerSection = 250;

struct Fixture {
    fs::path dir;
    fs::path file;
    std::uintmax_t size = 0;

    Fixture()
    {
        std::string pattern = (fs::temp_directory_path() / "sdbench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        dir = pattern;
        file = dir / "project.xml";

        TrsXMLData xml;
        xml.SetFileDir(fdCustom);
        xml.SetOptions({});
        xml.SetFileName(file.string());
        TrsStorage storage;
        storage.SetStorageData(&xml);
        storage.SetOptions({});
        for (int s = 0; s < kSections; ++s) {
            const std::string section = "\\Form" + std::to_string(s) + ".rsPropSaver\\";
            for (int k = 0; k < kKeysPerSection; ++k) {
                const std::string path = section + "Control" + std::to_string(k) + ".Property";
                switch (k % 5) {
                case 0:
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
        storage.Save();
        size = fs::file_size(file);
    }
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& TheFixture()
{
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
        benchmark::DoNotOptimize(doc.RootElement());
    }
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
        if (storage.KeyItemCount() != kSections * kKeysPerSection)
            state.SkipWithError("load lost keys");
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.size));
}

BENCHMARK(BM_TinyXml2Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrsXMLDataLoad)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    sd::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (const double ratio = reporter.Ratio("BM_TrsXMLDataLoad", "BM_TinyXml2Parse"); ratio >= 0)
        std::printf("XML read, %.1f MB: TrsXMLData / tinyxml2 = %.3f (goal <= 2.0)\n",
            static_cast<double>(TheFixture().size) / 1e6, ratio);
    return 0;
}
