// sd_instance_holder FOLDER: claims the name "Fernquill" with its socket in
// FOLDER. Prints "first" once it listens (or "not first" and ends), then one
// line for each later copy's arguments, joined by blanks. Ends when its
// standard input closes, so it never outlives the test that runs it.
#include "platform/qt/SingleInstance.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    sd::platform::SingleInstance instance("Fernquill");
    instance.SetSocketFolder(argv[1]);
    instance.OnInstanceStarted = [](const std::vector<std::string>& arguments) {
        std::string line;
        for (const std::string& a : arguments)
            line += (line.empty() ? "" : " ") + a;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    if (instance.Start({}) != sd::platform::SingleInstance::Role::First) {
        std::printf("not first\n");
        return 1;
    }
    std::printf("first\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    return app.exec();
}
