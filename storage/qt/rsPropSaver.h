#pragma once
// TrsPropSaver: copies listed properties of a form's widgets, and the form's
// window placement, into a settings tree (TrsStorage) and back.
//
// Each line of Properties (syntax: rsProperty.h) names one value by a dotted
// path from the saver's owner widget; the value is stored under the key the
// line names (the path itself for a bare path, dots and all) in the section
// RootSection. A path resolves on Qt widgets like this:
//   - each part before a "." names a widget (or other object) by its
//     objectName among the descendants of the object reached so far (exact
//     match first, then without regard to ASCII case), or a property that
//     holds an object; "Font" enters the widget's font;
//   - the last part names the property. A few names the class library spells
//     otherwise are mapped:
//       Lines      plain-text edits: the text's lines; list widgets: items
//       Items      combo boxes and list widgets: the item texts
//       ItemIndex  combo boxes: currentIndex; list widgets: currentRow
//       ActivePage tab and stacked widgets: the current page's objectName
//       Font.Charset/Color/Height/Name/Orientation/Pitch/Size/Style
//     anything else is a Qt property found by name without regard to case
//     (Value, Checked, Text, Enabled, ...).
// Stored forms: integers as integers; bool and enumerations as their names
// ("True", "fpDefault"); flags as "[a,b]"; floats; strings; string lists and
// lines as one text, each line followed by CR LF; object references as the
// objectName ("Form.Name" for an object of another window). A path that
// resolves to nothing (or to a property of a kind not listed) is skipped by a
// load and has its key deleted by a save. An enumeration, set or boolean name
// that does not exist leaves the property as it is.
//
// Defaults: a line may give its own default text (none: the empty text).
// Without poStoreDefValues a save deletes the key of a value equal to the
// line's default (any letter case); with it (the usual case) every value is
// stored. A load sets a missing key's line default, and leaves the property
// as it is when that is empty. The control's designed value plays no part.
//
// Collections: "Grid.Columns.Width" names the Width of every column of a
// table or tree widget (see rsPropValues.h); the values are stored as one
// text, joined by "," in double quotes. A load sets the columns in turn and
// adds or deletes columns to match, unless poNotRestoreCollectionItemsCount
// keeps their number.
//
// Window placement: the key "FormPlacement" holds ten integers: flags (0),
// show command (1 normal, 2 minimized, 3 maximized), minimized and maximized
// positions (-1 each), and the normal frame rectangle left, top, right,
// bottom. Restoring keeps the window on a screen, and marks the window with
// the dynamic property "placementRestored" so the form does not centre it.
//
// Failure: LoadValues applies every line it can; a line or placement that
// raises (a text that does not convert) leaves its property unchanged, and
// the first such error is raised after OnAfterLoad. SaveValues raises the
// first error it meets, after OnAfterSave.
//
// Automatic loading and saving (WhenLoad, WhenSave other than manual) watch
// the owner's window through an event filter: a load runs before the form
// handles Show or WindowActivate; a save runs after the form has handled
// Close (only when it accepted the close), Hide or WindowDeactivate. Create
// and destroy have no event: the form calls OwnerCreated() at the end of its
// constructor and OwnerDestroying() at the start of its destructor. Errors
// of an automatic load or save are shown in a message box and go no further.
//
// GUI thread only. The saver holds its owner by a guarded pointer; it is
// meant to be a member of the form it serves.

#include "storage/core/TrsKeyWrapper.h"
#include "storage/core/TrsStorageClient.h"
#include "storage/core/rsProperty.h"
#include "storage/qt/rsPropValues.h"

#include "platform/core/EnumSet.h"
#include "platform/core/Variant.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QEvent;
class QObject;
class QWidget;
class TrsPropSaver;
class TrsStorage;

enum TrsPropSaverOption {
    poStoreFormPlacement,
    poStoreDefValues,
    poEncryptFormPlacement,
    poNotRestoreCollectionItemsCount, // kept for completeness: no Qt widget is a collection
    poNotRestoreMinimizedFormPlacement,
};
using TrsPropSaverOptions = sd::EnumSet<TrsPropSaverOption>;

enum TrsPropSaverFormPlacement { pfpPlacement, pfpSize, pfpState };
using TrsPropSaverFormPlacements = sd::EnumSet<TrsPropSaverFormPlacement>;

enum TrsPropSaverLoad { wlManual, wlOnActivate, wlOnCreate, wlOnShow };
enum TrsPropSaverSave { wsManual, wsOnClose, wsOnDeactivate, wsOnDestroy, wsOnHide };

enum TrsPropSaverStateItem { psLoadValues, psSaveValues };
using TrsPropSaverState = sd::EnumSet<TrsPropSaverStateItem>;

using TrsPropSaverNotifyEvent = std::function<void(TrsPropSaver* sender)>;
using TrsUserPropertyEvent
    = std::function<void(TrsPropSaver* sender, const std::string& propName, Variant& value)>;
using TrsPropertyEvent = std::function<void(TrsPropSaver* sender, QObject* instance,
    const std::string& propName, Variant& value, bool& allow)>;

// Serves the lines of type ptCustom. The base class reads nothing and writes
// nothing. Destroying it unlinks it from every saver that uses it.
class TrsAddInProperties {
public:
    TrsAddInProperties() = default;
    virtual ~TrsAddInProperties();
    TrsAddInProperties(const TrsAddInProperties&) = delete;
    TrsAddInProperties& operator=(const TrsAddInProperties&) = delete;

