#pragma once
// TrsProperty: one parsed line of a property saver's list.
//
// A line is a property path, optionally followed by a comma, the default
// text in double quotes, a comma, the key name in double quotes and a comma,
// and optionally by flags: three or four letters, E (enabled; any other
// letter disables), then P/C/U/V (the type), D/R/W (load and save / load
// only / save only) and an optional C (crypted). Without flags a line is
// enabled, published, load-and-save and not crypted.
//
//   Edit1.Text                       path only
//   Edit1.Text,"abc","Key1",EPD      default abc, key Key1, flags
//   Edit1.Text,"abc",EPD             default abc, no key name
//   Edit1.Text,abc,                  default abc (unquoted)

#include <string>
#include <string_view>

enum TrsPropertyType { ptPublished, ptCustom, ptUser, ptVariable };
enum TrsPropertyState {
    psNormal, // loaded and saved
    psRead, // loaded only
    psWrite, // saved only
};

class TrsProperty {
public:
    // Parses a line; every part not given gets its default.
    void SetText(std::string_view line);
    // The line again: the path; the default and key name in quotes when
    // either is set or the flags are not "EPD"; the flags when not "EPD".
    std::string GetText() const;
    // The key the value is stored under: the key name, else the path.
    std::string KeyName() const { return keyName_.empty() ? path_ : keyName_; }
    // Empty letters give the defaults; a second or third letter outside its
    // set leaves that part as it was.
    void SetFlags(std::string_view letters);
    // The flag letters ("EPD", "DCWC", ...).
    std::string Flags() const;

    const std::string& PropertyPath() const { return path_; }
    // The key name as the line gives it ("" when it gives none).
    const std::string& GivenKeyName() const { return keyName_; }
    const std::string& DefaultText() const { return default_; }
    bool Enabled() const { return enabled_; }
    TrsPropertyType PropertyType() const { return type_; }
    TrsPropertyState PropertyState() const { return state_; }
    bool Crypt() const { return crypt_; }

private:
    std::string path_;
    std::string keyName_;
    std::string default_;
    bool enabled_ = true;
    TrsPropertyType type_ = ptPublished;
    TrsPropertyState state_ = psNormal;
    bool crypt_ = false;
};
