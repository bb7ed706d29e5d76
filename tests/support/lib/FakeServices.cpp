/*
 * Implements the lookups of the fake platform services over the plain maps and lists that tests
 * fill in.
 */
#include "FakeServices.h"

namespace sd::test {

// An exact name match wins. Otherwise the first key in map order that equals the name, ignoring
// ASCII case, is used.
std::optional<std::string> FakeEnvironment::Get(std::string_view name) const
{
    auto it = vars.find(std::string(name));
    if (it != vars.end())
        return it->second;
    auto lower = [](std::string_view t) {
        std::string out(t);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return out;
    };
    for (const auto& [key, value] : vars)
        if (lower(key) == lower(name))
            return value;
    return std::nullopt;
}

std::string FakeSpecialFolders::Path(int csidl) const
{
    auto it = folders.find(csidl);
    return it == folders.end() ? std::string() : it->second;
}

std::optional<std::string> FakeRegistry::ReadString(std::string_view keyPath,
                                                    std::string_view valueName) const
{
    auto it = values.find(std::string(keyPath) + "|" + std::string(valueName));
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

std::tm FakeClock::LocalTime(std::int64_t unixTime) const
{
    std::time_t t = static_cast<std::time_t>(unixTime);
    std::tm out{};
    // gmtime_r ignores TZ, so the result is the same on every machine.
    gmtime_r(&t, &out);
    return out;
}

platform::MsgResult RecordingMessageBoxes::Show(const platform::MessageRequest& request)
{
    // Each request is recorded, even when an answer is queued for it.
    shown.push_back(request);
    if (answers.empty())
        return request.defaultButton;
    // Answers are used front first and removed, one per shown box.
    auto answer = answers.front();
    answers.erase(answers.begin());
    return answer;
}

} // namespace sd::test
