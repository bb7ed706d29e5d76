/*
 * Keeps a tree widget and a tab widget in step in both directions. TreeChange shows the page whose
 * caption or objectName equals the node's text, falling back by NodeMissingMode, and PageChange
 * selects the node of the shown page. Both return early while Blocked(), and each holds busy_ for
 * its run, so the selection or page change it makes does not run the other hook. A page switch
 * counts as the user's only when an input event on the tab widget or its tab bar came just before
 * it.
 */
#include "TQmOptionsTree_Connector.h"

#include "platform/core/QtText.h"
#include "platform/core/Services.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Sets the flag for the scope's life and sets it false on exit, also on an exception; it does not
// restore an earlier true.
class BusyScope {
public:
    explicit BusyScope(bool& flag)
        : flag_(flag)
    {
        flag_ = true;
    }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag_;
};

// Pre-order walk of a subtree: the node, then its children's subtrees in order.
template <class Pred> QTreeWidgetItem* FindInSubtree(QTreeWidgetItem* node, const Pred& pred)
{
    if (pred(node))
        return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QTreeWidgetItem* hit = FindInSubtree(node->child(i), pred))
            return hit;
    return nullptr;
}

QString Quoted(const QTreeWidgetItem* node)
{
    // Ends the error messages: a node titled Fonts gives "Fonts". with the quotes.
    return QLatin1Char('"') + node->text(0) + QStringLiteral("\".");
}

void ShowMessage(const QString& text)
{
    sd::platform::MessageRequest request;
    request.text = sd::FromQ(text);
    request.caption = sd::FromQ(QGuiApplication::applicationDisplayName());
    sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
}

bool NameHidesSheet(const QWidget* sheet)
{
    // Case-insensitive substring test: a page named pgHiddenLog lowers to pghiddenlog, which
    // contains hidden, so AddMissingPageNodes gives it no node.
    const QString name = sheet->objectName().toLower();
    return name.contains(QLatin1String("internal")) || name.contains(QLatin1String("hidden"));
}

} // namespace

TQmOptionsTree_Connector::TQmOptionsTree_Connector(QObject* parent)
    : QObject(parent)
    , version_("v1.05.01 - November 5, 2010")
{
}

TQmOptionsTree_Connector::~TQmOptionsTree_Connector()
{
    // Set first so that Blocked() stops any hook that the disconnect or the unhooking below would
    // still set off.
    destroying_ = true;
    QObject::disconnect(treeConnection_);
    UnhookPages();
}

QTreeWidget* TQmOptionsTree_Connector::Tree() const
{
    return qobject_cast<QTreeWidget*>(tree_.data());
}

QTabWidget* TQmOptionsTree_Connector::Pages() const
{
    return qobject_cast<QTabWidget*>(pages_.data());
}

QTreeWidget* TQmOptionsTree_Connector::ExtTreeView() const
{
    return Tree();
}

QTabWidget* TQmOptionsTree_Connector::ExtPageControl() const
{
    return Pages();
}

bool TQmOptionsTree_Connector::Blocked() const
{
    // A pointer that is still set while its cast fails means a control being destroyed; that case
    // blocks instead of counting as unlinked.
    return busy_ || loading_ || destroying_ || (tree_ && !Tree()) || (pages_ && !Pages());
}

// The tree's own visibility within its window, as a form sees it whether or
// not the window is shown yet.
bool TQmOptionsTree_Connector::TreeVisible() const
{
    QTreeWidget* tree = Tree();
    return tree && tree->isVisibleTo(tree->window());
}

void TQmOptionsTree_Connector::SetExtTreeView(QTreeWidget* tree)
{
    // The old tree's signal goes first so that tree stops driving the pages; a null tree leaves
    // the connector unlinked.
    QObject::disconnect(treeConnection_);
    tree_ = tree;
    if (!tree)
        return;
    if (AutoTweakApperance)
        tree->expandAll(); // item views keep their selection shown when unfocused
    treeConnection_ = connect(tree, &QTreeWidget::currentItemChanged, this,
        [this](QTreeWidgetItem* current, QTreeWidgetItem*) { TreeChange(tree_.data(), current); });
    PageChange(nullptr);
}

