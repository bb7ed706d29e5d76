// Load plus save of a 10,000-key settings file (100 sections of 100 keys)
// through TrsStorage with TrsIniData, against QSettings in INI format on the
// same content. Prints the time ratio (ours / QSettings); the goal is <= 1.0.
#include "storage/core/rsIniData.h"
#include "storage/core/rsStorage.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kSections = 100;
constexpr int kKeysPerSection = 100;

struct Fixture {
    sd::bench::TempFolder temp;
    // Set from temp's path at construction, so temp must stay declared before dir: members are
    // initialised in declaration order.
    fs::path dir = temp.path();
    fs::path oursSource;
    fs::path qtSource;
    // Shared counter for FreshCopy and FreshOutput, so no two files made in one process share a
    // name: the first iteration gets in1.ini and out2.ini.
    int serial = 0;

    Fixture()
    {
        oursSource = dir / "ours.ini";
        qtSource = dir / "qt.ini";

        TrsIniData ini;
        // The same three settings recur in each benchmark, so the timed code reads the file with
        // the setup that wrote it.
        ini.SetFileDir(fdCustom);
        ini.SetOptions({});
        ini.SetFileName(oursSource.string());
        TrsStorage storage;
        // storage keeps a pointer to ini; ini is declared first, so it is destroyed after storage.
        storage.SetStorageData(&ini);
        QSettings qt(QString::fromStdString(qtSource.string()), QSettings::IniFormat);
        for (int s = 0; s < kSections; ++s) {
            // For s = 3 and k = 5 the path is "\Form3.rsPropSaver\Control5.Property"; the
            // QSettings key is the same name inside the group.
            const std::string section = "Form" + std::to_string(s) + ".rsPropSaver";
            qt.beginGroup(QString::fromStdString(section));
            for (int k = 0; k < kKeysPerSection; ++k) {
                const std::string key = "Control" + std::to_string(k) + ".Property";
                const std::string path = "\\" + section + "\\" + key;
                const QString qkey = QString::fromStdString(key);
                // The type rotates with k: string, integer, float, bool, so each section holds 25
                // of each, and both sides store the same value.
                switch (k % 4) {
                case 0: {
                    const std::string text = "Some setting text " + std::to_string(k * s);
                    storage.WriteString(path, text);
                    qt.setValue(qkey, QString::fromStdString(text));
                    break;
                }
                case 1:
                    storage.WriteInteger(path, k * s);
                    qt.setValue(qkey, k * s);
                    break;
                case 2:
                    storage.WriteFloat(path, k + 0.25);
                    qt.setValue(qkey, k + 0.25);
                    break;
                default:
                    // This case only sees k with k % 4 == 3, so k is odd and every bool written is
                    // true.
                    storage.WriteBool(path, (k & 1) != 0);
                    qt.setValue(qkey, (k & 1) != 0);
                    break;
                }
            }
            qt.endGroup();
        }
        // Both files are on disk before any benchmark reads them.
        storage.Save();
        qt.sync();
    }

    // A fresh copy of source, so no reader can answer from a cache.
    fs::path FreshCopy(const fs::path& source)
    {
        // copy_file fails on an existing target, so every copy takes a new serial, for example
        // "in7.ini".
        const fs::path copy = dir / ("in" + std::to_string(++serial) + source.extension().string());
        fs::copy_file(source, copy);
        return copy;
    }
    fs::path FreshOutput(const char* ext) { return dir / ("out" + std::to_string(++serial) + ext); }
};

Fixture& TheFixture()
{
    // Built once, on the first call, and shared by every benchmark; the calls stand before the
    // timed loops, so the setup is never timed.
    static Fixture fixture;
    return fixture;
}

void BM_TrsIniDataLoadSave(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        // The copy and the output name stay out of the measured time.
        state.PauseTiming();
        const fs::path in = f.FreshCopy(f.oursSource);
        const fs::path out = f.FreshOutput(".ini");
        state.ResumeTiming();

        TrsIniData ini;
        ini.SetFileDir(fdCustom);
        ini.SetOptions({});
        ini.SetFileName(in.string());
        TrsStorage storage;
        storage.SetStorageData(&ini);
        storage.Load();
        // The expected count is 10,000, the number of keys the fixture wrote.
        if (storage.KeyItemCount() != kSections * kKeysPerSection)
            state.SkipWithError("load lost keys");
        // The same ini is pointed at a new name before saving, so the save writes a separate file
        // instead of overwriting the input.
        ini.SetFileName(out.string());
        storage.Save();

        // Deleting both files each round keeps the temp folder from growing and stays outside the
        // timing.
        state.PauseTiming();
        fs::remove(in);
        fs::remove(out);
        state.ResumeTiming();
    }
}

