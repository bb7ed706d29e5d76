// TMainForm: the settings of the three forms (one INI file, one saver per
// form) and the options dialog's round trip.

#include "builder/qt/MainFormUnit.h"
#include "common/qt/TQmOptionsTree_Connector.h"
#include "platform/core/QtText.h"
#include "storage/qt/rsPropSaver.h"

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <exception>

std::vector<std::string> TMainForm::ProjectTexts() const
{
    return { sd::FromQ(acEdit_SS_NameCompany->text()), sd::FromQ(acEdit_SS_InstallMessage->text()),
        sd::FromQ(acEdit_SS_Url->text()), sd::FromQ(AdvMemoCredits->toPlainText()),
        sd::FromQ(acEdit_SS_FinishMessage->text()) };
}

std::vector<TrsPropSaver*> TMainForm::SettingsSavers() const
{
    std::vector<TrsPropSaver*> savers { rsPropSaver.get() };
    if (progressSaver_)
        savers.push_back(progressSaver_);
    if (optionsForm_)
        savers.push_back(&optionsForm_->PropSaver());
    return savers;
}

bool TMainForm::SaveSettings()
{
    try {
        for (TrsPropSaver* saver : SettingsSavers())
            saver->SaveValues();
        rsStorage.Save();
    } catch (const std::exception& e) {
        // The reason names the file ("Cannot create file "...". Permission
        // denied"): a full disk and a locked folder want different fixes.
        ShowErrorMessage(std::string("ERROR: settings could not be saved.\r\n\r\n") + e.what());
        return false;
    } catch (...) {
        ShowErrorMessage("ERROR: settings could not be saved.");
        return false;
    }
    return true;
}

bool TMainForm::LoadSaverValues(TrsStorage* storage)
{
    // Every form gets what can be read, also after an error in another one.
    const std::vector<std::string> before = ProjectTexts();
    bool ok = true;
    loadingSettings_ = true;
    for (TrsPropSaver* saver : SettingsSavers()) {
        TrsStorage* own = saver->Storage();
        if (storage)
            saver->SetStorage(storage);
        try {
            saver->LoadValues();
        } catch (...) {
            ok = false;
        }
        if (storage)
            saver->SetStorage(own);
    }
    loadingSettings_ = false;
    // Restoring the project texts to what they were is no change of the
    // project; restoring them to something else is.
    if (ProjectTexts() != before)
        SetModified(true);
    return ok;
}

bool TMainForm::LoadSettings()
{
    bool failed = false;
    try {
        rsStorage.Load();
    } catch (...) {
        failed = true;
    }
    if (!LoadSaverValues(nullptr))
        failed = true;
    if (failed)
        ShowErrorMessage("ERROR: settings could not be loaded.");
    ApplyOptions();
    return true;
}

void TMainForm::RememberSettings()
{
    auto snapshot = std::make_unique<TrsStorage>();
    snapshot->SetOptions({});
    for (TrsPropSaver* saver : SettingsSavers()) {
        TrsStorage* own = saver->Storage();
        saver->SetStorage(snapshot.get());
        try {
            saver->SaveValues();
        } catch (...) {
            // What could not be kept stays as it is on Cancel.
        }
        saver->SetStorage(own);
    }
    settingsSnapshot_ = std::move(snapshot);
}

void TMainForm::RestoreSettings()
{
    if (!settingsSnapshot_)
        return;
    LoadSaverValues(settingsSnapshot_.get());
    ApplyOptions();
}

void TMainForm::ApplyOptions()
{
    const bool show = !optionsForm_ || optionsForm_->CheckBoxShowMainTabHelpPanels->isChecked();
    for (QFrame* panel :
        { PanelHelp_Information, PanelHelp_Images, PanelHelp_Quotes, PanelHelp_Credits })
        panel->setHidden(!show);
    UpdatePreviewVisibility();
    QmOptionsTree_Connector->SyncTreeToPage();
    RebuildRecentMenu();
    RefreshImageRows();
    if (optionsForm_)
        optionsForm_->QmOptionsTree_Connector->SyncTreeToPage();
}

void TMainForm::ShowOptionsDialog()
{
    // A failed save has said so; the dialog still opens, and Cancel puts
    // back what it opened with.
    SaveSettings();
    if (optionsForm_)
        optionsForm_->exec();
}