void TQmOptionsTree_Connector::SetExtPageControl(QTabWidget* pages)
{
    UnhookPages();
    pages_ = pages;
    // Without AutoTweakApperance the tab widget is linked but unhooked: pagesHooked_ stays false,
    // so PageChange never raises PageControlOnChange.
    if (!pages || !AutoTweakApperance)
        return;
    ShowTabs(false);
    // Only switches the user makes run the hook: an input event on the tab
    // widget or its tab bar marks the switch that follows it.
    tabBar_ = pages->tabBar();
    pages->installEventFilter(this);
    tabBar_->installEventFilter(this);
    pagesConnection_ = connect(pages, &QTabWidget::currentChanged, this, [this](int) {
        // A switch with no input mark is a code switch and runs nothing.
        if (!userInput_)
            return;
        // Cleared at once so that only the first switch after the input event counts as the
        // user's.
        userInput_ = false;
        PageChange(pages_.data());
    });
    pagesHooked_ = true;
    PageChange(nullptr);
}

void TQmOptionsTree_Connector::UnhookPages()
{
    QObject::disconnect(pagesConnection_);
    if (pages_)
        pages_->removeEventFilter(this);
    if (tabBar_)
        tabBar_->removeEventFilter(this);
    tabBar_ = nullptr;
    pagesHooked_ = false;
    userInput_ = false;
}

bool TQmOptionsTree_Connector::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != pages_.data() && watched != tabBar_.data())
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        // The switch, if any, follows within this event; the mark is gone
        // once control is back in the event loop.
        userInput_ = true;
        QTimer::singleShot(0, this, [this] { userInput_ = false; });
        break;
    default:
        break;
    }
    return false;
}

void TQmOptionsTree_Connector::TreeChange(QObject* sender, QTreeWidgetItem* node)
{
    if (Blocked())
        return;
    // Held across the sync: when tnmChildSwitch selects a descendant, the resulting
    // currentItemChanged reaches TreeChange, finds Blocked(), and raises no OnChange for that
    // node.
    BusyScope busy(busy_);
    if (Tree() && Pages() && TreeVisible())
        SyncPageToNode(node);
    // Runs even with no tab widget linked or with the tree hidden; only the sync depends on those.
    if (OnChange)
        OnChange(sender, node);
}

void TQmOptionsTree_Connector::PageChange(QObject* sender)
{
    if (Blocked())
        return;
    BusyScope busy(busy_);
    // A blanked page area gives no ActiveSheet, so the selection stays as it is.
    if (Tree() && Pages() && TreeVisible())
        if (QWidget* sheet = ActiveSheet())
            if (QTreeWidgetItem* node = FindNodeForSheet(sheet))
                SelectNode(node);
    if (pagesHooked_ && PageControlOnChange)
        PageControlOnChange(sender);
}

void TQmOptionsTree_Connector::SyncTreeToPage()
{
    PageChange(nullptr);
}

void TQmOptionsTree_Connector::SyncPageToNode(QTreeWidgetItem* node)
{
    if (!node || !Pages())
        return;
    // A matching page always wins; NodeMissingMode applies only when no page matches the text.
    if (QWidget* sheet = FindSheetByText(node->text(0))) {
        SetActiveSheet(sheet);
        return;
    }
    switch (NodeMissingMode) {
    case tnmNothing:
        break;
    case tnmBlank:
        SetActiveSheet(nullptr);
        break;
    case tnmMissingNodeTabsheet:
        if (MissingNodeTabSheet)
            SetActiveSheet(MissingNodeTabSheet);
        else
            ShowMessage(QStringLiteral("Internal OptionsTree Error: The Special MissingNode "
                                       "TabSheet was not specified\r\n"
                                       "It was expected because of missing node property "
                                       "value.\r\n Node caption is ")
                + Quoted(node));
        break;
    case tnmChildShow:
    case tnmChildSwitch: {
        // The node itself has no page here, so the match is a descendant: a node General with no
        // page and a child Fonts that has one shows the Fonts page.
        const auto [found, sheet] = FindSheetInSubtree(node);
        if (!sheet) {
            ShowMessage(QStringLiteral("Internal OptionsTree Error: Cannot find any captioned "
                                       "TabSheet matching\r\n"
                                       " a child node which was fallback when failure to find "
                                       "TabSheet with caption of ")
                + Quoted(node));
            break;
        }
        if (NodeMissingMode == tnmChildSwitch)
            SelectNode(found);
        SetActiveSheet(sheet);
        break;
    }
    case tnmError:
        ShowMessage(QStringLiteral("Internal OptionsTree Error: Cannot find and switch to "
                                   "PageControl TabSheet\r\n with caption of ")
            + Quoted(node));
        break;
    }
}

QWidget* TQmOptionsTree_Connector::FindSheetByText(const QString& text) const
{
    QTabWidget* pages = Pages();
    if (!pages)
        return nullptr;
    for (int i = 0; i < pages->count(); ++i)
        if (pages->tabText(i) == text || pages->widget(i)->objectName() == text)
            return pages->widget(i);
    return nullptr;
}

