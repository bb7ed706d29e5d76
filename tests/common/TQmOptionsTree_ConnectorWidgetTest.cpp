// Options-tree connector on a real tree and tab widget.
#include "common/qt/TQmOptionsTree_Connector.h"
#include "platform/core/QtText.h"
#include "tests/support/lib/FakeServices.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using sd::platform::MessageBoxes;
using sd::platform::ScopedOverride;

// Creates a child item under parent; the parent item owns it.
QTreeWidgetItem* Node(QTreeWidgetItem* parent, const char* text)
{
    return new QTreeWidgetItem(parent, QStringList { QString::fromUtf8(text) });
}

// Creates a top-level item; the tree owns it.
QTreeWidgetItem* Node(QTreeWidget* tree, const char* text)
{
    return new QTreeWidgetItem(tree, QStringList { QString::fromUtf8(text) });
}

// A form with an options tree and its pages.
//   pages (caption / objectName): General, Display, Blank Parent Page, Twin / TwinA,
//   Twin / TwinB, Secret / InternalSecret, Extra / extraHIDDEN, Orphan
//   tree: General; Group > Sub > Display; Lonely; TwinB; Twin; Twin
class Form : public QWidget {
public:
    // The tree is built to disagree with the pages. Group and Sub have no page but lead down to
    // Display. Lonely has neither a page nor children. TwinB matches a page by objectName, and two
    // Twin nodes share the caption of two pages. Secret, Extra and Orphan have no node.
    // collapseAll lets tests see whether linking expands the tree.
    Form()
    {
        auto* layout = new QHBoxLayout(this);
        tree = new QTreeWidget;
        tabs = new QTabWidget;
        layout->addWidget(tree);
        layout->addWidget(tabs);
        general = Page("General", "TabSheetGeneral");
        display = Page("Display", "TabSheetDisplay");
        blank = Page("Blank Parent Page", "TabSheetDefaultMissingNodePage");
        twinA = Page("Twin", "TwinA");
        twinB = Page("Twin", "TwinB");
        secret = Page("Secret", "InternalSecret");
        extra = Page("Extra", "extraHIDDEN");
        orphan = Page("Orphan", "TabSheetOrphan");

        nGeneral = Node(tree, "General");
        nGroup = Node(tree, "Group");
        nSub = Node(nGroup, "Sub");
        nDisplay = Node(nSub, "Display");
        nLonely = Node(tree, "Lonely");
        nTwinB = Node(tree, "TwinB");
        nTwin1 = Node(tree, "Twin");
        nTwin2 = Node(tree, "Twin");
        tree->collapseAll();
    }

    // Adds a tab owned by the tab widget. Call order sets tab order (General, Display, Blank,
    // TwinA, ...), which UserNextPage walks through.
    QWidget* Page(const char* caption, const char* name)
    {
        auto* page = new QWidget;
        page->setObjectName(QString::fromUtf8(name));
        tabs->addTab(page, QString::fromUtf8(caption));
        return page;
    }

    // These are non-owning pointers into the Qt parent chain. Tests that delete tree or tabs
    // directly must not use the matching pointers afterwards.
    QTreeWidget* tree;
    QTabWidget* tabs;
    QWidget *general, *display, *blank, *twinA, *twinB, *secret, *extra, *orphan;
    QTreeWidgetItem *nGeneral, *nGroup, *nSub, *nDisplay, *nLonely, *nTwinB, *nTwin1, *nTwin2;
};

// A keyboard page switch as the user makes it: Ctrl+Tab on the tab widget.
void UserNextPage(QTabWidget* tabs)
{
    // Ctrl+Tab is sent to the tab widget as user input rather than calling setCurrentWidget. The
    // connector treats the two differently, as CodeSwitchWaitsForSyncTreeToPage shows.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    QApplication::sendEvent(tabs, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::ControlModifier);
    QApplication::sendEvent(tabs, &release);
}

void Settle()
{
    // Runs queued events so that anything the connector or Qt deferred has happened before the
    // checks.
    QApplication::processEvents();
}

class ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form.resize(600, 400);
        // OnChange must name the tree as sender. The page handler records its sender, which the
        // tests expect to be the tab widget for user switches and nullptr for SyncTreeToPage.
        connector.OnChange = [this](QObject* sender, QTreeWidgetItem* node) {
            EXPECT_EQ(sender, form.tree);
            treeEvents.push_back(node);
        };
        connector.PageControlOnChange = [this](QObject* sender) { pageEvents.push_back(sender); };
    }

    void Link()
    {
        // The tree is linked first, then the page control. Events raised by linking are cleared so
        // that each test counts only its own.
        connector.SetExtTreeView(form.tree);
        connector.SetExtPageControl(form.tabs);
        treeEvents.clear();
        pageEvents.clear();
    }

    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const auto& m : boxes.shown)
            texts.push_back(m.text);
        return texts;
    }

    // Members are destroyed in reverse order: the connector goes before the form, and the
    // message-box override is removed after both.
    sd::test::RecordingMessageBoxes boxes;
    ScopedOverride<MessageBoxes> boxesOverride { boxes };
    Form form;
    TQmOptionsTree_Connector connector;
    std::vector<QTreeWidgetItem*> treeEvents;
    std::vector<QObject*> pageEvents;
};

TEST_F(ConnectorTest, LinkingHidesTabsExpandsTreeAndSelectsTheShownPagesNode)
{
    // Display is shown before linking. Linking hides the tab bar, expands Group and Sub to reveal
    // Display's node, and makes that node current.
    form.tabs->setCurrentWidget(form.display);
    Link();

    EXPECT_TRUE(form.tabs->tabBar()->isHidden());
    EXPECT_EQ(connector.ActiveSheet(), form.display);
    EXPECT_TRUE(form.nGroup->isExpanded() && form.nSub->isExpanded());
    EXPECT_EQ(form.tree->currentItem(), form.nDisplay);
    EXPECT_EQ(connector.ComponentVersion(), "v1.05.01 - November 5, 2010");
}

TEST_F(ConnectorTest, NodeAndPageRoundTrip)
{
    Link();
    form.show();

    // A tree selection switches the page and raises one OnChange but no page event.
    form.tree->setCurrentItem(form.nDisplay);
    EXPECT_EQ(form.tabs->currentWidget(), form.display);
    EXPECT_EQ(treeEvents, std::vector<QTreeWidgetItem*> { form.nDisplay });
    EXPECT_TRUE(pageEvents.empty());

    // The user switches on: the node follows, then the page handler runs once.
    UserNextPage(form.tabs);
    // The Blank page has no node, so the tree selection stays on Display.
    EXPECT_EQ(form.tabs->currentWidget(), form.blank);
    EXPECT_EQ(form.tree->currentItem(), form.nDisplay) << "a page without a node selects none";
    UserNextPage(form.tabs);
    EXPECT_EQ(form.tabs->currentWidget(), form.twinA);
    // TwinA's caption first matches nTwin1 in tree order. Each user switch gave one page event
    // with the tab widget as sender.
    EXPECT_EQ(form.tree->currentItem(), form.nTwin1);
    EXPECT_EQ(pageEvents, (std::vector<QObject*> { form.tabs, form.tabs }));
    EXPECT_EQ(treeEvents.size(), 1u) << "a node selected by the page hook raises no OnChange";
}

TEST_F(ConnectorTest, MatchingByNameAndFirstOfDuplicates)
{
    Link();
    form.tree->setCurrentItem(form.nTwinB);
    // A node's text can match a page's objectName, as TwinB does, or a caption. A node whose
    // caption fits two pages opens the first of them.
    EXPECT_EQ(form.tabs->currentWidget(), form.twinB) << "node text equal to the page's name";

    form.tree->setCurrentItem(form.nTwin2);
    EXPECT_EQ(form.tabs->currentWidget(), form.twinA) << "first page of that caption";

    form.tabs->setCurrentWidget(form.twinB);
    connector.SyncTreeToPage();
    // Going from page to node, the first matching node in tree order wins. For twinB that is its
    // name node, which precedes both Twin nodes.
    EXPECT_EQ(form.tree->currentItem(), form.nTwinB) << "first node in tree order";
    form.tabs->setCurrentWidget(form.twinA);
    connector.SyncTreeToPage();
    EXPECT_EQ(form.tree->currentItem(), form.nTwin1);
}

