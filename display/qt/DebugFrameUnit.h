#pragma once
// A frame of diagnostic lines: a read-only memo with 10-pixel margins.

#include "display/qt/SBaseFrameUnit.h"

#include <string>

class QPlainTextEdit;

class TDebugFrame : public TSBaseFrame {
    Q_OBJECT
public:
    explicit TDebugFrame(QWidget* parent = nullptr);
    void AddLine(const std::string& line);

    QWidget* ContainerPanel = nullptr;
    QPlainTextEdit* Memo = nullptr;
};
