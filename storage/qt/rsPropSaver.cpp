/*
 * Saves and restores properties of a form's objects through a TrsStorage, driven by property
 * lines. Each line, parsed into line_, names a storage key, a property path, a kind, a read/write
 * state and a default text. Values pass through wrapper_, which is bound to scratch_ and reset
 * between uses; Transfer resolves a path and hands the value to the property, a collection routine
 * or the event handlers. LoadValues and SaveValues walk every line under rootSection_ and then the
 * window placement, kept as ten comma-separated fields. A Hook event filter on the owner's
 * top-level window runs them on window events, while OwnerCreated and OwnerDestroying serve the
 * create and destroy modes.
 */
#include "rsPropSaver.h"
#include "rsPropValues.h"

#include "storage/core/TrsEncryptor.h"
#include "storage/core/rsStorage.h"
#include "storage/core/rsUtils.h"

#include "platform/core/Exception.h"
#include "platform/core/QtText.h"
#include "platform/core/Services.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

// ---- hook -----------------------------------------------------------------------

class TrsPropSaver::Hook : public QObject {
public:
    Hook(TrsPropSaver& saver, QWidget* form)
        : saver_(saver)
        , form_(form)
    {
        // The filter is installed at once and removed in the destructor. form_ is a QPointer, so a
        // window that is already destroyed is not touched.
        form->installEventFilter(this);
    }
    ~Hook() override
    {
        if (form_)
            form_->removeEventFilter(this);
    }
    QWidget* Form() const { return form_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return saver_.FilterEvent(watched, event);
    }

private:
    TrsPropSaver& saver_;
    QPointer<QWidget> form_;
};

// ---- add-in properties ----------------------------------------------------------

TrsAddInProperties::~TrsAddInProperties()
{
    // Clearing each saver's back pointer keeps savers from calling into a destroyed add-in;
    // SetCustomProperties keeps savers_ in step.
    for (TrsPropSaver* saver : savers_)
        saver->custom_ = nullptr;
}

Variant TrsAddInProperties::GetValue(TrsPropSaver*, QObject*, const std::string&)
{
    // Returning an empty Variant makes SaveLine treat a custom line as not obtained and delete its
    // key.
    return {};
}

void TrsAddInProperties::SetValue(TrsPropSaver*, QObject*, const Variant&, const std::string&)
{
}

// ---- saver ----------------------------------------------------------------------

TrsPropSaver::TrsPropSaver(QWidget* owner)
    : owner_(owner)
{
    // Until a line rebinds it, every value read or written through wrapper_ lands in scratch_.
    wrapper_.Bind(&scratch_);
}

TrsPropSaver::~TrsPropSaver()
{
    // Manual modes make UpdateHook drop the hook, so no further event reaches this saver.
    // Detaching the add-in removes this saver from its list.
    SetWhenLoad(wlManual);
    SetWhenSave(wsManual);
    SetCustomProperties(nullptr);
}

void TrsPropSaver::SetCustomProperties(TrsAddInProperties* value)
{
    // Registering again would leave a duplicate pointer in savers_.
    if (value == custom_)
        return;
    if (custom_)
        std::erase(custom_->savers_, this);
    custom_ = value;
    if (custom_)
        custom_->savers_.push_back(this);
}

void TrsPropSaver::SetOptions(TrsPropSaverOptions value)
{
    if (value == options_)
        return;
    const bool store = value.Contains(poStoreFormPlacement);
    // Only a change of poStoreFormPlacement resets the placement options, to all three or to none;
    // other option changes keep the chosen set.
    const bool switched = store != options_.Contains(poStoreFormPlacement);
    options_ = value;
    if (switched)
        formPlacementOptions_ = store
            ? TrsPropSaverFormPlacements { pfpPlacement, pfpSize, pfpState }
            : TrsPropSaverFormPlacements {};
}

void TrsPropSaver::SetFormPlacementOptions(TrsPropSaverFormPlacements value)
{
    if (value == formPlacementOptions_)
        return;
    formPlacementOptions_ = value;
    // The two settings stay consistent: an empty placement set turns storing placement off, and
    // any non-empty set turns it on.
    if (value.Empty())
        options_.Exclude(poStoreFormPlacement);
    else
        options_.Include(poStoreFormPlacement);
}

