// SdrBuilder: the screensaver builder.
#include "builder/qt/MainFormUnit.h"
#include "builder/qt/OptionsFormUnit.h"
#include "builder/qt/ProgressFormUnit.h"
#include "common/qt/DpiFontFix.h"
#include "imaging/PictureLoad.h"
#include "platform/core/QtText.h"
#include "platform/core/Services.h"
#include "platform/qt/ExitSignals.h"
#include "platform/qt/QtMessageBoxes.h"
#include "storage/qt/rsPropSaver.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

void ShowException(const std::string& message)
{
    sd::platform::MessageRequest request;
    request.text = message;
    request.caption = "SDR Builder";
    request.icon = sd::platform::MsgIcon::Error;
    sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
}

// No exception leaves an event handler: it is shown and the program goes on.
class BuilderApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            ShowException(e.what());
        } catch (...) {
            ShowException("");
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    BuilderApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("SdrBuilder"));
    sd::platform::InstallQtMessageBoxes();

    std::vector<std::string> arguments;
    for (const QString& argument : QApplication::arguments().mid(1))
        arguments.push_back(sd::FromQ(argument));

    try {
        TMainForm mainForm;
        mainForm.SetOptionsForm(new TOptionsForm(&mainForm, &mainForm));
        // Owned by the main window, above which it stays while it is shown
        // (the other windows disabled during a build).
        auto* progressForm = new TProgressForm(&mainForm, &mainForm);
        mainForm.SetProgressForm(progressForm);
        // The dialog's size is a setting.
        TrsPropSaver progressSaver(progressForm);
        progressSaver.SetRootSection("ProgressForm.rsPropSaver");
        progressSaver.SetFormPlacementOptions({ pfpSize });
        progressSaver.SetStorage(&mainForm.Storage());
        mainForm.SetProgressPropSaver(&progressSaver);
        // The progress dialog keeps its own font.
        ApplyDpiFontToForms({ &mainForm, mainForm.OptionsForm() });
        // A second copy hands its arguments to the running one, still runs
        // its own start-up (folders, log banners, settings), and ends without
        // a window.
        const bool second = mainForm.CheckOneInstance(arguments);
        mainForm.StartUp();
        if (second)
            return 0;
        mainForm.show();
        // SIGTERM and SIGINT end the session: no question, nothing saved, a
        // running compiler stopped; the destructors still write the log's end.
        sd::platform::ExitSignals endSession([&mainForm](int) { mainForm.EndSession(); });
        QApplication::exec();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("");
    }
    // The main window has saved and closed its log. A preview picture still
    // decoding is not waited for: the program leaves before the destructors
    // that would pull the decoder's objects away.
    if (!sd::imaging::EndPictureLoads(std::chrono::milliseconds(250))) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
