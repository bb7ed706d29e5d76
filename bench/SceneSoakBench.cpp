// Offscreen soak: 1,000 scenes with real books, real quote and date frames
// and placeholder image frames on a 1920 x 1080 display split 3 x 3. Prints
// the resident memory at scene 100 and scene 1,000; their ratio must stay
// under 1.05 (exit code 1 otherwise). Arguments: [scenes [width height]].
// SD_SCENE_SHOT=<file.png> saves the last scene.
#include "BenchSupport.h"

#include "display/qt/SceneFrameFactory.h"
#include "tests/display/SceneFakes.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <cstdio>
#include <fstream>

using namespace sd::test;

namespace {

class DefaultImages : public ISceneImageLists {
public:
    KoConfigEntryManager list;
    KoConfigEntryManager* DefaultImageList() override { return &list; }
    bool RunImageScriptsOnce(KoConfigEntryManager*) override { return false; }
    void ResetScriptedImageLists() override { }
};

void WriteBooks(const std::string& folder)
{
    const char* words[]
        = { "light", "river", "stone", "quiet", "morning", "wander", "remember", "gold", "patience",
              "wind", "harbour", "always", "between", "kindness", "distance", "small" };
    std::uint32_t seed = 12345;
    for (int b = 0; b < 20; ++b) {
        std::ofstream out(folder + "/book" + std::to_string(b) + ".txt");
        for (int q = 0; q < 200; ++q) {
            seed = seed * 1103515245u + 12345u;
            const int n = 3 + int((seed >> 16) % 60);
            std::string quote;
            for (int w = 0; w < n; ++w) {
                seed = seed * 1103515245u + 12345u;
                quote += (w ? " " : "") + std::string(words[(seed >> 16) % 16]);
            }
            out << quote << ".\n";
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int scenes = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int width = argc > 3 ? std::atoi(argv[2]) : 1920;
    const int height = argc > 3 ? std::atoi(argv[3]) : 1080;
    const double scale = width / 1920.0;

    sd::bench::TempFolder temp;
    const std::string books = temp.path() + "/Books";
    const std::string images = temp.path() + "/DefaultImages";
    std::filesystem::create_directories(books);
    std::filesystem::create_directories(images);
    WriteBooks(books);
    for (int i = 0; i < 300; ++i)
        std::ofstream(images + "/img" + std::to_string(i) + ".jpg") << "x";

    MapDisplayOptions options;
    FillSceneOptionDefaults(options);
    options.SetInt("acNumberEditDateItemsMin", 1);
    options.SetInt("acNumberEditDateItemsMax", 2);
    options.SetInt("acNumberEditMaxQuoteCells", 2);
    options.SetInt("acNumberEditQuoteMaxYCells", 700);

    KoBookManager bookCollection;
    bookCollection.SetFolders(books);
    bookCollection.RescanBooks();
    DefaultImages defaultImages;
    RefreshDefaultImages(defaultImages.list, options, images);

    QWidget form;
    form.setAutoFillBackground(true);
    QPalette palette = form.palette();
    palette.setColor(QPalette::Window, Qt::black);
    form.setPalette(palette);
    form.resize(width, height);
    form.show();

    ScriptedRandom random(99);
    FakeHost host;
    host.scaleX = host.scaleY = scale;
    FakePicks picks(random);
    GridCells cells(random, width, height, 3, 3);
    BookSceneQuoteSource quotes(bookCollection, nullptr);
    const DisplayFont quoteFonts[]
        = { options.Font("LabelFont1"), options.Font("LabelFont2"), options.Font("LabelFont3") };
    QtSceneFrameFactory factory(
        &form, &options, [&] { return quoteFonts[random.RandomInt(0, 2)]; });
    QtSceneEventPump pump;
    std::vector<std::string> customTexts;
    KoRandVectT customTextPool;
    SceneBuilder builder({ options, host, quotes, defaultImages, picks, cells, factory, pump,
        random, customTexts, customTextPool });

    long at100 = 0;
    long atEnd = 0;
    for (int i = 1; i <= scenes; ++i) {
        builder.putonshow();
        builder.FastUpdateFrames();
        QApplication::processEvents();
        if (i == 100)
            at100 = sd::bench::ResidentBytes();
    }
    atEnd = sd::bench::ResidentBytes();
    if (const char* shot = std::getenv("SD_SCENE_SHOT"))
        form.grab().save(QString::fromLocal8Bit(shot));

    const double ratio = at100 > 0 ? double(atEnd) / double(at100) : -1;
    std::printf("Soak of %d scenes (%d books, %d quotes, %d images): resident memory at scene 100 "
                "%.1f MiB, at scene %d %.1f MiB, ratio %.3f (goal: under 1.05)\n",
        scenes, bookCollection.Count(), bookCollection.totalQuotes, defaultImages.list.Count(),
        at100 / 1048576.0, scenes, atEnd / 1048576.0, ratio);
    return ratio >= 0 && ratio < 1.05 ? 0 : 1;
}
