#pragma once
// Test doubles of the platform services. Each is installed for a scope with
// sd::platform::ScopedOverride; FakeMachine installs all of them at once.

#include "platform/core/Services.h"

#include <map>
#include <string>
#include <vector>

namespace sd::test {

class FakeProgramInfo : public platform::ProgramInfo {
public:
    std::string path;
    std::string ProgramFilePath() const override { return path; }
};

class FakeEnvironment : public platform::Environment {
public:
    std::map<std::string, std::string> vars;
    std::optional<std::string> Get(std::string_view name) const override;
};

class FakeSpecialFolders : public platform::SpecialFolders {
public:
    std::map<int, std::string> folders;
    std::string Path(int csidl) const override;
};

class FakeOsInfo : public platform::OsInfo {
public:
    bool vistaOrLater = true;
    bool IsVistaOrLater() const override { return vistaOrLater; }
};

class FakeRegistry : public platform::Registry {
public:
    // key path + "|" + value name -> value
    std::map<std::string, std::string> values;
    std::optional<std::string> ReadString(std::string_view keyPath,
                                          std::string_view valueName) const override;
};

class FakeClock : public platform::Clock {
public:
    std::int64_t now = 1700000000; // 2023-11-14 22:13:20 UTC
    std::uint32_t ticks = 0;
    std::int64_t UnixTime() const override { return now; }
    // Local time is UTC in tests.
    std::tm LocalTime(std::int64_t unixTime) const override;
    std::uint32_t TickCount() const override { return ticks; }
};

class RecordingMessageBoxes : public platform::MessageBoxes {
public:
    std::vector<platform::MessageRequest> shown;
    // Answers given in order; the request's default button once they run out.
    std::vector<platform::MsgResult> answers;
    platform::MsgResult Show(const platform::MessageRequest& request) override;
};

// Every service replaced by a fake for the lifetime of the object.
class FakeMachine {
public:
    FakeProgramInfo program;
    FakeEnvironment environment;
    FakeSpecialFolders folders;
    FakeOsInfo os;
    FakeRegistry registry;
    FakeClock clock;
    RecordingMessageBoxes messages;

private:
    platform::ScopedOverride<platform::ProgramInfo> o1_{program};
    platform::ScopedOverride<platform::Environment> o2_{environment};
    platform::ScopedOverride<platform::SpecialFolders> o3_{folders};
    platform::ScopedOverride<platform::OsInfo> o4_{os};
    platform::ScopedOverride<platform::Registry> o5_{registry};
    platform::ScopedOverride<platform::Clock> o6_{clock};
    platform::ScopedOverride<platform::MessageBoxes> o7_{messages};
};

} // namespace sd::test
