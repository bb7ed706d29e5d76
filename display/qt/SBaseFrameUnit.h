#pragma once
// Base of every scene frame: a child widget of the display placed exactly on
// one virtual monitor cell. The scene builder creates, places, fills, shows,
// detaches and deletes frames; frames have no owner besides their parent.

#include <QWidget>

class TSBaseFrame : public QWidget {
    Q_OBJECT
public:
    explicit TSBaseFrame(QWidget* parent = nullptr);
    ~TSBaseFrame() override;

    // The frame still has content to load in LoadContent.
    bool NeedsLoad = false;

    // Clears the name and NeedsLoad, sets the bounds (parent client
    // coordinates), hides the frame and then sets its parent, below the
    // parent's debug notices (DebugFrameUnit.h). Always true.
    bool Place(QWidget* parent, int left, int top, int width, int height);
    // Removes the frame from its parent; the caller deletes it afterwards.
    void Detach();
    void GetBounds(int& left, int& top, int& width, int& height) const;

    virtual bool WantsFastUpdate() const { return false; }
    virtual void FastUpdate() { }
    // Loads what the frame shows; false when it cannot (the scene builder
    // then gives the frame's source back and tries another).
    virtual bool LoadContent() { return true; }
    // Starts loading the content in the background, where the frame can;
    // LoadContent then takes the result once LoadReady.
    virtual void StartLoad() { }
    // No background load is running (LoadContent will not wait).
    virtual bool LoadReady() const { return true; }
};
