/*
 * Path checks built on stat and access: IsExecutableFile wants a regular file that passes
 * access(X_OK), AbsolutePath prefixes the working folder, and FindOnSearchPath tries each
 * search-path entry in order, returning the first executable match.
 */
#include "FileChecks.h"

#include <climits>
#include <string_view>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace sd::platform {

bool IsExecutableFile(const std::string& path)
{
    // A NUL byte would cut the text short at c_str(), so another name would be tested; such paths
    // are refused.
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && ::access(path.c_str(), X_OK) == 0;
}

std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    std::string folder = cwd;
    // The root folder comes back as "/", which must not get a second slash.
    if (folder.back() != '/')
        folder += '/';
    return folder + path;
}

std::string FindOnSearchPath(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return {};
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        // Entries are split at ':': "/bin::/usr/bin" gives "/bin", "" and "/usr/bin", the empty
        // one tried as "./name".
        const size_t end = path.find(':', start);
        const std::string_view folder = std::string_view(path).substr(
            start, end == std::string::npos ? std::string_view::npos : end - start);
        // An empty entry means the working folder, as for the shell.
        std::string candidate;
        candidate.reserve(folder.size() + 2 + name.size());
        candidate.append(folder.empty() ? std::string_view(".") : folder).append("/").append(name);
        if (IsExecutableFile(candidate))
            return candidate;
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
}

} // namespace sd::platform