// One row for a node without a page. node picks Group, which has Display two levels down, or
// Lonely, which has no children.
struct MissingCase {
    const char* label;
    TEnumQmTreeNodeMissingMode mode;
    bool withMissingSheet;
    const char* node; // "Group" or "Lonely"
    const char* shown; // objectName of the page shown afterwards; "" for none
    const char* selected; // text of the selected node afterwards
    const char* message; // "" for none
};

void PrintTo(const MissingCase& c, std::ostream* os)
{
    *os << c.label;
}

class MissingNodeModes : public ConnectorTest,
                         public ::testing::WithParamInterface<MissingCase> { };

TEST_P(MissingNodeModes, NodeWithoutPage)
{
    const MissingCase& c = GetParam();
    // Across the table: tnmNothing keeps General and tnmBlank shows no page.
    // tnmMissingNodeTabsheet shows MissingNodeTabSheet, or keeps General with a message when it is
    // unset. tnmChildShow shows Display while Group stays selected, and tnmChildSwitch also
    // selects Display. For the childless Lonely, tnmChildShow keeps General with a message, and
    // tnmError does the same for Group.
    connector.NodeMissingMode = c.mode;
    if (c.withMissingSheet)
        connector.MissingNodeTabSheet = form.blank;
    Link();
    form.show();
    // Starting from General makes it the page that was shown before the node without a page is
    // selected.
    form.tree->setCurrentItem(form.nGeneral);
    treeEvents.clear();

    form.tree->setCurrentItem(std::string(c.node) == "Group" ? form.nGroup : form.nLonely);

    QWidget* shown = connector.ActiveSheet();
    // A null ActiveSheet maps to "", which the table uses for no page.
    EXPECT_EQ(shown ? sd::FromQ(shown->objectName()) : std::string(), c.shown);
    EXPECT_EQ(sd::FromQ(form.tree->currentItem()->text(0)), c.selected);
    EXPECT_EQ(Messages(),
        c.message[0] ? std::vector<std::string> { c.message } : std::vector<std::string> {});
    EXPECT_EQ(treeEvents.size(), 1u) << "one OnChange per user selection";

    // Any page shows again afterwards, also the one shown before.
    form.tree->setCurrentItem(form.nGeneral);
    EXPECT_EQ(connector.ActiveSheet(), form.general);
    EXPECT_TRUE(form.general->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Table, MissingNodeModes,
    ::testing::Values(
        MissingCase { "Nothing", tnmNothing, true, "Group", "TabSheetGeneral", "Group", "" },
        MissingCase { "Blank", tnmBlank, true, "Group", "", "Group", "" },
        MissingCase { "MissingSheet", tnmMissingNodeTabsheet, true, "Group",
            "TabSheetDefaultMissingNodePage", "Group", "" },
        MissingCase { "MissingSheetNotSet", tnmMissingNodeTabsheet, false, "Group",
            "TabSheetGeneral", "Group",
            "Internal OptionsTree Error: The Special MissingNode TabSheet was not "
            "specified\r\nIt was expected because of missing node property value.\r\n"
            " Node caption is \"Group\"." },
        MissingCase { "ChildShow", tnmChildShow, false, "Group", "TabSheetDisplay", "Group", "" },
        MissingCase {
            "ChildSwitch", tnmChildSwitch, false, "Group", "TabSheetDisplay", "Display", "" },
        MissingCase { "ChildShowNoChild", tnmChildShow, false, "Lonely", "TabSheetGeneral",
            "Lonely",
            "Internal OptionsTree Error: Cannot find any captioned TabSheet matching\r\n"
            " a child node which was fallback when failure to find TabSheet with "
            "caption of \"Lonely\"." },
        MissingCase { "Error", tnmError, true, "Group", "TabSheetGeneral", "Group",
            "Internal OptionsTree Error: Cannot find and switch to PageControl "
            "TabSheet\r\n with caption of \"Group\"." }),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConnectorTest, CodeSwitchWaitsForSyncTreeToPage)
{
    Link();
    form.tree->setCurrentItem(form.nGeneral);
    treeEvents.clear();

    // A switch made in code does not move the tree or raise a page event, even after pending
    // events run.
    form.tabs->setCurrentWidget(form.display);
    Settle();
    EXPECT_EQ(form.tree->currentItem(), form.nGeneral);
    EXPECT_TRUE(pageEvents.empty());

    // Only SyncTreeToPage follows such a switch. It reports with a null sender and raises no
    // OnChange for the node it selects.
    connector.SyncTreeToPage();
    EXPECT_EQ(form.tree->currentItem(), form.nDisplay);
    EXPECT_EQ(pageEvents, std::vector<QObject*> { nullptr });
    EXPECT_TRUE(treeEvents.empty());
}

TEST_F(ConnectorTest, InputThatSwitchesNothingLeavesNoMarkForACodeSwitch)
{
    Link();
    // Escape switches no page. The next code switch must still count as code, with no page event,
    // so this input must leave nothing pending.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(form.tabs, &press);
    Settle();
    form.tabs->setCurrentWidget(form.display);
    EXPECT_TRUE(pageEvents.empty());
}

TEST_F(ConnectorTest, VisibleTabsTakeMouseSwitches)
{
    Link();
    // ShowTabs(true) brings the bar back. Settling lays it out so that tabRect(1), Display's tab,
    // has real coordinates before the click.
    connector.ShowTabs(true);
    form.show();
    Settle();
    QTabBar* bar = form.tabs->tabBar();
    ASSERT_FALSE(bar->isHidden());
    const QPoint at = bar->tabRect(1).center();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), bar->mapToGlobal(QPointF(at)),
        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), bar->mapToGlobal(QPointF(at)),
        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &release);

    // A mouse switch acts as a user switch: the tree follows and one page event comes from the tab
    // widget.
    EXPECT_EQ(form.tabs->currentWidget(), form.display);
    EXPECT_EQ(form.tree->currentItem(), form.nDisplay);
    EXPECT_EQ(pageEvents, std::vector<QObject*> { form.tabs });
}

