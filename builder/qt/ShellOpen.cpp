/*
 * Hands the path and caption to the platform's open-or-tell service.
 */
#include "builder/qt/ShellOpen.h"

#include "platform/qt/Shell.h"

void ShellOpen(const std::string& path, const std::string& caption)
{
    sd::platform::OpenDocumentOrTell(path, caption);
}
