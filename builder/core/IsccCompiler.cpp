#include "builder/core/IsccCompiler.h"

#include "common/core/CommandLineArgs.h"
#include "common/core/FileUtils.h"
#include "common/core/VekAppRunner.h"
#include "platform/core/SafeFile.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sd::iscc {

namespace {

std::atomic<pid_t> gHelperGroup { 0 };
char gPartialOutput[4096] = { 0 };

constexpr size_t kMaxScriptBytes = 64 * 1024 * 1024;

bool HasLineBreak(const std::string& s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

bool HasControl(const std::string& s)
{
    return std::any_of(s.begin(), s.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// One plain name: not empty, no separator, not "." or "..", no control.
bool IsPlainName(const std::string& s)
{
    return !s.empty() && s != "." && s != ".." && s.find_first_of("/\\") == std::string::npos
        && !HasControl(s);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Runs makeself; its lines go to the compiler's output.
class HelperRun : public VekAppRunner {
public:
    explicit HelperRun(Compiler::Output& out)
        : out_(out)
    {
    }

protected:
    void DoProcessLine(const std::string& line) override
    {
        if (out_)
            out_(line);
    }

private:
    Compiler::Output& out_;
};

// Copies the packed installer to finalPath through a hidden partial file in
// the output folder (named in gPartialOutput while it exists), so the
// output name only ever holds a whole installer.
bool PlaceOutput(const std::string& packed, const std::string& outputDir,
    const std::string& baseName, const std::string& finalPath, std::string& error)
{
    std::string partial = outputDir + "/." + baseName + ".run.XXXXXX";
    if (partial.size() >= sizeof(gPartialOutput)) {
        error = "Output path \"" + finalPath + "\" is too long.";
        return false;
    }
    const int from = open(packed.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        error = "Could not read \"" + packed + "\": " + std::strerror(errno) + ".";
        return false;
    }
    const int to = mkstemp(partial.data());
    if (to < 0) {
        error = "Output folder \"" + outputDir + "\" cannot be written: " + std::strerror(errno)
            + ".";
        close(from);
        return false;
    }
    std::memcpy(gPartialOutput, partial.c_str(), partial.size() + 1);
    bool ok = true;
    std::string buffer(1 << 16, '\0');
    for (;;) {
        const ssize_t n = read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAllToFd(to, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
            ok = false;
            break;
        }
    }
    int e = errno;
    close(from);
    ok = ok && fchmod(to, 0755) == 0;
    if (close(to) != 0 && ok) {
        e = errno;
        ok = false;
    }
    if (ok && rename(partial.c_str(), finalPath.c_str()) != 0) {
        e = errno;
        ok = false;
    }
    if (!ok) {
        unlink(partial.c_str());
        error = "Could not write \"" + finalPath + "\": " + std::strerror(e) + ".";
    }
    gPartialOutput[0] = 0;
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

} // namespace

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
    return id;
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

pid_t Compiler::HelperGroup()
{
    return gHelperGroup.load();
}

const char* Compiler::PartialOutput()
{
    return gPartialOutput;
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

int Compiler::Compile(const CompilerOptions& options)
{
    const auto started = std::chrono::steady_clock::now();
    quiet_ = options.quiet;
    outputPath_.clear();
    Say("Sundrift installer compiler");
    Say("Compiler engine version: 1.0");
    Say("");

    // ---- read and preprocess ----
    ScriptReader reader = [this](const std::string& path, std::string& text) {
        if (!ReadFileBytes(path, text, kMaxScriptBytes))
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

    Script script;
    std::string error;
    if (!ParseScript(lines, script, error))
        return Fail(error);
    for (const std::string& w : script.warnings)
        Say(w);
    if (script.setupLine)
        Say("Parsing [Setup] section, line " + std::to_string(script.setupLine));

    // ---- [Setup] ----
    auto setup = [&](const char* key) {
        const auto it = script.setup.find(key);
        return it == script.setup.end() ? std::string() : it->second;
    };
    for (const char* key :
        { "AppName", "AppVersion", "DefaultDirName", "OutputDir", "OutputBaseFilename" }) {
        if (setup(key).empty())
            return Fail("Error: [Setup] section directive \"" + std::string(key)
                + "\" is missing or empty.");
    }
    static const std::set<std::string> kKnownSetup = { "AppName", "AppVersion", "AppPublisher",
        "AppId", "AppPublisherURL", "DefaultDirName", "OutputDir", "OutputBaseFilename" };
    for (const auto& [key, value] : script.setup) {
        if (!kKnownSetup.count(key))
            Say("Warning: [Setup] directive \"" + key + "\" is not supported and is ignored.");
    }
    const std::string dirName = setup("DefaultDirName");
    if (!IsPlainName(dirName))
        return Fail("Error: DefaultDirName \"" + dirName + "\" must be one folder name.");
    const std::string baseName = setup("OutputBaseFilename");
    if (!IsPlainName(baseName))
        return Fail("Error: OutputBaseFilename \"" + baseName + "\" must be one file name.");
    std::string outputDir = setup("OutputDir");
    if (outputDir.front() != '/')
        outputDir = FolderOf(options.scriptPath) + outputDir;
    if (!CreateDirectories(outputDir) || access(outputDir.c_str(), W_OK | X_OK) != 0)
        return Fail("Error: Output folder \"" + outputDir + "\" cannot be written.");

    // ---- [Files] ----
    if (script.filesLine)
        Say("Parsing [Files] section, line " + std::to_string(script.filesLine));
    struct Packed {
        std::string source;
        std::string relative;
    };
    std::vector<Packed> packed;
    std::set<std::string> destinations;
    for (const FileEntry& e : script.files) {
        for (const std::string& flag : e.flags) {
            if (flag != "ignoreversion")
                Say("Warning: Flag \"" + flag + "\" is not supported and is ignored.");
        }
        std::string relative;
        if (!AppRelativeDestination(e, relative, error))
            return Fail(ErrorAt(e.file, e.line, error));
        std::string source = e.source;
        if (source.front() != '/')
            source = FolderOf(e.file) + source;
        struct stat st { };
        if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
            || access(source.c_str(), R_OK) != 0)
            return Fail(ErrorAt(e.file, e.line, "Source file \"" + source + "\" does not exist."));
        if (!destinations.insert(relative).second)
            return Fail(ErrorAt(e.file, e.line,
                "Duplicate destination \"{app}/" + relative + "\" (from \"" + source + "\")."));
        packed.push_back({ source, relative });
    }
    if (packed.empty())
        return Fail("Error: The [Files] section names no file.");

    // ---- stage: payload/app holds links to the sources ----
    StagingFolder staging;
    {
        std::string tmpl = (fs::temp_directory_path() / "iscc-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return Fail("Error: Could not create a staging folder in \""
                + fs::temp_directory_path().string() + "\".");
        staging.path = tmpl;
    }
    const fs::path payload = fs::path(staging.path) / "payload";
    const fs::path app = payload / "app";
    const fs::path info = payload / "setup-info";
    std::error_code ec;
    fs::create_directories(app, ec);
    fs::create_directories(info, ec);
    if (ec)
        return Fail("Error: Could not create the staging folder: " + ec.message());

    std::string manifest;
    std::set<std::string> folders;
    for (const Packed& p : packed) {
        Say("   Compressing: " + p.source);
        const fs::path target = app / p.relative;
        fs::create_directories(target.parent_path(), ec);
        fs::create_symlink(fs::absolute(p.source), target, ec);
        if (ec)
            return Fail("Error: Could not stage \"" + p.source + "\": " + ec.message());
        manifest += p.relative + "\n";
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
    std::string folderText;
    for (const std::string& f : folderList)
        folderText += f + "\n";

    auto message = [&](const char* key) {
        const auto it = script.messages.find(key);
        return it == script.messages.end() ? std::string() : ExpandMessage(it->second);
    };
    std::string desktopFields = "Name=" + DesktopValue(setup("AppName")) + "\n";
    desktopFields += "Comment="
        + DesktopValue(setup("AppName") + " screensaver, version " + setup("AppVersion")) + "\n";
    const struct {
        const char* name;
        std::string text;
    } infoFiles[] = {
        { "name", setup("AppName") },
        { "version", setup("AppVersion") },
        { "publisher", setup("AppPublisher") },
        { "url", setup("AppPublisherURL") },
        { "dirname", dirName },
        { "desktop-id", DesktopEntryId(dirName) },
        { "desktop-fields", desktopFields },
        { "intro", message("WelcomeLabel2") },
        { "finish", message("FinishedLabel") },
        { "manifest", manifest },
        { "folders", folderText },
    };
    for (const auto& f : infoFiles) {
        if (!WriteFileAtomic((info / f.name).string(), f.text, &error))
            return Fail("Error: " + error);
    }
    for (const char* scriptName : kSetupScripts) {
        const std::string from = options.setupScriptsFolder + "/" + scriptName;
        std::string bytes;
        if (!ReadFileBytes(from, bytes, kMaxScriptBytes))
            return Fail("Error: Setup script \"" + from + "\" does not exist.");
        if (!ReplaceFileWith((payload / scriptName).string(),
                [&](int fd) {
                    return write(fd, bytes.data(), bytes.size())
                        == static_cast<ssize_t>(bytes.size());
                },
                0755, &error))
            return Fail("Error: " + error);
    }

    // ---- pack ----
    // makeself pastes its whole command line into the installer's header
    // script, so it runs in the staging folder on fixed names only; the
    // result is copied to its own name afterwards.
    const std::string finalPath = outputDir + "/" + baseName + ".run";
    Say("Creating setup program: " + finalPath);

    Output out = [this](const std::string& line) { Say(line); };
    HelperRun helper(out);
    helper.SetCurrentFolder(staging.path);
    const std::vector<std::string> argv = { "--nox11", "--follow", "--tar-quietly", "--complevel",
        "6", "--nomd5", "payload", kPackedName, kSetupLabel, "./install.sh" };
    std::string line = QuoteArgument(options.makeself);
    for (const std::string& a : argv)
        line += " " + QuoteArgument(a);
    bool ok = helper.Start(line);
    if (ok) {
        gHelperGroup = helper.ChildPid(); // its own session: the group id is its pid
        helper.RunPollLoop();
        helper.Stop(true, -1);
        gHelperGroup = 0;
    }
    const std::int32_t code = helper.ExitCode();
    if (!ok)
        return Fail("Error: Could not start \"" + options.makeself + "\": " + helper.ErrorText());
    if (code != 0)
        return Fail("Error: \"" + options.makeself + "\" failed with exit code "
            + std::to_string(code) + ".");
    if (!PlaceOutput(staging.path + "/" + kPackedName, outputDir, baseName, finalPath, error))
        return Fail("Error: " + error);
    outputPath_ = finalPath;

    const double secs
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%d.%03d", static_cast<int>(secs),
        static_cast<int>((secs - static_cast<int>(secs)) * 1000));
    Say("");
    Say(std::string("Successful compile (") + elapsed
        + " sec). Resulting Setup program filename is:");
    Say(finalPath);
    return 0;
}

} // namespace sd::iscc
