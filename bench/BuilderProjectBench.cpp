// The builder's project at the size of 10,000 images.
//  - Adding the images of a dropped folder tree to the main form's grid (the
//    file dropper's walk, the type test, each file's status and size, the
//    grid rows and the label) against listing the same files as find does
//    (walk and stat each file). Goal <= 3.0.
//  - Saving and loading the project (project file, both side files, backup
//    copy, crash-safe writes: every file synced before the renames, the
//    folder synced once) against writing and reading the same bytes with
//    plain open/write/fsync/close and read calls. Goal <= 2.0.
#include "builder/core/ProjectFile.h"
#include "builder/qt/MainFormUnit.h"
#include "common/qt/TFileDropper.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableWidget>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

struct Fixture {
    sd::bench::TempFolder temp;
    fs::path dir = temp.path();
    fs::path images;
    std::vector<std::string> paths;
    ProjectValues values;
    std::string quotes;

    Fixture()
    {
        images = dir / "images";
        for (int f = 0; f < kFolders; ++f) {
            const fs::path folder = images / ("trip " + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const std::string path
                    = (folder / ("photo_" + std::to_string(i) + ".jpg")).string();
                std::FILE* file = std::fopen(path.c_str(), "wb");
                if (!file)
                    std::abort();
                std::fputs("jpeg", file);
                std::fclose(file);
                paths.push_back(path);
            }
        }
        fs::create_directories(dir / "Backups");
        for (std::string_view key : kProjectKeys)
            values[std::string(key)] = "Value of " + std::string(key);
        for (int i = 0; i < 2000; ++i)
            quotes += "A quote of moderate length, number " + std::to_string(i) + ".\n";
    }
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_FindListing(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        std::vector<std::string> found;
        std::uint64_t bytes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(f.images)) {
            struct stat st { };
            if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                found.push_back(entry.path().string());
                bytes += static_cast<std::uint64_t>(st.st_size);
            }
        }
        if (found.size() != f.paths.size())
            state.SkipWithError("listing lost files");
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_DropIntoGrid(benchmark::State& state)
{
    Fixture& f = TheFixture();
    TMainForm form;
    for (auto _ : state) {
        form.ClearImages();
        form.FileDropper->DropFiles({ f.images.string() });
        if (form.NextGridImages->rowCount() != static_cast<int>(f.paths.size()))
            state.SkipWithError("drop lost files");
    }
}

bool PlainWrite(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

std::string PlainRead(const std::string& path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return bytes;
}

void BM_PlainSaveLoad(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const std::string file = (f.dir / "plain.sdrproject").string();
    const std::string xml = ProjectXmlBytes(f.values);
    const std::string quotes = MemoTextToFileText(f.quotes);
    const std::string list = ImageListToFileText(f.paths);
    for (auto _ : state) {
        if (!PlainWrite(file, xml) || !PlainWrite(file + "_quotes.txt", quotes)
            || !PlainWrite(file + "_imagefiles.txt", list))
            state.SkipWithError("write failed");
        const std::size_t read = PlainRead(file).size() + PlainRead(file + "_quotes.txt").size()
            + PlainRead(file + "_imagefiles.txt").size();
        if (read != xml.size() + quotes.size() + list.size())
            state.SkipWithError("read lost bytes");
    }
}

void BM_ProjectSaveLoad(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const std::string file = (f.dir / "project.sdrproject").string();
    const std::string backups = (f.dir / "Backups").string();
    for (auto _ : state) {
        if (SaveProjectFiles(file, backups, f.values, f.quotes, f.paths) != ProjectSaveStage::Done)
            state.SkipWithError("save failed");
        ProjectValues values;
        bool ok = ReadProjectXml(file, values);
        const auto quotes = ReadSideFile(file + std::string(kQuotesSideSuffix));
        const auto list = ReadSideFile(file + std::string(kImageListSideSuffix));
        ok = ok && quotes && list && MemoTextFromFileBytes(*quotes).size() + 1 == f.quotes.size()
            && ImageListFromFileBytes(*list).size() == f.paths.size();
        if (!ok)
            state.SkipWithError("load failed");
    }
}

BENCHMARK(BM_FindListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropIntoGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSaveLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectSaveLoad)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The heap is kept between iterations for both sides of each ratio. By
    // default glibc hands freed memory back and faults it in again whenever
    // its moving thresholds are crossed, which in a loop of hundreds of
    // loads a second swung the save+load ratio between 0.5 and 3.7 from run
    // to run on one machine, by which side happened to cross them.
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 16 << 20);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    sd::bench::InitializeInterleaved(&argc, argv);
    sd::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string images = std::to_string(kFolders * kFilesPerFolder) + " images";
    sd::bench::PrintGoal("Drop of " + images + " into the grid / find listing",
        reporter.Ratio("BM_DropIntoGrid", "BM_FindListing"), "<=", 3.0);
    sd::bench::PrintGoal("Project save+load of " + images + " / plain file calls",
        reporter.Ratio("BM_ProjectSaveLoad", "BM_PlainSaveLoad"), "<=", 2.0);
    std::printf(
        "Both sides warm: the files in the page cache, each repetition after a first run.\n");
    return 0;
}