void TrsPropSaver::SetProperties(std::vector<std::string> lines)
{
    properties_ = std::move(lines);
}

void TrsPropSaver::SetRootSection(std::string value)
{
    rootSection_ = std::move(value);
    // rootPath_ always starts and ends with a delimiter, so a key name can be appended directly:
    // "" gives "\" and "Forms/Main" gives "\Forms/Main\".
    if (rootSection_.empty()) {
        rootPath_ = "\\";
        return;
    }
    rootPath_ = IsSectionDelimiter(rootSection_.front()) ? rootSection_ : "\\" + rootSection_;
    if (!IsSectionDelimiter(rootPath_.back()))
        rootPath_ += '\\';
}

void TrsPropSaver::ResetScratch()
{
    wrapper_.SetVariant(Variant());
}

// ---- resolving ------------------------------------------------------------------

std::optional<TrsPropSaver::Target> TrsPropSaver::Resolve(const std::string& path) const
{
    return ResolvePropertyPath(owner_, path);
}

bool TrsPropSaver::GetValue(const std::string& path)
{
    return Transfer(path, false);
}

bool TrsPropSaver::SetValue(const std::string& path)
{
    return Transfer(path, true);
}

bool TrsPropSaver::Transfer(const std::string& path, bool intoProperty)
{
    const std::optional<Target> target = Resolve(path);
    if (!target)
        return false;
    // For a write, changes the handler makes to value are discarded; the property receives the
    // wrapper's value.
    if (const TrsPropertyEvent& event = intoProperty ? OnSetProperty : OnGetProperty) {
        Variant value = wrapper_.AsVariant();
        bool allow = true;
        event(this, target->object, target->name, value, allow);
        if (!intoProperty)
            wrapper_.SetVariant(value);
        // A refused read keeps the handler's value; a refused write sets nothing.
        if (!allow)
            return !intoProperty;
    }
    // A whole component or font would need the class library's streaming.
    if (target->name.empty())
        return false;
    // Collections are stored as one text of items and bypass the plain property routines.
    if (target->collection)
        return intoProperty ? LoadCollection(*target) : SaveCollection(*target);
    // The property routines receive the owner's top-level window, or null when there is no owner.
    QWidget* form = owner_ ? owner_->window() : nullptr;
    return intoProperty ? WritePropertyValue(*target, form, wrapper_)
                        : ReadPropertyValue(*target, form, wrapper_);
}

bool TrsPropSaver::SaveCollection(const Target& target)
{
    QObject& collection = *target.object;
    const int count = CollectionCount(collection);
    std::string text;
    // One unreadable item aborts with false and leaves the wrapper unchanged. Otherwise items "a"
    // and "b" become "\"a,b\"", and an empty collection becomes an empty string.
    for (int i = 0; i < count; ++i) {
        const std::optional<std::string> item = ReadCollectionItem(collection, i, target.name);
        if (!item)
            return false;
        if (i > 0)
            text += ',';
        text += *item;
    }
    wrapper_.SetString(count > 0 ? "\"" + text + "\"" : std::string());
    return true;
}

bool TrsPropSaver::LoadCollection(const Target& target)
{
    QObject& collection = *target.object;
    const std::string whole = wrapper_.AsString();
    std::string text = whole;
    // Only a text quoted at both ends loses its quotes. An empty text yields no fields, so the
    // collection is emptied unless its count is kept.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    std::vector<std::string> fields
        = text.empty() ? std::vector<std::string> {} : SplitPlacementFields(text);
    auto* widget = qobject_cast<QWidget*>(&collection);
    const bool updates = widget && widget->updatesEnabled();
    // Repaints stay off while items change. EndUpdate restores the earlier setting on every exit,
    // including an exception.
    if (widget)
        widget->setUpdatesEnabled(false);
    struct EndUpdate {
        QWidget* widget;
        bool updates;
        ~EndUpdate()
        {
            if (widget)
                widget->setUpdatesEnabled(updates);
        }
    } endUpdate { widget, updates };
    const bool keepCount = options_.Contains(poNotRestoreCollectionItemsCount);
    // A stored text may hold any number of fields; a collection takes a
    // bounded number of items.
    constexpr size_t kMostItems = 1000;
    fields.resize(std::min(fields.size(), kMostItems));
    bool written = true;
    for (size_t i = 0; i < fields.size(); ++i) {
        const int index = static_cast<int>(std::min<size_t>(i, INT32_MAX));
        // Missing items are added one at a time, unless poNotRestoreCollectionItemsCount holds, in
        // which case the extra fields are dropped.
        if (index >= CollectionCount(collection)) {
            if (keepCount)
                break;
            SetCollectionCount(collection, index + 1);
        }
        // A failed item makes the result false, but later items are still written.
        written = WriteCollectionItem(collection, index, target.name, fields[i]) && written;
    }
    // Surplus items are removed so the count matches the stored fields, again only when the count
    // may change.
    if (!keepCount && CollectionCount(collection) > static_cast<int>(fields.size()))
        SetCollectionCount(collection, static_cast<int>(fields.size()));
    // The wrapper is left holding the text exactly as it was read, quotes included.
    wrapper_.SetString(whole);
    return written;
}

