#pragma once
// The main form as the dynamic-quote processor sees it: its folders, its
// capture buffer, its own book and entry, its runner and the default-image
// rescan. Lives inside the form and as long as it. GUI thread only.

#include "quotes/qt/DynamicQuoteProcessor.h"

class TMainForm;

class MainFormQuoteHost final : public DynamicQuoteHost {
public:
    explicit MainFormQuoteHost(TMainForm& form)
        : form_(form)
    {
    }

    std::string ProgramFolderText() const override;
    std::string ConfigFolderText() const override;
    std::string& CaptureBuffer() override;
    BookStore& OwnBook() override;
    ConfigEntryBook& OwnBookEntry() override;
    TVekAppRunner& AppRunner() override;
    // Through the form's sources: at once, or after the scene being built.
    void RefreshDefaultImages() override;
    bool IsBuildingScene() const override;
    // The rescan runs before the next scene (the image lists are dirty).
    void MarkDefaultImagesRefreshPending() override;

private:
    TMainForm& form_;
};
