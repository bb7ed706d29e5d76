#pragma once
// A frame of diagnostic lines: a read-only memo with 10-pixel margins.

#include "display/qt/SBaseFrameUnit.h"

#include <string>

class QPlainTextEdit;

// Shows a notice line over the display: in its debug frame at the top left
// (made at the first notice, a child of the display, never a scene frame),
// raised above the scene and hidden again kDebugNoticeMs after its last line.
// Frames placed on the display later stay below it (TSBaseFrame::Place).
// Returns the frame.
class TDebugFrame;
inline constexpr int kDebugNoticeMs = 30000;
TDebugFrame* ShowDebugNotice(QWidget* display, const std::string& line);
// Raises the display's notice frame, when it has one, above its other
// children.
void KeepDebugNoticesOnTop(QWidget* display);

class TDebugFrame : public TSBaseFrame {
    Q_OBJECT
public:
    explicit TDebugFrame(QWidget* parent = nullptr);
    void AddLine(const std::string& line);

    QWidget* ContainerPanel = nullptr;
    QPlainTextEdit* Memo = nullptr;
};