// ---- defaults -------------------------------------------------------------------

std::string TrsPropSaver::DefaultOf(size_t index) const
{
    // Only the line's own default text counts: a value equal to the control's
    // designed value is stored like any other, and a missing key leaves the
    // control as it is.
    TrsProperty line;
    // A local TrsProperty is parsed here because LoadLine and SaveLine still read line_ after
    // calling this.
    line.SetText(properties_[index]);
    return line.DefaultText();
}

// ---- loading and saving ---------------------------------------------------------

void TrsPropSaver::AddEncryptKey(TrsStorage& storage, const std::string& keyName) const
{
    TrsEncryptor* encryptor = storage.Encryptor();
    if (!encryptor)
        return;
    // With rootPath_ "\Main\" and key "Top", the path "\Main\Top" is added unless it or "Main\Top"
    // is already listed, so a path is never listed twice in either form.
    const std::string path = rootPath_ + keyName;
    std::vector<std::string>& keys = encryptor->EncryptKeys();
    auto listed = [&keys](std::string_view p) {
        return std::find(keys.begin(), keys.end(), p) != keys.end();
    };
    if (listed(path)
        || (IsSectionDelimiter(path.front()) && listed(std::string_view(path).substr(1))))
        return;
    keys.push_back(path);
}

void TrsPropSaver::LoadLine(TrsStorage& storage, size_t index)
{
    line_.SetText(properties_[index]);
    // Disabled lines and write-only lines (psWrite) are not loaded.
    if (!line_.Enabled() || line_.PropertyState() == psWrite)
        return;
    const std::string key = line_.KeyName();
    // Rebinding to this line's key and resetting clears any value left by the previous line.
    wrapper_.Bind(&scratch_, key);
    ResetScratch();
    if (storage.FindKey(key, false) >= 0) {
        storage.KeyWrapper().CopyValueTo(scratch_);
    } else {
        const std::string def = DefaultOf(index);
        if (def.empty())
            return;
        wrapper_.SetString(def);
    }
    switch (line_.PropertyType()) {
    case ptPublished:
        // The result of SetValue is ignored, so a path that fails to resolve leaves the property
        // as it is.
        SetValue(line_.PropertyPath());
        break;
    case ptCustom:
        if (custom_)
            if (const std::optional<Target> target = Resolve(line_.PropertyPath()))
                custom_->SetValue(this, target->object, wrapper_.AsVariant(), target->name);
        break;
    case ptUser:
        if (OnSetUserProperty) {
            Variant value = wrapper_.AsVariant();
            // The handler receives a copy; changes it makes to value are not kept.
            OnSetUserProperty(this, key, value);
        }
        break;
    case ptVariable:
        break;
    }
}

