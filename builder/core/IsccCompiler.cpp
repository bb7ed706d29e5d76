#include "builder/core/IsccCompiler.h"

#include "common/core/FileUtils.h"
#include "common/core/OutputLineSplitter.h"
#include "platform/core/ChildProcess.h"
#include "platform/core/SafeFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <poll.h>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace sd::iscc {

namespace {

// Read in signal handlers: lock-free.
std::atomic<int> gStopSignal { 0 };
static_assert(std::atomic<int>::is_always_lock_free);

// How long a killed makeself group may take to be gone: well within the
// builder's wait for a stopped compiler, so the staging folder still goes.
constexpr auto kGroupGoneLimit = std::chrono::seconds(2);

bool StopRequested()
{
    return gStopSignal.load(std::memory_order_relaxed) != 0;
}

// Reads a script or included file whole: false, with why, when it cannot
// be read or is larger than kMaxScriptBytes (never a part of it).
bool ReadScriptFile(const std::string& path, std::string& text, std::string& why)
{
    if (ReadFileBytes(path, text, kMaxScriptBytes + 1)) {
        if (text.size() <= kMaxScriptBytes)
            return true;
        text.clear();
        why = "it is larger than " + std::to_string(kMaxScriptBytes >> 20)
            + " MiB, the most a script or included file may hold";
        return false;
    }
    struct stat st { };
    if (stat(path.c_str(), &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "it is not a regular file";
    else if (access(path.c_str(), R_OK) != 0)
        why = std::strerror(errno);
    else
        why = "it could not be read whole";
    return false;
}

// Our environment with TMPDIR set to tmpDir.
std::vector<std::string> EnvironmentWithTmpDir(const std::string& tmpDir)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "TMPDIR=", 7) != 0)
            env.emplace_back(*e);
    }
    env.push_back("TMPDIR=" + tmpDir);
    return env;
}