QTreeWidgetItem* TQmOptionsTree_Connector::FindNodeForSheet(QWidget* sheet) const
{
    QTreeWidget* tree = Tree();
    QTabWidget* pages = Pages();
    if (!tree || !pages || !sheet)
        return nullptr;
    const int index = pages->indexOf(sheet);
    const QString caption = index >= 0 ? pages->tabText(index) : QString();
    const QString name = sheet->objectName();
    const auto matches = [&](const QTreeWidgetItem* node) {
        const QString text = node->text(0);
        return (index >= 0 && text == caption) || text == name;
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* hit = FindInSubtree(tree->topLevelItem(i), matches))
            return hit;
    return nullptr;
}

std::pair<QTreeWidgetItem*, QWidget*> TQmOptionsTree_Connector::FindSheetInSubtree(
    QTreeWidgetItem* node) const
{
    if (!node)
        return { nullptr, nullptr };
    QWidget* sheet = nullptr;
    QTreeWidgetItem* found = FindInSubtree(node, [&](const QTreeWidgetItem* n) {
        // The walk stops at its first hit, so sheet ends as that node's page, or null when no node
        // matched.
        sheet = FindSheetByText(n->text(0));
        return sheet != nullptr;
    });
    return { found, sheet };
}

QWidget* TQmOptionsTree_Connector::ActiveSheet() const
{
    QTabWidget* pages = Pages();
    QWidget* current = pages ? pages->currentWidget() : nullptr;
    return current && !current->isHidden() ? current : nullptr;
}

// Null blanks the page area: the current page is hidden until a page is
// shown again.
void TQmOptionsTree_Connector::SetActiveSheet(QWidget* sheet)
{
    QTabWidget* pages = Pages();
    if (!pages)
        return;
    if (!sheet) {
        if (QWidget* current = pages->currentWidget())
            current->hide();
        return;
    }
    if (pages->indexOf(sheet) < 0)
        return;
    pages->setCurrentWidget(sheet);
    if (sheet->isHidden())
        sheet->show(); // the same page as before a blank
}

void TQmOptionsTree_Connector::SelectNode(QTreeWidgetItem* node)
{
    QTreeWidget* tree = Tree();
    if (!tree || !node)
        return;
    tree->setCurrentItem(node);
    tree->scrollToItem(node);
}

void TQmOptionsTree_Connector::SelectPage(QWidget* sheet)
{
    SetActiveSheet(sheet);
    // Not inside busy_: selecting the node runs TreeChange, which shows the page the node's text
    // finds and raises OnChange; a page without a node is shown with the selection left unchanged.
    SelectNode(FindNodeForSheet(sheet));
}

void TQmOptionsTree_Connector::AddMissingPageNodes()
{
    QTreeWidget* tree = Tree();
    QTabWidget* pages = Pages();
    if (!tree || !pages)
        return;
    for (int i = 0; i < pages->count(); ++i) {
        QWidget* sheet = pages->widget(i);
        // Skips the fallback page, pages whose name marks them hidden, and pages that a node
        // anywhere in the tree already matches.
        if (sheet == MissingNodeTabSheet || NameHidesSheet(sheet) || FindNodeForSheet(sheet))
            continue;
        tree->addTopLevelItem(new QTreeWidgetItem(QStringList { pages->tabText(i) }));
    }
}

void TQmOptionsTree_Connector::RebuildNodes()
{
    if (QTreeWidget* tree = Tree())
        tree->clear();
    AddMissingPageNodes();
}

// The tab bar goes with the tabs: a tab widget whose every tab is hidden
// stops showing its current page.
void TQmOptionsTree_Connector::ShowTabs(bool visible)
{
    QTabWidget* pages = Pages();
    if (!pages)
        return;
    // Taken before the tab bar changes and reapplied after, so a shown page stays shown; when the
    // area is blanked, active is null and nothing is reapplied.
    QWidget* active = ActiveSheet();
    if (visible)
        for (int i = 0; i < pages->count(); ++i)
            pages->setTabVisible(i, true);
    pages->tabBar()->setVisible(visible);
    if (active)
        SetActiveSheet(active);
}

void TQmOptionsTree_Connector::HideSheet(QWidget* sheet)
{
    QTabWidget* pages = Pages();
    if (!pages || pages->indexOf(sheet) < 0)
        return;
    pages->setTabVisible(pages->indexOf(sheet), false);
    // Deletes only the first matching node, which takes it out of the tree; a page without a node
    // deletes nothing.
    delete FindNodeForSheet(sheet);
}
