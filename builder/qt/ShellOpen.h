#pragma once
// Opening a file or folder with the desktop's handler (a folder in the file
// browser, a document in its program), through the shell service. The
// result is not looked at: a path nobody handles opens nothing.

#include <string>

void ShellOpen(const std::string& path);
