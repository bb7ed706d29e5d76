/*
 * Answers the dynamic-quote processor from the main form: folders, capture buffer, own book and
 * entry come straight from TMainForm fields, and the image refreshes and the busy check forward to
 * form methods.
 */
#include "display/qt/MainFormQuoteHost.h"

#include "display/qt/MainFormUnit.h"

std::string MainFormQuoteHost::ProgramFolderText() const
{
    return form_.ProgramDir;
}
std::string MainFormQuoteHost::ConfigFolderText() const
{
    return form_.ConfigDir;
}
std::string& MainFormQuoteHost::CaptureBuffer()
{
    return form_.CaptureBuffer;
}
BookStore& MainFormQuoteHost::OwnBook()
{
    return form_.OwnBookStore;
}
ConfigEntryBook& MainFormQuoteHost::OwnBookEntry()
{
    return form_.OwnBookEntry;
}
TVekAppRunner& MainFormQuoteHost::AppRunner()
{
    return *form_.VekAppRunner;
}
void MainFormQuoteHost::RefreshDefaultImages()
{
    form_.RefreshDefaultImages();
}
bool MainFormQuoteHost::IsBuildingScene() const
{
    // Busy means a scene builder exists and is in the middle of a build.
    return form_.Busy();
}
void MainFormQuoteHost::MarkDefaultImagesRefreshPending()
{
    form_.MarkDefaultImagesRefreshPending();
}