void BM_QSettingsLoadSave(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path in = f.FreshCopy(f.qtSource);
        const fs::path out = f.FreshOutput(".ini");
        state.ResumeTiming();

        QSettings source(QString::fromStdString(in.string()), QSettings::IniFormat);
        QSettings target(QString::fromStdString(out.string()), QSettings::IniFormat);
        int keys = 0;
        for (const QString& group : source.childGroups()) {
            source.beginGroup(group);
            target.beginGroup(group);
            const QStringList names = source.childKeys();
            for (int k = 0; k < names.size(); ++k) {
                const QVariant v = source.value(names[k]);
                // Typed like the settings tree reads them.
                switch (k % 4) {
                case 0:
                    target.setValue(names[k], v.toString());
                    break;
                case 1:
                    target.setValue(names[k], v.toInt());
                    break;
                case 2:
                    target.setValue(names[k], v.toDouble());
                    break;
                default:
                    target.setValue(names[k], v.toBool());
                    break;
                }
                ++keys;
            }
            target.endGroup();
            source.endGroup();
        }
        // Nothing may count as saved before target is synced to disk.
        target.sync();
        if (keys != kSections * kKeysPerSection)
            state.SkipWithError("QSettings lost keys");

        state.PauseTiming();
        fs::remove(in);
        fs::remove(out);
        state.ResumeTiming();
    }
}

// Ratio in main looks results up by these names.
BENCHMARK(BM_QSettingsLoadSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrsIniDataLoadSave)->Unit(benchmark::kMillisecond);

// Many sibling sections below one section, in file order (not in name
// order: "S10" sorts before "S2"): a load stays linear in their number.
constexpr int kWideSections = 20000;

const fs::path& WideFile()
{
    // Written once, on the first call, then only read by every iteration of both wide benchmarks.
    static const fs::path file = [] {
        const fs::path path = TheFixture().dir / "wide.ini";
        std::string text;
        for (int i = 0; i < kWideSections; ++i)
            text += "[Top\\S" + std::to_string(i) + "]\r\nk=" + std::to_string(i) + "\r\n\r\n";
        FILE* f = std::fopen(path.c_str(), "wb");
        // A failed open, short write or failed close aborts, so no benchmark runs on a partial
        // file.
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
            std::abort();
        return path;
    }();
    return file;
}

void BM_QSettingsLoadWide(benchmark::State& state)
{
    for (auto _ : state) {
        QSettings source(QString::fromStdString(WideFile().string()), QSettings::IniFormat);
        if (source.allKeys().size() != kWideSections)
            state.SkipWithError("QSettings lost keys");
    }
}

void BM_TrsIniDataLoadWide(benchmark::State& state)
{
    for (auto _ : state) {
        TrsIniData ini;
        ini.SetFileDir(fdCustom);
        ini.SetOptions({});
        ini.SetFileName(WideFile().string());
        TrsStorage storage;
        storage.SetStorageData(&ini);
        // Only the wide load sets storage options, here to empty.
        storage.SetOptions({});
        storage.Load();
        if (storage.KeyItemCount() != kWideSections)
            state.SkipWithError("load lost keys");
    }
}

BENCHMARK(BM_QSettingsLoadWide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrsIniDataLoadWide)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    sd::bench::InitializeInterleaved(&argc, argv);
    sd::bench::RatioReporter reporter;
    // A benchmark that did not run has no time, so Ratio returns -1 and PrintGoal prints "not
    // measured".
    benchmark::RunSpecifiedBenchmarks(&reporter);
    sd::bench::PrintGoal("INI load+save, 10,000 keys: TrsIniData / QSettings",
        reporter.Ratio("BM_TrsIniDataLoadSave", "BM_QSettingsLoadSave"), "<=", 1.0);
    std::printf("20,000 sibling sections, load: TrsIniData / QSettings = %.3f\n",
        reporter.Ratio("BM_TrsIniDataLoadWide", "BM_QSettingsLoadWide"));
    std::printf(
        "Both sides warm: the files in the page cache, each repetition after a first run.\n");
    return 0;
}
