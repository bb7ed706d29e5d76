#pragma once
// The recent-projects list as the settings keep it ("MRUFiles.pFFiles"):
// the full paths, newest first. The menu entries that show it come with the
// project commands; until then the list is only kept, so a saved list
// survives this version of the program.

#include <QObject>
#include <QStringList>

class TMRUFiles : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList pFFiles MEMBER files)

public:
    explicit TMRUFiles(QObject* parent = nullptr)
        : QObject(parent)
    {
        setObjectName(QStringLiteral("MRUFiles"));
    }

    QStringList files;
};
