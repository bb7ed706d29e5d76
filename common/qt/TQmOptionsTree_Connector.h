#pragma once
// Options-tree connector: joins a tree of option groups to a page control (a
// tab widget whose tab bar it hides) so that the tree works as the pages'
// index. Selecting a node shows the page whose caption, or else whose
// objectName, equals the node's text; a page the user switches to selects
// its node. Held by a form; GUI thread only.
//
// Handlers: the form gives its tree handler as OnChange and its page
// handler as PageControlOnChange instead of connecting them to the
// controls; the connector runs them after its own work. A page switch made
// in code does not run the hooks; SyncTreeToPage() then selects the node.
//
// Guards: both hooks do nothing while one of them runs, while loading is set
// (SetLoading), or while the connector, the tree or the tab widget is being
// destroyed. A destroyed control unlinks itself.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <utility>

class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// What a selected node without a page of its own shows.
enum TEnumQmTreeNodeMissingMode {
    tnmNothing, // the shown page stays
    tnmBlank, // no page is shown
    tnmMissingNodeTabsheet, // MissingNodeTabSheet is shown
    tnmChildShow, // the page of the node's first descendant that has one
    tnmChildSwitch, // as tnmChildShow, and that descendant is selected
    tnmError, // an error message
};

class TQmOptionsTree_Connector : public QObject {
public:
    explicit TQmOptionsTree_Connector(QObject* parent = nullptr);
    ~TQmOptionsTree_Connector() override;

    // Linking the tree hooks it: with AutoTweakApperance its nodes are
    // expanded; then PageChange runs once.
    void SetExtTreeView(QTreeWidget* tree);
    QTreeWidget* ExtTreeView() const;
    // Linking the tab widget hooks it only with AutoTweakApperance: its tab
    // bar is hidden (the shown page stays), user page switches run
    // PageChange, and PageChange runs once. Without it, only the tree drives
    // the pages.
    void SetExtPageControl(QTabWidget* pages);
    QTabWidget* ExtPageControl() const;

    TEnumQmTreeNodeMissingMode NodeMissingMode = tnmError;
    bool AutoTweakApperance = true; // read when a control is linked
    QPointer<QWidget> MissingNodeTabSheet;
    // After a tree selection change: the tree as sender and the node (null
    // when the tree lost its selection).
    std::function<void(QObject* sender, QTreeWidgetItem* node)> OnChange;
    // The tab widget's own change handler, run by PageChange while the tab
    // widget is hooked; the sender is the tab widget, or null for a sync.
    std::function<void(QObject* sender)> PageControlOnChange;

    const std::string& ComponentVersion() const { return version_; }

    // While set, both hooks do nothing (the form sets it while it builds or
    // restores its pages).
    void SetLoading(bool loading) { loading_ = loading; }
    bool IsLoading() const { return loading_; }

    // The hooks.
    void TreeChange(QObject* sender, QTreeWidgetItem* node);
    void PageChange(QObject* sender);
    // Selects the node of the shown page (PageChange with no sender).
    void SyncTreeToPage();

    void SelectPage(QWidget* sheet); // shows the page and selects its node
    void AddMissingPageNodes(); // a top-level node for each page without one
    void RebuildNodes(); // all nodes anew from the pages
    void ShowTabs(bool visible); // shows or hides every tab; the shown page stays
    void HideSheet(QWidget* sheet); // hides the page's tab and deletes its node
    void SyncPageToNode(QTreeWidgetItem* node);

    // First page in page order whose caption, else whose objectName, is the text.
    QWidget* FindSheetByText(const QString& text) const;
    // First node in tree order whose text is the page's caption or objectName.
    QTreeWidgetItem* FindNodeForSheet(QWidget* sheet) const;
    // The node itself or its first descendant (depth first) whose text
    // matches a page, with that page; nulls when there is none.
    std::pair<QTreeWidgetItem*, QWidget*> FindSheetInSubtree(QTreeWidgetItem* node) const;
    // The page shown; null when none is (tnmBlank).
    QWidget* ActiveSheet() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidget* Tree() const;
    QTabWidget* Pages() const;
    bool Blocked() const;
    bool TreeVisible() const;
    void SetActiveSheet(QWidget* sheet);
    void SelectNode(QTreeWidgetItem* node);
    void UnhookPages();

    std::string version_;
    // Held as QObject: while a control is being destroyed its own type is
    // gone, and Tree()/Pages() answer null.
    QPointer<QObject> tree_;
    QPointer<QObject> pages_;
    QPointer<QObject> tabBar_; // QObject: events still arrive while it is being destroyed
    QMetaObject::Connection treeConnection_;
    QMetaObject::Connection pagesConnection_;
    bool pagesHooked_ = false;
    bool busy_ = false;
    bool loading_ = false;
    bool destroying_ = false;
    bool userInput_ = false; // a user event reached the tab widget and has not settled yet
};
