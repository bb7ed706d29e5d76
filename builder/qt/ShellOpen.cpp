#include "builder/qt/ShellOpen.h"

#include "platform/qt/Shell.h"

void ShellOpen(const std::string& path)
{
    sd::platform::Get<sd::platform::Shell>().OpenDocument(path);
}