TEST_F(ConnectorTest, WithoutAutoTweakOnlyTheTreeDrivesThePages)
{
    // With appearance tweaks off, linking leaves the tab bar visible and the tree collapsed.
    connector.AutoTweakApperance = false;
    Link();
    EXPECT_FALSE(form.tabs->tabBar()->isHidden());
    EXPECT_FALSE(form.nGroup->isExpanded());

    form.tree->setCurrentItem(form.nDisplay);
    EXPECT_EQ(form.tabs->currentWidget(), form.display);
    // The tree still drives the pages, but a user tab switch neither moves the tree nor raises a
    // page event.
    UserNextPage(form.tabs);
    EXPECT_EQ(form.tree->currentItem(), form.nDisplay);
    EXPECT_TRUE(pageEvents.empty());
}

TEST_F(ConnectorTest, HiddenTreeDrivesNothingButStillReports)
{
    Link();
    // While the tree is hidden, selecting a node leaves General shown, yet OnChange is still
    // reported.
    form.tree->hide();
    form.tree->setCurrentItem(form.nDisplay);
    EXPECT_EQ(form.tabs->currentWidget(), form.general);
    EXPECT_EQ(treeEvents, std::vector<QTreeWidgetItem*> { form.nDisplay });
}

TEST_F(ConnectorTest, HandlersCannotReenterTheHooks)
{
    Link();
    int depth = 0;
    int maxDepth = 0;
    // The handler selects another node, switches to Orphan and syncs. maxDepth staying at 1 shows
    // the tree hook did not run the handler again. The final state is the handler's own: nTwin1
    // selected, Orphan shown, and no page event.
    connector.OnChange = [&](QObject*, QTreeWidgetItem*) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        form.tree->setCurrentItem(form.nTwin1); // would run the hook again
        form.tabs->setCurrentWidget(form.orphan);
        connector.SyncTreeToPage();
        --depth;
    };
    form.tree->setCurrentItem(form.nDisplay);
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(form.tree->currentItem(), form.nTwin1);
    EXPECT_EQ(form.tabs->currentWidget(), form.orphan) << "the handler's own switch stands";
    EXPECT_TRUE(pageEvents.empty());
}

