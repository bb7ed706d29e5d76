#pragma once
// The display program's settings file: the settings tree with its INI back
// end, and the loading and saving of the two property savers that fill it
// (the main form's window placement, the options dialog's settings).
//
// Sections: "MainForm.rsPropSaver" and "Options.rsPropSaver". A file that
// cannot be read, or that is not empty but yields no key at all, is never
// overwritten by a load: the controls keep their values and the first-use
// save is skipped. Saves are atomic (the back end writes a temporary file
// and renames it). GUI thread only.

#include "storage/core/rsIniData.h"
#include "storage/core/rsStorage.h"

#include <string>

class QAbstractButton;
class TrsPropSaver;

inline constexpr char kMainFormSection[] = "MainForm.rsPropSaver";
inline constexpr char kOptionsSection[] = "Options.rsPropSaver";
inline constexpr char kSettingsSaveError[] = "ERROR: settings could not be saved.";

enum class SettingsLoadOutcome {
    Loaded, // the file was read (a missing file counts: nothing to read)
    Unreadable, // the file could not be read; nothing changed, nothing written
    Malformed, // the file holds text but no key; nothing changed, nothing written
};

class DisplaySettings {
public:
    // The storage with its INI back end; no save on close.
    DisplaySettings();
    ~DisplaySettings();
    DisplaySettings(const DisplaySettings&) = delete;
    DisplaySettings& operator=(const DisplaySettings&) = delete;

    TrsStorage rsStorage;
    TrsIniData rsIniData;

    // Links; the savers are re-pointed at rsStorage. A saver must outlive
    // the next load or save, or be unlinked with nullptr first.
    void SetMainSaver(TrsPropSaver* saver);
    void SetOptionsSaver(TrsPropSaver* saver);
    // The options dialog's hidden first-use check box.
    void SetFirstUseCheckBox(QAbstractButton* box) { firstUse_ = box; }

    // The settings file as a full path.
    void SetIniFileLocation(const std::string& path);
    const std::string& FileName() const { return rsIniData.FileName(); }

    // Settings changed since the last load or save.
    bool SettingsDirty = false;

    // Loads the file into the controls. The main form's placement is restored
    // only when `first` and `windowMode`; the options dialog's only when
    // `first` and it is not visible. A load that finds the first-use box
    // checked unchecks it and saves at once.
    SettingsLoadOutcome LoadSettings(bool first, bool windowMode, bool optionsVisible);
    // Saves the controls. The main form's placement only when `windowMode`
    // and the main form is visible; the options dialog's once it has shown
    // or was restored from the file. On failure shows kSettingsSaveError,
    // keeps SettingsDirty and returns false.
    bool SaveSettings(bool windowMode, bool mainVisible);

    // Saves to another file (a backup); the settings file name is put back
    // and SettingsDirty stays as it was, since the real file was not written.
    bool SaveSettingsTo(const std::string& file, bool windowMode, bool mainVisible);
    // Loads another file (not as a first load) when it is a readable
    // settings file with the options section; otherwise changes nothing and
    // returns false. The settings file name is put back.
    bool LoadSettingsFrom(const std::string& file, bool windowMode, bool optionsVisible);

private:
    TrsPropSaver* mainSaver_ = nullptr;
    TrsPropSaver* optionsSaver_ = nullptr;
    QAbstractButton* firstUse_ = nullptr;
};