// After its leader was killed and reaped: kills what is left of the process
// group and waits until none of it is left, so nothing writes into the
// staging folder any more. The group's id cannot go to another group while
// a member lives. The program makes itself the subreaper of what it starts,
// so members whose parents died come to us and are reaped here. False when
// members are still there after kGroupGoneLimit.
bool AwaitGroupGone(pid_t group)
{
    const auto limit = std::chrono::steady_clock::now() + kGroupGoneLimit;
    for (;;) {
        siginfo_t si {};
        while (
            waitid(P_PGID, static_cast<id_t>(group), &si, WEXITED | WNOHANG) == 0 && si.si_pid != 0)
            si = {};
        if (kill(-group, SIGKILL) != 0 && errno == ESRCH)
            return true;
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The readable files in folder whose names match pattern (fnmatch), and with
// recurse those in every folder below it, as (path, path below folder),
// sorted. Folders reached through links are not entered. False, with error,
// when a folder cannot be read or a match is no readable file.
bool MatchSources(const std::string& folder, const std::string& pattern, bool recurse,
    std::vector<std::pair<std::string, std::string>>& matches, std::string& error)
{
    const fs::path top = folder.empty() ? fs::path(".") : fs::path(folder);
    std::error_code ec;
    if (!fs::is_directory(top, ec)) {
        // No folder: nothing matches.
        if (!ec || ec == std::errc::no_such_file_or_directory)
            return true;
        error = "Could not read folder \"" + top.string() + "\": " + ec.message() + ".";
        return false;
    }
    const auto take = [&](const fs::directory_entry& entry) {
        const std::string name = entry.path().filename().string();
        if (fnmatch(pattern.c_str(), name.c_str(), 0) != 0)
            return true;
        std::error_code typeError;
        if (entry.is_directory(typeError))
            return true;
        const std::string path = entry.path().string();
        if (!entry.is_regular_file(typeError) || access(path.c_str(), R_OK) != 0) {
            error = "Source file \"" + path + "\" does not exist.";
            return false;
        }
        matches.emplace_back(path, entry.path().lexically_relative(top).string());
        return true;
    };
    if (recurse) {
        fs::recursive_directory_iterator it(top, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (!take(*it))
                return false;
        }
    } else {
        fs::directory_iterator it(top, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (!take(*it))
                return false;
        }
    }
    if (ec) {
        error = "Could not read folder \"" + top.string() + "\": " + ec.message() + ".";
        return false;
    }
    std::sort(matches.begin(), matches.end());
    return true;
}

bool HasLineBreak(const std::string& s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Copies the file open as from to a file opened unnamed in the output
// folder (O_TMPFILE), so that a compile killed half-way leaves nothing; where
// the file system has no unnamed files, or there is no /proc/self/fd to name
// one through (a chroot, a sandbox), to a hidden temporary file. The
// copy then gets a short hidden name and is renamed over finalPath. False,
// with error (empty for a stop request), on failure.
bool CopyOutput(
    int from, const std::string& outputDir, const std::string& finalPath, std::string& error)
{
    std::string tempName;
    int to = access("/proc/self/fd", X_OK) == 0
        ? open(outputDir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0755)
        : -1;
    if (to < 0) {
        tempName = outputDir + "/.iscc-XXXXXX";
        to = mkostemp(tempName.data(), O_CLOEXEC);
        if (to < 0) {
            error = "Could not write \"" + finalPath + "\": " + std::strerror(errno) + ".";
            return false;
        }
    }
    bool ok = true;
    int e = 0;
    std::string buffer(1 << 16, '\0');
    for (;;) {
        if (StopRequested()) {
            ok = false;
            break;
        }
        const ssize_t n = read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            e = errno;
            break;
        }
        if (!WriteAllToFd(to, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
            ok = false;
            e = errno;
            break;
        }
    }
    if (ok && (fchmod(to, 0755) != 0 || fsync(to) != 0)) {
        ok = false;
        e = errno;
    }
    if (ok && tempName.empty()) {
        // Give the unnamed file a name, one no other file has.
        const std::string self = "/proc/self/fd/" + std::to_string(to);
        for (int attempt = 0; attempt < 16 && tempName.empty(); ++attempt) {
            std::string name = outputDir + "/.iscc-XXXXXX";
            const int probe = mkostemp(name.data(), O_CLOEXEC);
            if (probe < 0) {
                e = errno;
                break;
            }
            close(probe);
            unlink(name.c_str());
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                tempName = name;
            else if ((e = errno) != EEXIST)
                break;
        }
        ok = !tempName.empty();
    }
    if (close(to) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && rename(tempName.c_str(), finalPath.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        if (!tempName.empty())
            unlink(tempName.c_str());
        error = StopRequested()
            ? std::string()
            : "Could not write \"" + finalPath + "\": " + std::strerror(e) + ".";
    }
    return ok;
}

// Gives the packed installer its name in the output folder: a rename where
// both lie on one file system, else a copy (CopyOutput). Either way the name
// only ever holds a whole installer.
bool PlaceOutput(const std::string& packed, const std::string& outputDir,
    const std::string& finalPath, std::string& error)
{
    if (chmod(packed.c_str(), 0755) != 0) {
        error = "Could not read \"" + packed + "\": " + std::strerror(errno) + ".";
        return false;
    }
    if (rename(packed.c_str(), finalPath.c_str()) == 0)
        return true;
    if (errno != EXDEV) {
        error = "Could not write \"" + finalPath + "\": " + std::strerror(errno) + ".";
        return false;
    }
    const int from = open(packed.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        error = "Could not read \"" + packed + "\": " + std::strerror(errno) + ".";
        return false;
    }
    const bool ok = CopyOutput(from, outputDir, finalPath, error);
    close(from);
    return ok;
}

// Removes the staging folder however the compile ends.
struct StagingFolder {
    std::string path;
    ~StagingFolder()
    {
        if (!path.empty()) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }
};

// Replaces the one occurrence of anchor in text at or after from; false when
// there is none or more than one. Returns where the replacement ends in pos.
bool ReplaceOnce(std::string& text, const std::string& anchor, const std::string& by,
    size_t from = 0, size_t* pos = nullptr)
{
    const size_t at = text.find(anchor);
    if (at == std::string::npos || at < from || text.find(anchor, at + 1) != std::string::npos)
        return false;
    text.replace(at, anchor.size(), by);
    if (pos)
        *pos = at + by.size();
    return true;
}

// text as a printf format, for a here-document of makeself's header
// template: it prints every byte of text as it is, and holds nothing that
// the here-document, the shell or printf reads (letters, digits, blanks and
// ".,_+:/-" as they are; every other byte as the octal escape "\\ooo",
// which the here-document makes "\ooo").
std::string PrintfLiteral(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')
            || (c != '\0' && std::strchr(" .,_+:/-", c) != nullptr)) {
            out += c;
        } else {
            out += "\\\\";
            out += static_cast<char>('0' + (b >> 6));
            out += static_cast<char>('0' + ((b >> 3) & 7));
            out += static_cast<char>('0' + (b & 7));
        }
    }
    return out;
}

} // namespace

NameFault PlainNameFault(std::string_view name)
{
    if (name.empty())
        return NameFault::Empty;
    if (name == "." || name == "..")
        return NameFault::Dots;
    for (const char c : name) {
        if (c == '/')
            return NameFault::Slash;
        if (c == '\\')
            return NameFault::Backslash;
    }
    return HasControl(name) ? NameFault::Control : NameFault::None;
}

std::string SaverProgramName(std::string_view installFolder)
{
    return "ss" + std::string(installFolder);
}

std::string SaverHelpName(std::string_view installFolder)
{
    return std::string(installFolder) + ".html";
}

std::size_t NameMax(const std::string& folder)
{
    const long max = pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

bool CleaningHeader(const std::string& stock, const std::string& label, std::string& header)
{
    // The template is a here-document: "\$" is a "$" of the header, "\\" a
    // "\". The signals that end the installer: those a shell ends on by
    // default and can catch, SIGPIPE aside (below).
    const std::string signals = "HUP INT QUIT TERM ALRM USR1 USR2";
    // First of all, an output that is closed is /dev/null: what is written
    // to it is lost, nothing else (a shell's write to a closed descriptor
    // spoils the subshells after it). SIGPIPE is ignored throughout, by
    // what the installer starts too: a pipe closed on the way (| head)
    // makes writes fail, quietly, and the setup goes on.
    const std::string outputs = "true 2>/dev/null 3>&1 || exec >/dev/null\n"
                                "true 3>&2 || exec 2>/dev/null\n"
                                "trap '' PIPE\n";
    // The path this installer was started as, for the words of the setup
    // program (a command that runs it again); it still holds once the
    // header has changed into its folder.
    const std::string setupFile = R"(case \$0 in
/*) SUNDRIFT_SETUP_FILE=\$0 ;;
*) SUNDRIFT_SETUP_FILE=\$USER_PWD/\${0#./} ;;
esac
export SUNDRIFT_SETUP_FILE
)";
    // Before install.sh runs, a signal ends the installer undone and an
    // error (makeself's own words before) says nothing was changed. Once it
    // runs, it answers the signals of its group itself, and its words and
    // status stand: the stock "Signal caught, cleaning up" and status 15
    // would contradict an install that ended done. Only a signal that ended
    // it as it started, before it could answer, is told here. Every ending
    // first holds the signals off (what it starts then ignores them too), so
    // that a second signal (Ctrl-C pressed twice) neither stops the removal
    // of the unpacking folder nor says anything again.
    //
    // A shell reports "Terminated" (or "Quit", ...) for a command it waits
    // for that a signal ended: while "hushed", its own error output is
    // /dev/null, kept as descriptor 9 for what it runs (a handler takes it
    // back first). The variable is set by the same command as the
    // descriptors (sh keeps an assignment before exec), and again for bash,
    // which does not. The unpacking runs in the background, waited for with
    // the wait's reports on /dev/null: a signal is answered at once by ending
    // it from its end, tar ($! from the moment it is started), so that what
    // feeds tar ends on the broken pipe, and waiting until all of it is
    // gone, so that nothing of it writes after the last words. (Started in
    // the background, it ignores SIGINT and SIGQUIT.)
    const std::string handlers = "MS_cleanup()\n{\n"
                                 "    if test x\"\\$running\" = xy; then\n"
                                 "        caught=y\n        return\n    fi\n"
                                 "    trap '' "
        + signals + R"(
    MS_unhush
    MS_unpack_end
    if test x"\$open" = xy; then
        echo >&2
    fi
    if test x"\$keep" = xn; then
        cd "\$TMPROOT"
        rm -rf -- "\$tmpdir"
        echo 'Setup failed: stopped by a signal; nothing was changed.' >&2
    else
        echo 'Setup failed: stopped by a signal.' >&2
    fi
    said=y
    eval \$finish; exit 1
}

MS_hush()
{
    if test x"\$hushed" != xy; then
        hushed=y exec 9>&2 2>/dev/null
        hushed=y
    fi
}

MS_unhush()
{
    if test x"\$hushed" = xy; then
        hushed= exec 2>&9 9>&-
        hushed=
    fi
}

MS_unpack_end()
{
    if test -n "\$unpacking" && test -n "\$!"; then
        kill -s TERM "\$!" 2>/dev/null
    fi
    unpacking=
    wait
}

MS_ended()
{
    ended=\$?
    trap '' )" + signals
        + R"(
    MS_unhush
    cd "\$TMPROOT"
    rm -rf -- "\$tmpdir"
    if test \$ended -ne 0 && test x"\$running\$said" = x; then
        echo 'Setup failed: nothing was changed.' >&2
    fi
}
running=
said=
caught=
open=
unpacking=
hushed=
)";
    // The folder is made, the archive checked and its offset found hushed;
    // the check's words go where they went.
    const std::string made = R"(    MS_hush
    ( exec 2>&9 9>&-; exec mkdir \$dashp "\$tmpdir" )
    made=\$?
    MS_unhush
    test \$made -eq 0 || {
)";
    const std::string verify = R"(MS_hush
location="\`pwd\`"
checked=0
if test x"\$SETUP_NOCHECK" != x1; then
    test x"\$quiet" = xy || open=y
    ( exec 2>&9 9>&-; MS_Check "\$0" )
    checked=\$?
fi
offset=\`head -n "\$skip" "\$0" | wc -c | tr -d " "\`
MS_unhush
test \$checked -eq 0 || exit \$checked
)";
    // makeself packs with gzip, without encryption. The unpacking's status
    // is tar's, whose own errors (a full disk) are shown; gzip ends on
    // SIGPIPE once tar is gone, the reading on the first write that fails.
    const std::string unpack = R"(    unpacking=y
    MS_dd_Progress "\$0" \$offset \$s | ( trap - PIPE; exec $GUNZIP_CMD ) | ( cd "\$tmpdir" && umask \$ORIG_UMASK && exec tar xpf - $UNTAR_EXTRA ) 1>/dev/null &
    wait \$! 2>/dev/null
    unpacked=\$?
    unpacking=
    if test \$unpacked -eq 0; then
)";
    // install.sh too runs in a subshell the header waits for hushed. Once
    // it has ended the signals are held off: its words are said.
    const std::string runScript = "\t\tMS_hush\n"
                                  "\t\t" R"sh(eval "(exec 2>&9 9>&-; exec \"\$script\" \$scriptargs \"\\\$@\")"; res=\$?)sh"
                                  "\n\t\tMS_unhush\n";
    const std::string ranAnchor = "MS_exec_cleanup\n\nif test x\"\\$keep\" = xn; then\n";
    const std::string ran = "trap '' " + signals
        + "\n"
          "if test \\$res -gt 128; then\n"
          "    if test x\"\\$caught\" = xy; then\n"
          "        echo 'Setup failed: stopped by a signal; nothing was changed.' >&2\n"
          "    else\n"
          "        echo 'Setup failed: stopped by a signal.' >&2\n"
          "    fi\n"
          "    res=1\n"
          "fi\n"
        + ranAnchor;
    // The help names this installer's own options before makeself's.
    const std::string help = R"(\${helpheader}This file sets up a screensaver for you alone (no root needed):
  sh \$0
      installs it (over an earlier or the same version)
  sh \$0 -- --downgrade
      installs it over a newer version too
  sh \$0 -- --uninstall
      removes what its install put in place
  sh \$0 --check
      checks this file, then says whether the screensaver can run here
The self-extractor's own options:

Makeself version $MS_VERSION
)";
    header = stock;
    size_t afterCheck = 0;
    // --check checks the archive without makeself's words (its lines on the
    // checksums it lacks, its progress), then goes on as an install would,
    // quietly and without checking the archive twice, to run
    // "install.sh --check" alone. The handlers are set before the unpacking
    // folder is made, and before the unpacking where makeself keeps its
    // folder (--target, --keep): the unpacking is ended there too.
    return ReplaceOnce(header, "ORIG_UMASK=\\`umask\\`\n", outputs + "ORIG_UMASK=\\`umask\\`\n")
        && ReplaceOnce(header, "USER_PWD=\"\\$PWD\"\nexport USER_PWD\n",
            "USER_PWD=\"\\$PWD\"\nexport USER_PWD\n" + setupFile)
        && ReplaceOnce(header, "    \\$print_cmd \\$print_cmd_arg \"\\$1\"\n",
            "    \\$print_cmd \\$print_cmd_arg \"\\$1\" 2>/dev/null\n")
        && ReplaceOnce(header, "        dd ibs=\\$offset skip=1 count=0 2>/dev/null\n",
            "        dd ibs=\\$offset skip=1 count=0 2>/dev/null || exit 1\n")
        && ReplaceOnce(header, "                dd bs=\\$bsize count=1 2>/dev/null\n",
            "                dd bs=\\$bsize count=1 2>/dev/null || exit 1\n")
        && ReplaceOnce(header, "            dd bs=\\$bytes count=1 2>/dev/null\n",
            "            dd bs=\\$bytes count=1 2>/dev/null || exit 1\n")
        && ReplaceOnce(header, "\\${helpheader}Makeself version $MS_VERSION\n", help)
        && ReplaceOnce(header, "\t\techo \" All good.\"\n", "\t\techo \" All good.\" 2>/dev/null\n")
        && ReplaceOnce(header,
            "MS_cleanup()\n{\n    echo 'Signal caught, cleaning up' >&2\n    MS_exec_cleanup\n"
            "    cd \"\\$TMPROOT\"\n    rm -rf \"\\$tmpdir\"\n    eval \\$finish; exit 15\n}\n",
            handlers)
        && ReplaceOnce(header, "\tMS_Check \"\\$0\" y\n\texit 0\n",
            "\tscriptargs=\"\\$scriptargs --check\"\n"
            "\tquiet=y\n"
            "\tnoprogress=y\n"
            "\tMS_Check \"\\$0\"\n"
            "\tSETUP_NOCHECK=1\n"
            "\tset --\n"
            "\tbreak\n",
            0, &afterCheck)
        && ReplaceOnce(header, "\ttmpdir=\"\\$TMPROOT/selfgz\\$\\$\\$RANDOM\"\n",
            "\ttmpdir=\"\\$TMPROOT/selfgz\\$\\$\\$RANDOM\"\n"
            "\ttrap MS_ended 0\n"
            "\ttrap MS_cleanup "
                + signals + "\n",
            afterCheck)
        && ReplaceOnce(header, "    mkdir \\$dashp \"\\$tmpdir\" || {\n", made)
        && ReplaceOnce(header,
            "location=\"\\`pwd\\`\"\nif test x\"\\$SETUP_NOCHECK\" != x1; then\n    MS_Check "
            "\"\\$0\"\nfi\noffset=\\`head -n \"\\$skip\" \"\\$0\" | wc -c | tr -d \" \"\\`\n",
            verify)
        && ReplaceOnce(header, "        MS_Printf \"Uncompressing \\$label\"\n",
            "        printf '" + PrintfLiteral("Uncompressing " + label + " setup")
                + "' 2>/dev/null\n")
        && ReplaceOnce(header, "if test x\"\\$keep\" = xn; then\n    trap MS_cleanup 1 2 3 15\nfi\n",
            "trap MS_cleanup " + signals + "\n")
        && ReplaceOnce(header, "    leftspace=\\`MS_diskspace \"\\$tmpdir\"\\`\n",
            "    MS_hush\n    leftspace=\\`MS_diskspace \"\\$tmpdir\"\\`\n    MS_unhush\n")
        && ReplaceOnce(header,
            "    if MS_dd_Progress \"\\$0\" \\$offset \\$s | MS_Decompress | ( cd \"\\$tmpdir\"; umask "
            "\\$ORIG_UMASK ; UnTAR xp ) 1>/dev/null; then\n",
            unpack)
        && ReplaceOnce(header, "    fi\n    offset=\\`expr \\$offset + \\$s\\`\ndone\n",
            "    fi\n    offset=\\$((offset + s))\ndone\n")
        && ReplaceOnce(header, "if test x\"\\$quiet\" = xn; then\n\techo\nfi\n\ncd \"\\$tmpdir\"\nres=0\n",
            "if test x\"\\$quiet\" = xn; then\n\techo 2>/dev/null\nfi\nopen=\n\ncd "
            "\"\\$tmpdir\"\nres=0\nrunning=y\n")
        && ReplaceOnce(header, "\t\t" R"(eval "\"\$script\" \$scriptargs \"\\\$@\""; res=\$?)" "\n",
            runScript)
        && ReplaceOnce(header, ranAnchor, ran);
}

bool ExpandArgumentFiles(
    const std::vector<std::string>& args, std::vector<std::string>& expanded, std::string& error)
{
    expanded.clear();
    for (const std::string& a : args) {
        if (a.size() < 2 || a[0] != '@') {
            expanded.push_back(a);
            continue;
        }
        const std::string path = a.substr(1);
        std::string text;
        // One byte more than allowed tells a file at the bound from a larger one.
        if (!ReadFileBytes(path, text, kMaxArgumentFileBytes + 1)) {
            error = "Cannot read argument file \"" + path + "\".";
            return false;
        }
        if (text.size() > kMaxArgumentFileBytes) {
            error = "Argument file \"" + path + "\" is too large (more than "
                + std::to_string(kMaxArgumentFileBytes >> 20) + " MiB).";
            return false;
        }
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            if (line[0] == '@') {
                error = "Argument file \"" + path + "\" names another argument file.";
                return false;
            }
            expanded.push_back(std::move(line));
        }
    }
    return true;
}

bool ParseCompilerArguments(
    const std::vector<std::string>& args, CompilerOptions& options, std::string& error)
{
    for (const std::string& a : args) {
        if (a.size() >= 2 && (a[0] == '/' || a[0] == '-') && (a[1] == 'd' || a[1] == 'D')) {
            const std::string body = a.substr(2);
            const size_t eq = body.find('=');
            const std::string name = body.substr(0, eq);
            const std::string value = eq == std::string::npos ? std::string() : body.substr(eq + 1);
            if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                })) {
                error = "Invalid define \"" + a + "\".";
                return false;
            }
            if (HasLineBreak(value)) {
                error = "The value of define " + name + " holds a line break.";
                return false;
            }
            options.defines[name] = value;
        } else if (a.size() == 2 && (a[0] == '/' || a[0] == '-') && (a[1] == 'q' || a[1] == 'Q')) {
            options.quiet = true;
        } else if (!a.empty() && a[0] == '/' && a.find('/', 1) == std::string::npos
            && a.size() <= 3) {
            error = "Unknown switch \"" + a + "\".";
            return false;
        } else if (!a.empty() && a[0] == '-') {
            error = "Unknown switch \"" + a + "\".";
            return false;
        } else {
            if (!options.scriptPath.empty()) {
                error = "More than one script file given.";
                return false;
            }
            options.scriptPath = a;
        }
    }
    if (options.scriptPath.empty()) {
        error = "No script file given.";
        return false;
    }
    return true;
}

std::string DesktopEntryId(const std::string& installFolder)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string id = "sundrift-";
    for (char c : installFolder) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')
            || c == '-') {
            id += c;
        } else {
            id += '_';
            id += kHex[b >> 4];
            id += kHex[b & 15];
        }
    }
    if (id.size() <= kMaxDesktopIdBytes)
        return id;
    // FNV-1a over the whole name tells long names with one front apart.
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : installFolder) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    std::string tail = "-";
    for (int shift = 60; shift >= 0; shift -= 4)
        tail += kHex[(hash >> shift) & 15];
    size_t cut = kMaxDesktopIdBytes - tail.size();
    // Never inside an "_XX".
    if (id[cut - 1] == '_')
        cut -= 1;
    else if (id[cut - 2] == '_')
        cut -= 2;
    return id.substr(0, cut) + tail;
}

std::string DesktopValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

void Compiler::RequestStop(int sig) noexcept
{
    gStopSignal.store(sig, std::memory_order_relaxed);
}

int Compiler::StopSignal() noexcept
{
    return gStopSignal.load(std::memory_order_relaxed);
}

Compiler::Compiler(Output output)
    : output_(std::move(output))
{
}

void Compiler::Say(const std::string& line)
{
    if (!quiet_ && output_)
        output_(line);
}

int Compiler::Fail(const std::string& line)
{
    if (output_) {
        output_(line);
        output_("Compile aborted.");
    }
    return 2;
}

int Compiler::Stopped()
{
    const char* name = sigabbrev_np(StopSignal());
    Fail("Error: Stopped by "
        + (name ? "SIG" + std::string(name) : "signal " + std::to_string(StopSignal())) + ".");
    return 3;
}

int Compiler::RunPacker(const std::vector<std::string>& argv, const std::string& folder,
    const std::string& tmpDir, std::string& error)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    sd::platform::ChildProcess child;
    sd::platform::ChildStart start;
    start.argv = argv;
    start.environment = EnvironmentWithTmpDir(tmpDir);
    start.folder = folder;
    start.stdOut = start.stdErr = fds[1];
    const int rc = child.Start(start);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        error = std::strerror(rc);
        return -1;
    }
    OutputLineSplitter lines;
    const auto say = [this](const std::string& line) { Say(line); };
    std::string buffer(1 << 16, '\0');
    // Until the output ends; a signal ends the poll early.
    while (!StopRequested()) {
        pollfd p { fds[0], POLLIN, 0 };
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t n = read(fds[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        lines.Feed(buffer.data(), static_cast<size_t>(n), say);
    }
    lines.Flush(say);
    close(fds[0]);
    while (!StopRequested() && !child.WaitForExit(std::chrono::milliseconds(100))) { }
    if (StopRequested()) {
        // Its whole group: tar and the compressor write into the staging
        // folder too.
        child.SignalGroup(SIGKILL);
        child.Reap(true);
        if (!AwaitGroupGone(child.Pid()))
            Say("Warning: Some of makeself's processes did not end.");
        return -2;
    }
    const std::optional<sd::platform::ChildExit> end = child.Reap(true);
    if (!end)
        return 1;
    return end->bySignal ? 128 + end->code : end->code;
}

// What the steps of one compile share, filled in step by step.
struct Compiler::Build {
    Script script;
    // [Setup]
    std::string dirName; // the install folder's name (the ID name)
    std::string outputDir;
    std::string outputName; // "<OutputBaseFilename>.run"
    // [Files]: each file with its path below {app}, every such path, and
    // the display program's installed name.
    struct Packed {
        std::string source;
        std::string relative;
    };
    std::vector<Packed> packed;
    std::set<std::string> destinations;
    std::string program;
    // Staging: the folder and the lists the installer reads.
    StagingFolder staging;
    std::string manifest; // one packed file a line
    std::string folderText; // the folders below {app}, deepest first

    // makeself's own temporary files.
    fs::path PackerTemp() const { return fs::path(staging.path) / "tmp"; }

    // A [Setup] value; empty when the script has none.
    std::string Setup(const char* key) const
    {
        const auto it = script.setup.find(key);
        return it == script.setup.end() ? std::string() : it->second;
    }
};

int Compiler::ReadScript(const CompilerOptions& options, Build& build)
{
    ScriptReader reader = [this](const std::string& path, std::string& text, std::string& why) {
        if (!ReadScriptFile(path, text, why))
            return false;
        if (!path.empty() && path.rfind(".inc") == path.size() - 4) {
            const size_t slash = path.rfind('/');
            Say("Reading file (" + (slash == std::string::npos ? path : path.substr(slash + 1))
                + ")");
        }
        return true;
    };
    Say("Preprocessing");
    Preprocessor pre(options.defines, reader);
    std::vector<SourceLine> lines;
    if (!pre.Run(options.scriptPath, lines))
        return Fail(pre.Error());

    std::string error;
    if (!ParseScript(lines, build.script, error))
        return Fail(error);
    for (const std::string& w : build.script.warnings)
        Say(w);
    if (build.script.setupLine)
        Say("Parsing [Setup] section, line " + std::to_string(build.script.setupLine));
    return 0;
}

int Compiler::CheckSetup(const CompilerOptions& options, Build& build)
{
    for (const char* key :
        { "AppName", "AppVersion", "DefaultDirName", "OutputDir", "OutputBaseFilename" }) {
        if (build.Setup(key).empty())
            return Fail("Error: [Setup] section directive \"" + std::string(key)
                + "\" is missing or empty.");
    }
    static const std::set<std::string> kKnownSetup = { "AppName", "AppVersion", "AppPublisher",
        "AppId", "AppPublisherURL", "DefaultDirName", "OutputDir", "OutputBaseFilename" };
    for (const auto& [key, value] : build.script.setup) {
        if (!kKnownSetup.count(key))
            Say("Warning: [Setup] directive \"" + key + "\" is not supported and is ignored.");
    }
    build.dirName = build.Setup("DefaultDirName");
    const std::string& dirName = build.dirName;
    if (PlainNameFault(dirName) != NameFault::None)
        return Fail("Error: DefaultDirName \"" + dirName + "\" must be one folder name.");
    // The installs keep their shared records in a folder of that name.
    if (dirName == kRecordsFolder)
        return Fail("Error: DefaultDirName \".setup\" is reserved for the installer's records.");
    const std::string baseName = build.Setup("OutputBaseFilename");
    if (PlainNameFault(baseName) != NameFault::None)
        return Fail("Error: OutputBaseFilename \"" + baseName + "\" must be one file name.");
    build.outputDir = build.Setup("OutputDir");
    std::string& outputDir = build.outputDir;
    if (outputDir.front() != '/')
        outputDir = FolderOf(options.scriptPath) + outputDir;
    if (!CreateDirectories(outputDir) || access(outputDir.c_str(), W_OK | X_OK) != 0)
        return Fail("Error: Output folder \"" + outputDir + "\" cannot be written.");
    // Both names are made of project texts (the ID name, the version): what
    // a file system takes decides how long they may be.
    build.outputName = baseName + std::string(kInstallerExtension);
    const std::string& outputName = build.outputName;
    if (outputName.size() > NameMax(outputDir))
        return Fail("Error: The setup program's file name \"" + outputName + "\" has "
            + std::to_string(outputName.size()) + " bytes, more than the "
            + std::to_string(NameMax(outputDir)) + " bytes a file name in \"" + outputDir
            + "\" may have: shorten OutputBaseFilename.");
    if (dirName.size() > NAME_MAX)
        return Fail("Error: DefaultDirName \"" + dirName + "\" has "
            + std::to_string(dirName.size()) + " bytes, more than the " + std::to_string(NAME_MAX)
            + " bytes a folder name may have.");
    return 0;
}

int Compiler::CollectFiles(Build& build)
{
    if (build.script.filesLine)
        Say("Parsing [Files] section, line " + std::to_string(build.script.filesLine));
    for (const FileEntry& listed : build.script.files) {
        if (const int code = CollectEntry(listed, build))
            return code;
    }
    if (build.packed.empty())
        return Fail("Error: The [Files] section names no file.");
    if (build.program.empty())
        return Fail("Error: The [Files] section installs no display program (an entry with "
                    "Flags: saverprogram).");
    return 0;
}

int Compiler::CollectEntry(const FileEntry& listed, Build& build)
{
    FileEntry e = listed;
    bool recurse = false, skipMissing = false;
    std::string ownName;
    for (const std::string& flag : e.flags) {
        if (strcasecmp(flag.c_str(), "recursesubdirs") == 0)
            recurse = true;
        else if (strcasecmp(flag.c_str(), "skipifsourcedoesntexist") == 0)
            skipMissing = true;
        else if (strcasecmp(flag.c_str(), "saverprogram") == 0)
            ownName = build.program = SaverProgramName(build.dirName);
        else if (strcasecmp(flag.c_str(), "saverhelp") == 0)
            ownName = SaverHelpName(build.dirName);
        else if (flag != "ignoreversion")
            Say("Warning: Flag \"" + flag + "\" is not supported and is ignored.");
    }
    if (!ownName.empty()) {
        // Named by the install folder: one file in it, never a pattern.
        if (recurse || !e.destName.empty() || strcasecmp(e.destDir.c_str(), "{app}") != 0)
            return Fail(ErrorAt(e.file, e.line,
                "The flags saverprogram and saverhelp take one file for {app}, without "
                "DestName or recursesubdirs."));
        if (ownName.size() > NAME_MAX)
            return Fail("Error: The installed file name \"" + ownName + "\" has "
                + std::to_string(ownName.size()) + " bytes, more than the "
                + std::to_string(NAME_MAX) + " bytes a file name may have: shorten "
                + "DefaultDirName.");
        e.destName = ownName;
    }
    std::vector<std::pair<std::string, FileEntry>> found;
    if (const int code = FindSources(e, recurse, skipMissing, found))
        return code;
    for (const auto& [path, one] : found) {
        std::string relative, error;
        if (!AppRelativeDestination(one, relative, error))
            return Fail(ErrorAt(e.file, e.line, error));
        if (!build.destinations.insert(relative).second)
            return Fail(ErrorAt(e.file, e.line,
                "Duplicate destination \"{app}/" + relative + "\" (from \"" + path + "\")."));
        build.packed.push_back({ path, relative });
    }
    return 0;
}

int Compiler::FindSources(const FileEntry& e, bool recurse, bool skipMissing,
    std::vector<std::pair<std::string, FileEntry>>& found)
{
    std::string source = e.source;
    if (source.front() != '/')
        source = FolderOf(e.file) + source;
    const std::string pattern = source.substr(FolderOf(source).size());
    // A file of that very name is that file: pictures keep their names,
    // "*" and "[" among them.
    struct stat literal { };
    const bool wildcard = recurse
        || (pattern.find_first_of("*?[") != std::string::npos
            && lstat(source.c_str(), &literal) != 0);
    if (!wildcard) {
        struct stat st { };
        if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
            || access(source.c_str(), R_OK) != 0) {
            if (skipMissing && errno == ENOENT)
                return 0;
            return Fail(ErrorAt(e.file, e.line, "Source file \"" + source + "\" does not exist."));
        }
        found.emplace_back(source, e);
        return 0;
    }
    if (!e.destName.empty())
        return Fail(ErrorAt(
            e.file, e.line, "DestName cannot be used with a wildcard Source or recursesubdirs."));
    std::vector<std::pair<std::string, std::string>> matches;
    std::string error;
    if (!MatchSources(FolderOf(source), pattern, recurse, matches, error))
        return Fail(ErrorAt(e.file, e.line, error));
    if (matches.empty() && !skipMissing)
        return Fail(ErrorAt(e.file, e.line, "No files found matching \"" + source + "\"."));
    for (const auto& [path, sub] : matches) {
        FileEntry one = e;
        const size_t slash = sub.rfind('/');
        if (slash != std::string::npos)
            one.destDir += "/" + sub.substr(0, slash);
        one.destName = sub.substr(slash + 1);
        found.emplace_back(path, std::move(one));
    }
    return 0;
}

// payload/app holds links to the sources; the manifest and the folder list
// name what the installer puts in place.
int Compiler::Stage(Build& build)
{
    if (StopRequested())
        return Stopped();
    {
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        std::string tmpl = (temp / "iscc-XXXXXX").string();
        if (ec || !mkdtemp(tmpl.data()))
            return Fail("Error: Could not create a staging folder in \"" + temp.string() + "\".");
        build.staging.path = tmpl;
    }
    const fs::path payload = fs::path(build.staging.path) / "payload";
    const fs::path app = payload / "app";
    for (const fs::path& folder : { app, payload / "setup-info", build.PackerTemp() }) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return Fail("Error: Could not create the staging folder: " + ec.message());
    }

    std::set<std::string> folders;
    for (const Build::Packed& p : build.packed) {
        if (StopRequested())
            return Stopped();
        Say("   Compressing: " + p.source);
        std::error_code ec;
        const fs::path target = app / p.relative;
        fs::create_directories(target.parent_path(), ec);
        fs::create_symlink(fs::absolute(p.source), target, ec);
        if (ec)
            return Fail("Error: Could not stage \"" + p.source + "\": " + ec.message());
        build.manifest += p.relative + "\n";
        for (size_t slash = p.relative.find('/'); slash != std::string::npos;
             slash = p.relative.find('/', slash + 1))
            folders.insert(p.relative.substr(0, slash));
    }
    // Deepest folders first, so the uninstaller can remove them in order.
    std::vector<std::string> folderList(folders.begin(), folders.end());
    std::sort(folderList.begin(), folderList.end(), [](const std::string& a, const std::string& b) {
        const auto da = std::count(a.begin(), a.end(), '/'),
                   db = std::count(b.begin(), b.end(), '/');
        return da != db ? da > db : a > b;
    });
    for (const std::string& f : folderList)
        build.folderText += f + "\n";
    return 0;
}

// The project's texts as data files in payload/setup-info, and the setup
// scripts beside them.
int Compiler::WriteRecords(const CompilerOptions& options, Build& build)
{
    const fs::path payload = fs::path(build.staging.path) / "payload";
    const fs::path info = payload / "setup-info";
    auto message = [&](const char* key) {
        const auto it = build.script.messages.find(key);
        return it == build.script.messages.end() ? std::string() : ExpandMessage(it->second);
    };
    const std::string name = build.Setup("AppName"), version = build.Setup("AppVersion");
    std::string desktopFields = "Name=" + DesktopValue(name) + "\n";
    desktopFields
        += "Comment=" + DesktopValue(name + " screensaver, version " + version) + "\n";
    const struct {
        const char* name;
        std::string text;
    } infoFiles[] = {
        { "name", name },
        { "version", version },
        { "publisher", build.Setup("AppPublisher") },
        { "url", build.Setup("AppPublisherURL") },
        { "dirname", build.dirName },
        { "program", build.program },
        { "desktop-id", DesktopEntryId(build.dirName) },
        { "desktop-fields", desktopFields },
        { "intro", message("WelcomeLabel2") },
        { "finish", message("FinishedLabel") },
        { "manifest", build.manifest },
        { "folders", build.folderText },
    };
    std::string error;
    for (const auto& f : infoFiles) {
        if (!WriteFileAtomic((info / f.name).string(), f.text, &error))
            return Fail("Error: " + error);
    }
    for (const char* scriptName : kSetupScripts) {
        const std::string from = options.setupScriptsFolder + "/" + scriptName;
        std::string bytes, why;
        if (!ReadScriptFile(from, bytes, why))
            return Fail("Error: Could not read setup script \"" + from + "\": " + why + ".");
        if (!ReplaceFileWith((payload / scriptName).string(),
                [&](int fd) {
                    return write(fd, bytes.data(), bytes.size())
                        == static_cast<ssize_t>(bytes.size());
                },
                0755, &error))
            return Fail("Error: " + error);
    }
    return 0;
}

// makeself pastes its whole command line into the installer's header
// script, so it runs in the staging folder on fixed names only; the result
// is moved to its own name afterwards. The GNU tar format has no limit on
// name lengths (makeself's default, ustar, stops at 100 bytes). install.sh
// is run through sh: a $TMPDIR mounted noexec lets no file of the unpacked
// installer run as a program.
int Compiler::Pack(const CompilerOptions& options, Build& build)
{
    const std::string finalPath = build.outputDir + "/" + build.outputName;
    Say("Creating setup program: " + finalPath);
    if (StopRequested())
        return Stopped();
    std::vector<std::string> argv = { options.makeself, "--nox11", "--follow", "--tar-quietly",
        "--tar-format", "gnu", "--complevel", "6", "--nomd5", "payload", kPackedName, kSetupLabel,
        "sh", "./install.sh" };
    const std::string& staging = build.staging.path;
    std::string stockHeader, header, error;
    if (ReadFileBytes(options.makeselfHeader, stockHeader, 1 << 20)
        && CleaningHeader(stockHeader, build.Setup("AppName"), header)) {
        if (!WriteFileAtomic(staging + "/header.sh", header, &error))
            return Fail("Error: " + error);
        argv.insert(argv.begin() + 1, { "--header", "./header.sh" });
    } else {
        Say("Warning: makeself's header \"" + options.makeselfHeader
            + "\" is not the one expected: an installer stopped while it unpacks may leave its "
              "folder in $TMPDIR.");
    }
    const int code = RunPacker(argv, staging, build.PackerTemp().string(), error);
    if (code == -2)
        return Stopped();
    if (code == -1)
        return Fail("Error: Could not start \"" + options.makeself + "\": " + error);
    if (code != 0)
        return Fail("Error: \"" + options.makeself + "\" failed with exit code "
            + std::to_string(code) + ".");
    if (!PlaceOutput(staging + "/" + kPackedName, build.outputDir, finalPath, error))
        return StopRequested() ? Stopped() : Fail("Error: " + error);
    outputPath_ = finalPath;
    return 0;
}

int Compiler::Compile(const CompilerOptions& options)
{
    const auto started = std::chrono::steady_clock::now();
    quiet_ = options.quiet;
    outputPath_.clear();
    Say("Sundrift installer compiler");
    Say("Compiler engine version: 1.0");
    Say("");

    Build build;
    if (int code = ReadScript(options, build))
        return code;
    if (int code = CheckSetup(options, build))
        return code;
    if (int code = CollectFiles(build))
        return code;
    if (int code = Stage(build))
        return code;
    if (int code = WriteRecords(options, build))
        return code;
    if (int code = Pack(options, build))
        return code;

    const double secs
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%d.%03d", static_cast<int>(secs),
        static_cast<int>((secs - static_cast<int>(secs)) * 1000));
    Say("");
    Say(std::string("Successful compile (") + elapsed
        + " sec). Resulting Setup program filename is:");
    Say(outputPath_);
    return 0;
}

} // namespace sd::iscc