TEST_F(ConnectorTest, LoadingSuspendsBothHooks)
{
    Link();
    // While loading, a tree selection switches no page, SyncTreeToPage moves no node, and neither
    // handler runs.
    connector.SetLoading(true);
    form.tree->setCurrentItem(form.nDisplay);
    EXPECT_EQ(form.tabs->currentWidget(), form.general);
    connector.SyncTreeToPage();
    EXPECT_EQ(form.tree->currentItem(), form.nDisplay);
    EXPECT_TRUE(treeEvents.empty());
    EXPECT_TRUE(pageEvents.empty());

    connector.SetLoading(false);
    // After loading ends, syncing moves the tree back to General's node, because General is still
    // the current page.
    connector.SyncTreeToPage();
    EXPECT_EQ(form.tree->currentItem(), form.nGeneral);
}

TEST_F(ConnectorTest, PageNodesAreAddedForPagesWithoutOne)
{
    // Blank is set as the missing-node sheet, so it gains no node. Of the pages without one, only
    // Orphan is expected to be appended at the top level; Secret and Extra gain none.
    connector.MissingNodeTabSheet = form.blank;
    Link();
    const int before = form.tree->topLevelItemCount();
    connector.AddMissingPageNodes();
    ASSERT_EQ(form.tree->topLevelItemCount(), before + 1);
    EXPECT_EQ(form.tree->topLevelItem(before)->text(0), QStringLiteral("Orphan"));

    // RebuildNodes leaves a flat top level: General, Display, one Twin for the two Twin pages, and
    // Orphan.
    connector.RebuildNodes();
    std::vector<std::string> nodes;
    for (int i = 0; i < form.tree->topLevelItemCount(); ++i)
        nodes.push_back(sd::FromQ(form.tree->topLevelItem(i)->text(0)));
    EXPECT_EQ(nodes, (std::vector<std::string> { "General", "Display", "Twin", "Orphan" }));
}

TEST_F(ConnectorTest, SelectPageAndHideSheet)
{
    Link();
    // SelectPage switches the page and selects its node in one call.
    connector.SelectPage(form.display);
    EXPECT_EQ(form.tabs->currentWidget(), form.display);
    EXPECT_EQ(form.tree->currentItem(), form.nDisplay);

    // After HideSheet, twinB's tab is not visible and the sheet maps to nTwin1, the first node
    // matching its caption, rather than nTwinB.
    connector.HideSheet(form.twinB);
    EXPECT_FALSE(form.tabs->isTabVisible(form.tabs->indexOf(form.twinB)));
    EXPECT_EQ(connector.FindNodeForSheet(form.twinB), form.nTwin1) << "its name node is gone";
}

TEST_F(ConnectorTest, DestroyedControlsUnlink)
{
    Link();
    // Deleting the tree clears the connector's link. A later sync still reports a page event with
    // a null sender.
    delete form.tree;
    EXPECT_EQ(connector.ExtTreeView(), nullptr);
    connector.SyncTreeToPage();
    EXPECT_EQ(pageEvents, std::vector<QObject*> { nullptr });

    // Once the tab widget is gone too, SyncTreeToPage must still return.
    delete form.tabs;
    EXPECT_EQ(connector.ExtPageControl(), nullptr);
    connector.SyncTreeToPage();
}

TEST(ConnectorLifetime, FormTornDownAroundTheConnector)
{
    std::vector<QTreeWidgetItem*> events;
    // One pass deletes the connector before the form; the other lets the form's teardown delete
    // it. In both orders, no handler may run while the controls are destroyed.
    for (bool connectorFirst : { true, false }) {
        auto form = std::make_unique<Form>();
        auto* connector = new TQmOptionsTree_Connector(form.get()); // torn down after the controls
        connector->OnChange = [&](QObject*, QTreeWidgetItem* node) { events.push_back(node); };
        connector->PageControlOnChange = [&](QObject*) { events.push_back(nullptr); };
        connector->SetExtTreeView(form->tree);
        connector->SetExtPageControl(form->tabs);
        form->show();
        form->tree->setCurrentItem(form->nDisplay);
        events.clear();
        if (connectorFirst)
            delete connector;
        form.reset();
        EXPECT_TRUE(events.empty()) << "no event from controls being destroyed";
    }
}

} // namespace
