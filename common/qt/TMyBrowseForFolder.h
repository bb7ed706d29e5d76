#pragma once
// Folder picker component: shows the platform's folder dialog and hands back
// the chosen folder in Path. Held by a form; GUI thread only.

#include <QObject>

#include <functional>
#include <string>

class TMyBrowseForFolder : public QObject {
public:
    explicit TMyBrowseForFolder(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    // Folder selected when the dialog opens; the chosen folder after Execute()
    // answered true, unchanged after a cancel.
    std::string Path;
    // Folder() is the same property under its other name.
    std::string& Folder() { return Path; }
    // Kept for callers; Qt's folder dialog has no status line to show it in.
    std::string StatusText;
    std::string Title; // dialog title; "" for the dialog's own
    bool NewDialogStyle = false; // the dialog offers to create folders
    bool EditBox = false; // the dialog shows a line to type the path
    bool OnTop = false; // the dialog stays above other windows

    // Raised for each folder the user selects. enableOk comes in true when the
    // path is an existing folder; the folder can be confirmed only when it
    // goes out true.
    std::function<void(QObject* sender, const std::string& path, bool& enableOk)> OnSelChanged;
    // Raised once the dialog is placed, with its outer rectangle; changing
    // left or top moves the dialog there.
    std::function<void(QObject* sender, int& left, int& top, int width, int height)> OnSetPosition;

    // Runs the dialog modally. True when a folder was chosen (Path holds it).
    bool Execute();

    // Nothing to show: the dialog has no status line.
    void SetStatusText(const std::string& text);

protected:
    // Called after the matching event; empty here.
    virtual void DoSelChanged(const std::string& path, bool& enableOk);
    virtual void DoSetPosition(int& left, int& top, int width, int height);
};
