#include "display/qt/SBaseFrameUnit.h"

#include "display/qt/DebugFrameUnit.h"

TSBaseFrame::TSBaseFrame(QWidget *parent) : QWidget(parent)
{
    resize(320, 240);
}

TSBaseFrame::~TSBaseFrame() = default;

bool TSBaseFrame::Place(QWidget *parent, int left, int top, int width, int height)
{
    setObjectName(QString());
    NeedsLoad = false;
    // Bounds first, then hide, then parent: the frame never flashes at a
    // wrong place in its new parent.
    setGeometry(left, top, width, height);
    hide();
    if (parentWidget() != parent) {
        const QRect r = geometry();
        setParent(parent);
        setGeometry(r);
        hide();
        // A new child stacks on top of its siblings: the notices go back
        // above it.
        KeepDebugNoticesOnTop(parent);
    }
    return true;
}

void TSBaseFrame::Detach()
{
    hide();
    setParent(nullptr);
}

void TSBaseFrame::GetBounds(int &left, int &top, int &width, int &height) const
{
    const QRect r = geometry();
    left = r.left();
    top = r.top();
    width = r.width();
    height = r.height();
}