    // Unassigned: nothing to store.
    virtual Variant GetValue(TrsPropSaver* sender, QObject* instance, const std::string& propName);
    virtual void SetValue(
        TrsPropSaver* sender, QObject* instance, const Variant& value, const std::string& propName);

private:
    friend class TrsPropSaver;
    std::vector<TrsPropSaver*> savers_;
};

class TrsPropSaver : public TrsStorageClient {
public:
    // The key of the window placement.
    static constexpr const char* kFormPlacementKey = "FormPlacement";

    // Options [poStoreFormPlacement, poStoreDefValues], all placement parts,
    // Active, manual loading and saving. owner: the widget paths start at;
    // its window is the form whose placement is kept.
    explicit TrsPropSaver(QWidget* owner);
    // Unhooks the owner and unlinks the add-in.
    ~TrsPropSaver() override;

    void LoadValues();
    void SaveValues();

    // The placement text ("" without an owner) and its restoring; a text of
    // other than ten fields is ignored, a field that is no integer raises
    // EConvertError.
    std::string GetFormPlacement() const;
    void SetFormPlacement(const std::string& text);

    // The value a save would store for a path (Unassigned when the path
    // resolves to nothing), and setting a path as a load would.
    Variant ReadPropertyAsVariant(const std::string& path);
    void WritePropertyFromVariant(const std::string& path, const Variant& value);
    // The storage key under RootSection; when missing, the default text of
    // the line with that key name (any letter case), else Unassigned.
    Variant ReadKeyValue(const std::string& name);
    void WriteKeyValue(const std::string& name, const Variant& value);

    QWidget* Owner() const { return owner_; }
    bool Active() const { return active_; }
    void SetActive(bool value) { active_ = value; }
    TrsAddInProperties* CustomProperties() const { return custom_; }
    void SetCustomProperties(TrsAddInProperties* value);
    TrsPropSaverOptions Options() const { return options_; }
    // Switching poStoreFormPlacement sets FormPlacementOptions to all parts
    // (on) or none (off).
    void SetOptions(TrsPropSaverOptions value);
    TrsPropSaverFormPlacements FormPlacementOptions() const { return formPlacementOptions_; }
    // A non-empty set switches poStoreFormPlacement on, the empty set off.
    void SetFormPlacementOptions(TrsPropSaverFormPlacements value);
    const std::vector<std::string>& Properties() const { return properties_; }
    void SetProperties(std::vector<std::string> lines);
    const std::string& RootSection() const { return rootSection_; }
    void SetRootSection(std::string value);
    // RootSection as an absolute section path ending in "\".
    const std::string& RootPath() const { return rootPath_; }
    TrsPropSaverLoad WhenLoad() const { return whenLoad_; }
    void SetWhenLoad(TrsPropSaverLoad value);
    TrsPropSaverSave WhenSave() const { return whenSave_; }
    void SetWhenSave(TrsPropSaverSave value);
    TrsPropSaverState State() const { return state_; }

    // The owner's create and destroy events (see above).
    void OwnerCreated();
    void OwnerDestroying();

    TrsPropSaverNotifyEvent OnAfterLoad;
    TrsPropSaverNotifyEvent OnAfterSave;
    TrsPropSaverNotifyEvent OnBeforeLoad;
    TrsPropSaverNotifyEvent OnBeforeSave;
    TrsUserPropertyEvent OnGetUserProperty;
    TrsUserPropertyEvent OnSetUserProperty;
    TrsPropertyEvent OnGetProperty;
    TrsPropertyEvent OnSetProperty;

private:
    class Hook;
    using Target = TrsPropertyTarget;
    friend class TrsAddInProperties;

    std::optional<Target> Resolve(const std::string& path) const;
    // Into / from the scratch value; false when the path resolves to nothing
    // that can be read or written.
    bool GetValue(const std::string& path);
    bool SetValue(const std::string& path);
    bool Transfer(const std::string& path, bool intoProperty);
    // The items' property of every item, joined by "," in double quotes
    // ("" without items), into the scratch value.
    bool SaveCollection(const Target& target);
    // The scratch value's fields (split at ",", one pair of enclosing double
    // quotes removed) into the items in turn; items are added and deleted to
    // match, unless poNotRestoreCollectionItemsCount says otherwise.
    bool LoadCollection(const Target& target);
    void LoadLine(TrsStorage& storage, size_t index);
    void SaveLine(TrsStorage& storage, size_t index);
    // The default a line is compared with and loaded from.
    std::string DefaultOf(size_t index) const;
    void AddEncryptKey(TrsStorage& storage, const std::string& keyName) const;
    void ResetScratch();
    void UpdateHook();
    // Runs an automatic load or save; errors go to a message box.
    void RunHooked(bool load);
    bool FilterEvent(QObject* watched, QEvent* event);

    QPointer<QWidget> owner_;
    TrsProperty line_;
    bool active_ = true;
    TrsAddInProperties* custom_ = nullptr;
    TrsPropSaverOptions options_ { poStoreFormPlacement, poStoreDefValues };
    std::vector<std::string> properties_;
    std::string rootSection_;
    std::string rootPath_ = "\\";
    TrsPropSaverState state_;
    TrsPropSaverLoad whenLoad_ = wlManual;
    TrsPropSaverSave whenSave_ = wsManual;
    TrsPropSaverFormPlacements formPlacementOptions_ { pfpPlacement, pfpSize, pfpState };
    TrsKeyValue scratch_;
    TrsKeyWrapper wrapper_;
    std::unique_ptr<Hook> hook_;
};

namespace sd {

// Set on a window whose placement was restored: the form must not centre it.
inline constexpr char kPlacementRestoredProperty[] = "placementRestored";

} // namespace sd