void TrsPropSaver::SaveLine(TrsStorage& storage, size_t index)
{
    line_.SetText(properties_[index]);
    // Read-only lines (psRead) never touch storage. A disabled line stays not obtained, so its key
    // is deleted below.
    if (line_.PropertyState() == psRead)
        return;
    wrapper_.Bind(&scratch_, line_.KeyName());
    ResetScratch();
    bool obtained = false;
    if (line_.Enabled()) {
        switch (line_.PropertyType()) {
        case ptPublished:
            obtained = GetValue(line_.PropertyPath());
            break;
        case ptCustom:
            if (custom_)
                if (const std::optional<Target> target = Resolve(line_.PropertyPath())) {
                    const Variant value = custom_->GetValue(this, target->object, target->name);
                    obtained = !value.IsEmpty();
                    if (obtained)
                        wrapper_.SetVariant(value);
                }
            break;
        case ptUser:
            if (OnGetUserProperty) {
                Variant value = wrapper_.AsVariant();
                OnGetUserProperty(this, line_.KeyName(), value);
                wrapper_.SetVariant(value);
                // A user line counts as obtained whenever the handler exists, even if the handler
                // leaves value empty.
                obtained = true;
            }
            break;
        case ptVariable:
            break;
        }
    }
    if (obtained && !options_.Contains(poStoreDefValues)) {
        const std::string text = wrapper_.AsString();
        const std::string def = DefaultOf(index);
        // The comparison folds ASCII case: with default "True", a value of "TRUE" also deletes the
        // key unless poStoreDefValues is set.
        obtained = !(text.size() == def.size() && SameName(text, def));
    }
    const std::string key = line_.KeyName();
    if (!obtained) {
        storage.DeleteKey(key);
        return;
    }
    const std::int32_t at = storage.FindKey(key, true);
    // A negative index leaves storage unchanged, and the value is dropped.
    if (at < 0)
        return;
    wrapper_.CopyValueTo(storage.GetKeyItem(at).Value);
    // Encrypted lines register their full path with the storage's encryptor, if it has one.
    if (line_.Crypt())
        AddEncryptKey(storage, key);
}

