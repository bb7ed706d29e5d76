#pragma once
// The display program's two forms as the entry wires them, for widget tests:
// the main form with its options dialog attached and its arguments set. The
// timers are stopped on the way out so no tick reaches a half-destroyed form.

#include "display/qt/MainFormUnit.h"
#include "display/qt/OptionsFormUnit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

struct DisplayProgram {
    TMainForm main;
    TOptionsForm options;
    explicit DisplayProgram(QStringList arguments)
    {
        main.AttachOptionsForm(&options);
        main.Arguments = std::move(arguments);
    }
    ~DisplayProgram()
    {
        main.TimerStuff->stop();
        main.TimerScreenAdvance->stop();
        main.TimerWatchSSClose->stop();
    }
    // Checks or clears a check box or checkable group by its control name.
    void Check(const char* name, bool value)
    {
        if (auto* group = options.ControlAs<QGroupBox>(name))
            group->setChecked(value);
        else if (auto* box = options.ControlAs<QCheckBox>(name))
            box->setChecked(value);
        else
            ADD_FAILURE() << "no check control " << name;
    }
    void Number(const char* name, int value)
    {
        auto* spin = options.ControlAs<QSpinBox>(name);
        ASSERT_NE(spin, nullptr) << name;
        spin->setValue(value);
    }
};
