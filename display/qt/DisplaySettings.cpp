#include "display/qt/DisplaySettings.h"

#include "platform/core/Exception.h"
#include "platform/core/Services.h"
#include "storage/qt/rsPropSaver.h"

#include <QAbstractButton>
#include <QVariant>
#include <QWidget>

#include <sys/stat.h>

namespace {

// -1: missing; otherwise the size in bytes.
long long FileSize(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

void SetPlacement(TrsPropSaver* saver, bool on)
{
    if (!saver)
        return;
    const TrsPropSaverOptions placement { poStoreFormPlacement };
    saver->SetOptions(on ? saver->Options() + placement : saver->Options() - placement);
}

// A window's placement is worth storing once the window has shown, or when
// it came from the file: a window never shown has no place of the user's
// choosing, and restoring its design geometry would put it in a corner.
bool PlacementKnown(const TrsPropSaver* saver)
{
    const QWidget* owner = saver ? saver->Owner() : nullptr;
    return owner
        && (owner->property("placementRestored").toBool()
            || owner->property("placementShown").toBool());
}

void ShowError(const std::string& text)
{
    sd::platform::MessageRequest request;
    request.text = text;
    sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
}

// Restores the settings file name when it goes.
class FileNameSwap {
public:
    FileNameSwap(TrsIniData& data, const std::string& file)
        : data_(data)
        , old_(data.FileName())
    {
        data_.SetFileName(file);
    }
    ~FileNameSwap() { data_.SetFileName(old_); }
    FileNameSwap(const FileNameSwap&) = delete;
    FileNameSwap& operator=(const FileNameSwap&) = delete;

private:
    TrsIniData& data_;
    std::string old_;
};

} // namespace

DisplaySettings::DisplaySettings()
{
    rsStorage.SetOptions({});
    rsIniData.SetOptions({});
    rsIniData.SetFileDir(fdCustom);
    rsIniData.SetFileName("Sundrift");
    rsStorage.SetStorageData(&rsIniData);
}

// Savers and storage unlink each other when either goes.
DisplaySettings::~DisplaySettings() = default;

void DisplaySettings::SetMainSaver(TrsPropSaver* saver)
{
    mainSaver_ = saver;
    if (saver)
        saver->SetStorage(&rsStorage);
}

void DisplaySettings::SetOptionsSaver(TrsPropSaver* saver)
{
    optionsSaver_ = saver;
    if (saver)
        saver->SetStorage(&rsStorage);
}

void DisplaySettings::SetIniFileLocation(const std::string& path)
{
    rsIniData.SetFileDir(fdCustom);
    rsIniData.SetFileName(path);
}

SettingsLoadOutcome DisplaySettings::LoadSettings(bool first, bool windowMode, bool optionsVisible)
{
    SetPlacement(mainSaver_, windowMode && first);
    SetPlacement(optionsSaver_, first && !optionsVisible);

    const long long size = FileSize(FileName());
    try {
        rsStorage.Load();
    } catch (const std::exception&) {
        return SettingsLoadOutcome::Unreadable;
    }
    // Text without a single key is not a settings file of ours: leave it
    // alone rather than write the design values over it.
    if (size > 0 && rsStorage.KeyItemCount() == 0)
        return SettingsLoadOutcome::Malformed;

    bool clean = true;
    for (TrsPropSaver* saver : { mainSaver_, optionsSaver_ }) {
        if (!saver)
            continue;
        try {
            saver->LoadValues(); // applies every key it can, then raises the first error
        } catch (const std::exception&) {
            clean = false;
        }
    }
    SettingsDirty = false;
    // A file that did not load cleanly is the user's to mend; the first-use
    // save would overwrite it.
    if (clean && firstUse_ && firstUse_->isChecked()) {
        firstUse_->setChecked(false);
        SaveSettings(windowMode, false);
    }
    return SettingsLoadOutcome::Loaded;
}

bool DisplaySettings::SaveSettings(bool windowMode, bool mainVisible)
{
    SetPlacement(mainSaver_, windowMode && mainVisible);
    SetPlacement(optionsSaver_, PlacementKnown(optionsSaver_));
    try {
        if (mainSaver_)
            mainSaver_->SaveValues();
        if (optionsSaver_)
            optionsSaver_->SaveValues();
        rsStorage.Save();
    } catch (const std::exception&) {
        ShowError(kSettingsSaveError);
        return false;
    }
    SettingsDirty = false;
    return true;
}

bool DisplaySettings::SaveSettingsTo(const std::string& file, bool windowMode, bool mainVisible)
{
    const bool dirty = SettingsDirty;
    FileNameSwap swap(rsIniData, file);
    const bool saved = SaveSettings(windowMode, mainVisible);
    SettingsDirty = dirty;
    return saved;
}

bool DisplaySettings::LoadSettingsFrom(
    const std::string& file, bool windowMode, bool optionsVisible)
{
    // Try the file on its own first: a damaged backup must not empty the tree.
    {
        TrsStorage probe;
        TrsIniData probeData;
        probe.SetOptions({});
        probeData.SetOptions({});
        probeData.SetFileDir(fdCustom);
        probeData.SetFileName(file);
        probe.SetStorageData(&probeData);
        try {
            if (FileSize(file) < 0)
                return false;
            probe.Load();
        } catch (const std::exception&) {
            return false;
        }
        if (!probe.SectionExists(std::string("\\") + kOptionsSection))
            return false;
    }
    FileNameSwap swap(rsIniData, file);
    return LoadSettings(false, windowMode, optionsVisible) == SettingsLoadOutcome::Loaded;
}
