#include "display/qt/SundriftEntry.h"

#include "platform/qt/ExitSignals.h"
#include "display/core/CommandLineModes.h"
#include "display/core/SecondStartCommands.h"
#include "display/qt/MainFormCommands.h"
#include "display/qt/MainFormUnit.h"
#include "display/qt/OptionsFormUnit.h"
#include "display/qt/QuickAwayFormUnit.h"
#include "display/qt/SundriftApplication.h"
#include "common/qt/DpiFontFix.h"
#include "platform/core/QtText.h"
#include "platform/qt/ProgramEnd.h"
#include "platform/qt/QtMessageBoxes.h"
#include "platform/qt/SingleInstance.h"

#include <QPointer>

#include <memory>

int RunSundrift(
    QApplication& app, const QStringList& arguments, const std::function<void()>& ended)
{
    app.setApplicationName(QStringLiteral("Sundrift"));
    // The program ends through its main form's End alone, never because a
    // window closed.
    app.setQuitOnLastWindowClosed(false);
    sd::platform::InstallQtMessageBoxes();
    try {
        auto mainForm = std::make_unique<TMainForm>();
        TMainForm* form = mainForm.get();
        // Boxes belong to the display (or the dialog that asked), above it,
        // with the mouse and the cursor given back while they show. After a
        // signal nobody may be there to answer one.
        const QPointer<TMainForm> live(form);
        sd::platform::InstallQtMessageBoxes({
            [live]() -> QWidget* { return live ? live->MessageOwner() : nullptr; },
            [live] {
                if (live)
                    live->MessageOpening();
            },
            [live] {
                if (live)
                    live->MessageClosed();
            },
            [live] { return live && live->End->FromOutside(); },
        });
        if (mainForm->Exiting)
            return 0;
        // The dialog goes before the main form (reverse order of creation).
        auto optionsForm = std::make_unique<TOptionsForm>();
        mainForm->AttachOptionsForm(optionsForm.get());
        // The away history lives in the options dialog; a change is saved at close.
        auto quickAwayForm = std::make_unique<TQuickAwayForm>();
        quickAwayForm->Options = optionsForm.get();
        quickAwayForm->OnHistoryChanged = [form] { form->SettingsDirty = true; };
        mainForm->QuickAwayForm = quickAwayForm.get();

        mainForm->Arguments = arguments;

        // A second copy hands over its first arguments, cut to size, and ends
        // without any start-up. Without a private socket folder this copy
        // runs on its own; so it does when the copy there does not answer
        // (stopped), and it takes the name once that one is gone: the hooks
        // below serve it then as they serve a first copy.
        std::vector<std::string> handed;
        for (const QString& a : arguments)
            handed.push_back(sd::FromQ(a));
        // The screensaver daemon runs one copy in each monitor's window:
        // those run side by side.
        const bool inSaverWindow = ParseDisplayModes(handed, std::string(), DisplayModes {},
            SaverWindowVariable()).SaverWindowMode;
        sd::platform::SingleInstance& instance = *mainForm->OneInstance;
        if (!inSaverWindow
            && instance.Start(SecondStartCommands::Limit(std::move(handed)))
                == sd::platform::SingleInstance::Role::Second)
            return 0;
        // Once the end has begun a command would be lost here: a later
        // copy waits for the name instead.
        instance.TakesCommands = [form] { return !form->End->Requested(); };
        instance.OnInstanceStarted = [form](const std::vector<std::string>& args) {
            QStringList list;
            for (const std::string& a : args)
                list << sd::ToQ(a);
            form->OneInstanceInstanceStarted(form->OneInstance, list);
        };

        ApplyDpiFontToForms({ mainForm.get(), optionsForm.get(), quickAwayForm.get() });

        // SIGTERM and SIGINT end the program like any other request.
        sd::platform::ExitSignals exitSignals([form](int) {
            form->End->Request(sd::platform::ProgramEnd::Cause::Outside);
        });
        mainForm->StartUp();
        if (mainForm->Exiting) {
            // Ended during start-up: End->Run() below only finishes.
        } else if (mainForm->ConfigMode) {
            // Only the dialog shows; its close ends the program.
            mainForm->setVisible(false);
            mainForm->ShowOptions(false);
        } else {
            mainForm->setVisible(true);
        }
        mainForm->End->Run();
        // Saved: a copy started from now on is the first one, while this
        // one still waits for its picture loads and tears down.
        instance.Release();
        if (ended)
            ended();
        quickAwayForm.reset();
        optionsForm.reset();
    } catch (...) {
        TSundriftApplication::ShowException(std::current_exception());
    }
    return 0;
}
