#pragma once
// Real scenes for the scene benchmark and the soak: the scene builder with
// the program's own frames (quote, date and image frames as widgets on a
// shown display form), the fortune books and the nature photographs of the
// sample media, on the offscreen platform. Only the cells and the picks are
// the scene tests' grid and pools. Needs a QApplication.

#include "BenchSupport.h"

#include "display/core/SceneSources.h"
#include "display/qt/MainFormScene.h"
#include "display/qt/SceneFrameFactory.h"
#include "tests/display/SceneFakes.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <string>

namespace sd::bench {

// Where the setup script installs the sample media's photographs and books.
inline constexpr const char* kSamplePhotos = "/usr/share/backgrounds/mate/nature";
inline constexpr const char* kSampleFortunes = "/usr/share/games/fortunes";

struct RealScene : ISceneImageLists {
    // A width x height form split rows x columns; books and pictures from
    // the sample media (false from ok() when they are not installed).
    RealScene(int width, int height, int rows, int columns, double scale = 1)
        : cells(random, width, height, rows, columns)
    {
        FillSceneOptionDefaults(options);
        // The fortune files as books, named as the run command links them.
        const std::string books = temp.path() + "/Books";
        std::filesystem::create_directories(books);
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(kSampleFortunes, ec)) {
            const std::string ext = f.path().extension().string();
            if (f.is_regular_file() && ext != ".dat" && ext != ".u8")
                std::filesystem::create_symlink(
                    f.path(), books + "/fortunes-" + f.path().filename().string() + ".txt", ec);
        }
        bookCollection.SetFolders(books);
        bookCollection.RescanBooks();
        RefreshDefaultImages(defaultImages, options, kSamplePhotos);

        form.setAutoFillBackground(true);
        QPalette palette = form.palette();
        palette.setColor(QPalette::Window, Qt::black);
        form.setPalette(palette);
        form.resize(width, height);
        form.show();
        host.scaleX = host.scaleY = scale;
    }

    bool ok() const
    {
        if (bookCollection.totalQuotes > 0 && defaultImages.Count() > 0)
            return true;
        std::fprintf(stderr, "The sample media are missing (%s, %s): run scripts/setup.sh.\n",
            kSamplePhotos, kSampleFortunes);
        return false;
    }

    // One scene, drawn: built, then painted by the event loop.
    void NextScene()
    {
        builder.putonshow();
        QApplication::processEvents();
    }

    // ISceneImageLists
    KoConfigEntryManager* DefaultImageList() override { return &defaultImages; }
    bool RunImageScriptsOnce(KoConfigEntryManager*) override { return false; }
    void ResetScriptedImageLists() override { }

    TempFolder temp;
    MapDisplayOptions options;
    sd::test::ScriptedRandom random { 99 };
    sd::test::FakeHost host;
    sd::test::FakePicks picks { random };
    sd::test::GridCells cells;
    KoBookManager bookCollection;
    BookSceneQuoteSource quotes { bookCollection, nullptr };
    KoConfigEntryManager defaultImages;
    QWidget form;
    QtSceneFrameFactory factory { &form, &options,
        [this] {
            static const char* const fonts[] = { "LabelFont1", "LabelFont2", "LabelFont3" };
            return options.Font(fonts[random.RandomInt(0, 2)]);
        },
        TImageFrameHooks() };
    QtSceneEventPump pump;
    std::vector<std::string> customTexts;
    KoRandVectT customTextPool;
    SceneBuilder builder { { options, host, quotes, *this, picks, cells, factory, pump, random,
        customTexts, customTextPool } }; // last: its frames go first
};

} // namespace sd::bench
