#pragma once
// Placing the program's windows: the desktop rectangle, embedding in a
// foreign X11 window (the screensaver preview's host), top-most windows and
// the foreground. GUI thread only.

#include <QRect>
#include <QSize>
#include <qwindowdefs.h>

#include <optional>

class QWidget;

// The bounding rectangle of all screens in desktop coordinates; empty when
// there is no screen.
QRect GetDesktopRect();

// Hides `window`, makes it a child of the native X11 window `parent`, fits it
// to the parent's client area and shows it. False, with nothing done, for a
// null window, and for a parent that is no existing X11 window (or when the
// program does not run on X11). The window stays a child of the parent until
// it is destroyed.
bool EmbedWindowInParent(QWidget* window, WId parent);

// Moves `window` to (0, 0) of its parent with the size of the native X11
// window `parent`'s client area, and repaints it. Nothing when the parent
// cannot be queried.
void FitWindowToParentClient(QWidget* window, WId parent);

// When `restore` is set, raises every shown stay-on-top window of the
// program above the other windows.
void RestoreAppTopMosts(bool restore);

// Raises and activates the control's window when it is not the active
// window, or always when `force` is set. Nothing for a null control.
void BringToForeground(QWidget* control, bool force);

namespace sd {

// The client size of a native X11 window; nullopt when it does not exist or
// the program does not run on X11.
std::optional<QSize> NativeWindowClientSize(WId window);

// True when the native X11 window exists and is viewable (mapped, and all
// its ancestors too).
bool IsNativeWindowVisible(WId window);

// The client area of a native X11 window in root window (desktop)
// coordinates; nullopt when it does not exist or the program does not run on
// X11.
std::optional<QRect> NativeWindowRect(WId window);

// The root window of the X screen the program runs on; 0 when it does not run
// on X11.
WId RootWindow();

} // namespace sd
