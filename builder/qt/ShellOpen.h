#pragma once
// Opening a file, folder or web address with the desktop's handler (a
// folder in the file browser, a document in its program), through the
// shell service. Where nothing takes it, a message box titled `caption`
// names it, so the user can open it by hand.

#include <string>

void ShellOpen(const std::string& path, const std::string& caption);
