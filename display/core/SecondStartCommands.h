#pragma once
// Commands a second copy of the program hands to the running one:
// "/refresh" (books and images), "/refreshquotes", "/refreshimages",
// "/away [text]", "/awayclear", "/awayon", "/awayoff". Compared lower-cased;
// anything else is ignored. After a non-empty list the next scene follows at
// once (AdvanceNow) and shows the changes; an empty list does nothing.
//
// The commands arrive through the event loop, so also while start-up or a
// scene build runs events. Refreshes only mark the sources stale (the next
// scene, which the list asks for, applies them); the away dialog is modal,
// so a list received before start-up has finished waits until it has, and a
// list received later runs through the host's RunWhenIdle (after the build
// in progress). GUI thread only.

#include <functional>
#include <string>
#include <vector>

class ISecondStartHost {
public:
    virtual ~ISecondStartHost() = default;
    // The books are reloaded before the next scene (QuotesDirty).
    virtual void ReloadBooks() = 0;
    // The default images and the books' image lists are rescanned before
    // the next scene (ImagesDirty).
    virtual void RefreshImages() = 0;
    virtual std::string& AwayMessage() = 0;
    // The quick away dialog: its modal result (2 when cancelled) and its
    // combo box text.
    virtual int ChooseMessage(std::string& text) = 0;
    // Checks or unchecks the away-message group of the options
    // (acCheckGroupBoxCustomOveride).
    virtual void SetAwayOverride(bool on) = 0;
    virtual void AdvanceNow() = 0;
    // Runs the action now, or after the scene build in progress.
    virtual void RunWhenIdle(std::function<void()> action) = 0;
};

class SecondStartCommands {
public:
    // The arguments handed over, at most this many, each at most this many
    // characters (longer ones are cut).
    static constexpr int kMaxArguments = 10;
    static constexpr int kMaxArgumentChars = 300;

    explicit SecondStartCommands(ISecondStartHost& host)
        : host_(host)
    {
    }

    // A second copy's arguments (OneInstanceInstanceStarted).
    void Received(std::vector<std::string> arguments);
    // Start-up is over: runs what arrived before.
    void StartUpFinished();
    bool Ready() const { return ready_; }
    // Carries out one list at once (what Received eventually does).
    void Run(const std::vector<std::string>& arguments);

    // The hand-over limits applied to a list (count, then characters of
    // UTF-8 text; an argument is never cut inside a character).
    static std::vector<std::string> Limit(std::vector<std::string> arguments);

private:
    ISecondStartHost& host_;
    bool ready_ = false;
    std::vector<std::vector<std::string>> waiting_;
};
