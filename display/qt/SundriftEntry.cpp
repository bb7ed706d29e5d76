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
#include "platform/qt/QtMessageBoxes.h"
#include "platform/qt/SingleInstance.h"

#include <memory>

int RunSundrift(TSundriftApplication& app)
{
    app.setApplicationName(QStringLiteral("Sundrift"));
    sd::platform::InstallQtMessageBoxes();
    try {
        auto mainForm = std::make_unique<TMainForm>();
        if (mainForm->Exiting)
            return 0;
        // The dialog goes before the main form (reverse order of creation).
        auto optionsForm = std::make_unique<TOptionsForm>();
        mainForm->AttachOptionsForm(optionsForm.get());
        // The away history lives in the options dialog; a change is saved at close.
        auto quickAwayForm = std::make_unique<TQuickAwayForm>();
        quickAwayForm->Options = optionsForm.get();
        TMainForm* owner = mainForm.get();
        quickAwayForm->OnHistoryChanged = [owner] { owner->SettingsDirty = true; };
        mainForm->QuickAwayForm = quickAwayForm.get();

        QStringList arguments = QCoreApplication::arguments();
        if (!arguments.isEmpty())
            arguments.removeFirst();
        mainForm->Arguments = arguments;

        // A second copy hands over its first arguments, cut to size, and ends
        // without any start-up. Without a private socket folder this copy
        // runs on its own.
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
        TMainForm* form = mainForm.get();
        instance.OnInstanceStarted = [form](const std::vector<std::string>& args) {
            QStringList list;
            for (const std::string& a : args)
                list << sd::ToQ(a);
            form->OneInstanceInstanceStarted(form->OneInstance, list);
        };

        ApplyDpiFontToForms({ mainForm.get(), optionsForm.get(), quickAwayForm.get() });

        // SIGTERM and SIGINT close like the window does.
        sd::platform::ExitSignals exitSignals([form](int) {
            form->RequestExit();
        });
        mainForm->StartUp();
        if (mainForm->ConfigMode) {
            // Only the dialog shows; its close ends the program.
            app.setQuitOnLastWindowClosed(false);
            mainForm->setVisible(false);
            mainForm->ShowOptions(false);
        } else if (!mainForm->Exiting) {
            mainForm->setVisible(true);
        }
        app.exec();
        quickAwayForm.reset();
        optionsForm.reset();
    } catch (...) {
        TSundriftApplication::ShowException(std::current_exception());
    }
    return 0;
}
