#pragma once
// A plain-text view as a window of the operations log: lines are appended
// as plain text (never read as markup); lines added while an update runs
// are collected and shown in one go when the outermost update ends. The
// view is held by a guarded pointer: once it is destroyed, lines go nowhere.

#include "builder/core/KOtlog.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>

class LogViewWindow final : public TKOtlogWindow {
public:
    explicit LogViewWindow(QPlainTextEdit* view = nullptr)
        : view_(view)
    {
    }
    void SetView(QPlainTextEdit* view) { view_ = view; }
    QPlainTextEdit* View() const { return view_; }

    void BeginUpdate() override;
    void AddLine(const std::string& line) override;
    void EndUpdate() override;
    void Clear() override;

private:
    QPointer<QPlainTextEdit> view_;
    int depth_ = 0;
    QStringList pending_;
};
