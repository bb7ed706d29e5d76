#pragma once
// The display settings as the rest of the program reads them.
//
// The settings are the options dialog's controls; every reader names the
// control (its objectName, misspellings kept) and reads one value of it.
// TOptionsForm implements this over its widgets; MapDisplayOptions holds
// plain values for tests and for code that runs without the dialog. GUI
// thread only.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct DisplayFont {
    std::string Name = "Arial";
    int Size = 10;              // points
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    uint32_t Color = 0xFFFFFF;  // 0xRRGGBB
    bool operator==(const DisplayFont &) const = default;
};

class IDisplayOptions {
public:
    virtual ~IDisplayOptions() = default;
    // Number edits, spin boxes, radio groups and combo boxes (their item
    // index); 0 for an unknown control.
    virtual int Int(std::string_view control) const = 0;
    // Check boxes; false for an unknown control.
    virtual bool Bool(std::string_view control) const = 0;
    // Edits and combo texts; a memo's lines joined with "\n". "" when unknown.
    virtual std::string Text(std::string_view control) const = 0;
    // A font held by a font control (a button or label that carries it).
    virtual DisplayFont Font(std::string_view control) const = 0;

    // A memo's lines (Text split at "\n").
    std::vector<std::string> Lines(std::string_view control) const;
};

// Plain values by control name.
class MapDisplayOptions : public IDisplayOptions {
public:
    int Int(std::string_view control) const override;
    bool Bool(std::string_view control) const override;
    std::string Text(std::string_view control) const override;
    DisplayFont Font(std::string_view control) const override;

    void SetInt(std::string_view control, int value) { ints_[std::string(control)] = value; }
    void SetBool(std::string_view control, bool value) { bools_[std::string(control)] = value; }
    void SetText(std::string_view control, std::string value) { texts_[std::string(control)] = std::move(value); }
    void SetFont(std::string_view control, DisplayFont value) { fonts_[std::string(control)] = std::move(value); }

private:
    std::map<std::string, int, std::less<>> ints_;
    std::map<std::string, bool, std::less<>> bools_;
    std::map<std::string, std::string, std::less<>> texts_;
    std::map<std::string, DisplayFont, std::less<>> fonts_;
};
