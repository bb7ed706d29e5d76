// Offscreen soak: 1,000 real scenes (the program's quote, date and image
// frames, the sample media's photographs decoded at cell size and its
// fortune books) on a 1920 x 1080 display split 3 x 3. Prints the resident
// memory at scene 100 and scene 1,000; their ratio must stay under 1.05
// (exit code 1 otherwise). Arguments: [scenes [width height]].
// SD_SCENE_SHOT=<file.png> saves the last scene.
#include "BenchSupport.h"
#include "RealScene.h"

#include "tests/display/SceneFakes.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int scenes = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int width = argc > 3 ? std::atoi(argv[2]) : 1920;
    const int height = argc > 3 ? std::atoi(argv[3]) : 1080;

    sd::bench::RealScene scene(width, height, 3, 3, width / 1920.0);
    if (!scene.ok())
        return 1;
    scene.options.SetInt("acNumberEditDateItemsMin", 1);
    scene.options.SetInt("acNumberEditDateItemsMax", 2);
    scene.options.SetInt("acNumberEditMaxQuoteCells", 2);
    scene.options.SetInt("acNumberEditQuoteMaxYCells", 700);

    long at100 = 0;
    double frames = 0;
    for (int i = 1; i <= scenes; ++i) {
        scene.NextScene();
        scene.builder.FastUpdateFrames();
        frames += double(scene.builder.SceneFrames().size());
        if (i == 100)
            at100 = sd::bench::ResidentBytes();
        if (i % 100 == 0)
            std::printf("scene %d: %.1f MiB\n", i, sd::bench::ResidentBytes() / 1048576.0);
    }
    const long atEnd = sd::bench::ResidentBytes();
    if (const char* shot = std::getenv("SD_SCENE_SHOT"))
        scene.form.grab().save(QString::fromLocal8Bit(shot));

    const double ratio = at100 > 0 ? double(atEnd) / double(at100) : -1;
    std::printf("Soak of %d real scenes (%d books, %d quotes, %d photographs, %.1f frames a "
                "scene): resident memory at scene 100 %.1f MiB, at scene %d %.1f MiB\n",
        scenes, scene.bookCollection.Count(), scene.bookCollection.totalQuotes,
        scene.defaultImages.Count(), frames / scenes, at100 / 1048576.0, scenes, atEnd / 1048576.0);
    sd::bench::PrintGoal("Resident memory at the last scene / at scene 100", ratio, "<", 1.05);
    return ratio >= 0 && ratio < 1.05 ? 0 : 1;
}
