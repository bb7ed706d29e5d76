#include "display/qt/DebugFrameUnit.h"

#include "platform/core/QtText.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

TDebugFrame::TDebugFrame(QWidget* parent)
    : TSBaseFrame(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    ContainerPanel = new QWidget(this);
    ContainerPanel->setObjectName(QStringLiteral("ContainerPanel"));
    outer->addWidget(ContainerPanel);
    auto* inner = new QVBoxLayout(ContainerPanel);
    inner->setContentsMargins(10, 10, 10, 10);
    Memo = new QPlainTextEdit(ContainerPanel);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    Memo->setPlainText(QStringLiteral("Debug Info:"));
    inner->addWidget(Memo);
}

void TDebugFrame::AddLine(const std::string& line)
{
    Memo->appendPlainText(sd::ToQ(line));
}