void TrsPropSaver::LoadValues()
{
    state_.Include(psLoadValues);
    // Every line is tried; the first error is raised once all are done.
    std::exception_ptr first;
    auto attempt = [&first](auto&& step) {
        try {
            step();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    };
    attempt([&] {
        if (OnBeforeLoad)
            OnBeforeLoad(this);
    });
    // An error from OnBeforeLoad skips every line and the placement, though OnAfterLoad still
    // runs.
    if (TrsStorage* storage = Storage(); storage && !first) {
        storage->SetRootSection(rootSection_);
        for (size_t i = 0; i < properties_.size(); ++i)
            attempt([&] { LoadLine(*storage, i); });
        // The placement is read only when its key exists. When encryption is asked for, it is
        // decrypted in storage before it is read.
        if (options_.Contains(poStoreFormPlacement) && storage->KeyExists(kFormPlacementKey)) {
            attempt([&] {
                TrsEncryptor* encryptor = storage->Encryptor();
                if (options_.Contains(poEncryptFormPlacement) && encryptor)
                    encryptor->DecryptKey(rootPath_ + kFormPlacementKey);
                SetFormPlacement(storage->ReadString(kFormPlacementKey, ""));
            });
        }
        // Clears the last line's value so it does not remain in scratch_.
        ResetScratch();
    }
    attempt([&] {
        if (OnAfterLoad)
            OnAfterLoad(this);
    });
    // The flag is cleared before the first error is rethrown.
    state_.Exclude(psLoadValues);
    if (first)
        std::rethrow_exception(first);
}

void TrsPropSaver::SaveValues()
{
    state_.Include(psSaveValues);
    // finish runs OnAfterSave and clears psSaveValues; Leave clears the flag even if the handler
    // throws.
    auto finish = [this] {
        struct Leave {
            TrsPropSaverState& state;
            ~Leave() { state.Exclude(psSaveValues); }
        } leave { state_ };
        if (OnAfterSave)
            OnAfterSave(this);
    };
    // Unlike loading, the first error stops the remaining lines and the placement. Scratch is
    // cleared and OnAfterSave still runs before the error propagates.
    try {
        if (OnBeforeSave)
            OnBeforeSave(this);
        if (TrsStorage* storage = Storage()) {
            storage->SetRootSection(rootSection_);
            for (size_t i = 0; i < properties_.size(); ++i)
                SaveLine(*storage, i);
            ResetScratch();
            if (options_.Contains(poStoreFormPlacement)) {
                storage->WriteString(kFormPlacementKey, GetFormPlacement());
                if (options_.Contains(poEncryptFormPlacement))
                    AddEncryptKey(*storage, kFormPlacementKey);
            }
        }
    } catch (...) {
        ResetScratch();
        finish();
        throw;
    }
    finish();
}

// ---- other access ---------------------------------------------------------------

Variant TrsPropSaver::ReadPropertyAsVariant(const std::string& path)
{
    // Resetting before and after keeps a failed read from returning a leftover value and leaves
    // nothing behind in scratch_.
    ResetScratch();
    const Variant value = GetValue(path) ? wrapper_.AsVariant() : Variant();
    ResetScratch();
    return value;
}

void TrsPropSaver::WritePropertyFromVariant(const std::string& path, const Variant& value)
{
    ResetScratch();
    wrapper_.SetVariant(value);
    // Whether the write succeeded is not reported.
    SetValue(path);
    ResetScratch();
}

Variant TrsPropSaver::ReadKeyValue(const std::string& name)
{
    TrsStorage* storage = Storage();
    // Storage is searched by the full path under rootPath_. A missing key falls back to the
    // default text of the first line whose key name matches with ASCII case folded, returned as a
    // string; otherwise an empty Variant is returned.
    if (storage && storage->FindKey(rootPath_ + name, false) >= 0)
        return storage->KeyWrapper().AsVariant();
    TrsProperty line;
    for (const std::string& text : properties_) {
        line.SetText(text);
        const std::string key = line.KeyName();
        if (key.size() == name.size() && SameName(key, name))
            return Variant::String(line.DefaultText());
    }
    return {};
}

void TrsPropSaver::WriteKeyValue(const std::string& name, const Variant& value)
{
    // Without a storage, the value is dropped.
    if (TrsStorage* storage = Storage())
        storage->WriteValue(rootPath_ + name, value);
}

// ---- window placement -----------------------------------------------------------

std::string TrsPropSaver::GetFormPlacement() const
{
    if (!owner_)
        return {};
    const QWidget& form = *owner_->window();
    const Qt::WindowStates state = form.windowState();
    // Field 1 holds 2 for minimized, 3 for maximized or full screen, and 1 otherwise.
    const int show = state & Qt::WindowMinimized               ? 2
        : state & (Qt::WindowMaximized | Qt::WindowFullScreen) ? 3
                                                               : 1;
    const QRect r = NormalFrame(form);
    char text[160];
    // Fields 6 to 9 are left, top, right and bottom of the normal frame, and fields 0 and 2 to 5
    // are fixed. A frame at (10, 20) of 300 by 200 in normal state gives
    // "0,1,-1,-1,-1,-1,10,20,310,220".
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", 0, show, -1, -1, -1, -1,
        r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
    return text;
}

void TrsPropSaver::SetFormPlacement(const std::string& text)
{
    if (!owner_)
        return;
    const std::vector<std::string> parts = SplitPlacementFields(text);
    // Any text that does not split into exactly ten fields leaves the window untouched.
    if (parts.size() != 10)
        return;
    std::array<std::int64_t, 10> f {};
    for (size_t i = 0; i < 10; ++i)
        f[i] = sd::StrToInt(parts[i]);
    // The numbers come from a file: computed in 64 bits, then held to what a
    // window can be.
    static constexpr std::int64_t kLimit = QWIDGETSIZE_MAX;
    const auto clamped
        = [](std::int64_t v) { return static_cast<int>(std::clamp(v, -kLimit, kLimit)); };
    QWidget& form = *owner_->window();
    const QRect current = NormalFrame(form);
    std::int64_t left64 = current.left();
    std::int64_t top64 = current.top();
    // Without pfpPlacement the current position is kept. Without pfpSize the current size is kept;
    // otherwise width is field 8 minus field 6 and height is field 9 minus field 7.
    if (formPlacementOptions_.Contains(pfpPlacement)) {
        left64 = f[6];
        top64 = f[7];
    }
    const bool size = formPlacementOptions_.Contains(pfpSize);
    const std::int64_t width64 = size ? f[8] - f[6] : current.width();
    const std::int64_t height64 = size ? f[9] - f[7] : current.height();
    const int left = clamped(left64);
    const int top = clamped(top64);
    // Coordinates are held to ±kLimit and sizes to 0..kLimit, so each sum fits in an int. A
    // negative stored width gives left equal to right, so the window is not moved. Fields
    // "10,20,310,220" give a 300 by 200 frame at (10, 20).
    const int right = left + static_cast<int>(std::clamp<std::int64_t>(width64, 0, kLimit));
    const int bottom = top + static_cast<int>(std::clamp<std::int64_t>(height64, 0, kLimit));
    if (left < right)
        form.setProperty(sd::kPlacementRestoredProperty, true);

    const bool state = formPlacementOptions_.Contains(pfpState);
    // With pfpState, a minimized or maximized state is cleared before the geometry is applied; the
    // stored state is set again below.
    if (state && (form.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)))
        form.setWindowState(form.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    if (left < right && top < bottom) {
        const QRect frame = KeptOnScreen(QRect(left, top, right - left, bottom - top));
        // The margins between frame and client area (none before the window
        // is first shown).
        const QSize margins = form.frameGeometry().size() - form.geometry().size();
        // The position applies to the frame, but resize takes the client size, so the frame
        // margins are subtracted.
        form.move(frame.topLeft());
        form.resize(frame.size() - margins);
    }
    if (state) {
        Qt::WindowStates next = form.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
        const std::int64_t show = f[1];
        // Show values 2, 6 and 7 minimize unless poNotRestoreMinimizedFormPlacement holds, 3
        // maximizes, and any other value leaves the window normal.
        if ((show == 2 || show == 6 || show == 7)
            && !options_.Contains(poNotRestoreMinimizedFormPlacement))
            next |= Qt::WindowMinimized;
        else if (show == 3)
            next |= Qt::WindowMaximized;
        form.setWindowState(next);
    }
    form.update();
}

// ---- automatic loading and saving -----------------------------------------------

void TrsPropSaver::SetWhenLoad(TrsPropSaverLoad value)
{
    whenLoad_ = value;
    UpdateHook();
}

void TrsPropSaver::SetWhenSave(TrsPropSaverSave value)
{
    whenSave_ = value;
    UpdateHook();
}

void TrsPropSaver::UpdateHook()
{
    QWidget* form = owner_ ? owner_->window() : nullptr;
    // The create and destroy modes need no filter, because they arrive through OwnerCreated and
    // OwnerDestroying.
    const bool wanted = form
        && ((whenLoad_ != wlManual && whenLoad_ != wlOnCreate)
            || (whenSave_ != wsManual && whenSave_ != wsOnDestroy));
    // A hook on a different window is replaced; resetting it removes its filter.
    if (hook_ && (!wanted || hook_->Form() != form))
        hook_.reset();
    if (wanted && !hook_)
        hook_ = std::make_unique<Hook>(*this, form);
}

void TrsPropSaver::OwnerCreated()
{
    if (whenLoad_ == wlOnCreate)
        RunHooked(true);
}

void TrsPropSaver::OwnerDestroying()
{
    if (whenSave_ == wsOnDestroy)
        RunHooked(false);
}

void TrsPropSaver::RunHooked(bool load)
{
    if (!active_ || !owner_)
        return;
    try {
        load ? LoadValues() : SaveValues();
    } catch (const std::exception& e) {
        sd::platform::MessageRequest request;
        request.text = e.what();
        request.caption = sd::FromQ(QCoreApplication::applicationName());
        request.icon = sd::platform::MsgIcon::Error;
        sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
    }
}

bool TrsPropSaver::FilterEvent(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show && whenLoad_ == wlOnShow)
        || (type == QEvent::WindowActivate && whenLoad_ == wlOnActivate)) {
        RunHooked(true);
        // Returning false lets the form still receive the event after loading.
        return false;
    }
    const bool save = (type == QEvent::Close && whenSave_ == wsOnClose)
        || (type == QEvent::Hide && whenSave_ == wsOnHide)
        || (type == QEvent::WindowDeactivate && whenSave_ == wsOnDeactivate);
    if (!save)
        return false;
    // The form handles the event first; a close it refuses saves nothing.
    QPointer<QObject> guard(watched);
    // The event is delivered directly, and returning true stops Qt from delivering it a second
    // time. guard covers the form being destroyed while it handles the event.
    watched->event(event);
    if (guard && (type != QEvent::Close || event->isAccepted()))
        RunHooked(false);
    return true;
}
