// The main window on a real configuration in a temporary base directory:
// navigation, the command states per node, Save, Exit, Start and Stop with
// the lamps, the title strip's menu, the About box's links and the splash.
#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeWidget>
#include <memory>
#include <tuple>

#include "config/site_config.h"
#include "console/about_box.h"
#include "console/base/page.h"
#include "console/base/commands.h"
#include "console/console_texts.h"
#include "console/engine_runner.h"
#include "console/info_bar.h"
#include "console/info_page.h"
#include "console/main_dialog.h"
#include "console/page_factory.h"
#include "console/splash_window.h"
#include "control/config_access.h"
#include "control/engine_control.h"
#include "control/log_directories.h"
#include "control/operation_log.h"
#include "tests/console/support/console_test.h"

using namespace bastivo;

namespace {

// A page that answers the page interface like a paged log or the file
// types page would, and counts what the window asked of it.
class TestPage : public CPage {
 public:
  explicit TestPage(QWidget* parent) : CPage(parent) {}

  // Plain counters read by the tests. init() builds new pages for each test, so they start at
  // zero, yet tests that expect a refresh still take the value before the step they measure, since
  // showing a page may refresh it too.
  int refreshes = 0;
  int searches = 0;
  QList<int> commands;
  int items = 0;
  // The tests choose item counts around this value: 25 items fill one page and 26 start a second.
  int per_page = 25;
  // Zero-based. PagingText() adds one for display, so index 2 of a log of 60 items reads "page 3
  // of 3".
  int index = 0;

  // Rounds up: 26 items give (26 + 24) / 25 = 2 pages, 25 items give 49 / 25 = 1, and an empty log
  // gives 24 / 25 = 0. Code that uses Pages() - 1 must therefore cope with -1.
  int Pages() const { return (items + per_page - 1) / per_page; }
  void Refresh() override { ++refreshes; }
  void New() override { commands << kCmdNew; }
  void Edit() override { commands << kCmdEdit; }
  void Delete() override { commands << kCmdDelete; }
  void FirstPage() override { index = 0; }
  void PreviousPage() override { index = std::max(0, index - 1); }
  // Stops at the last page. The inner max covers the empty log, where Pages() - 1 is -1 and would
  // otherwise drag the index below zero.
  void NextPage() override { index = std::min(std::max(0, Pages() - 1), index + 1); }
  void LastPage() override { index = std::max(0, Pages() - 1); }
  bool CanGoBack() const override { return index != 0; }
  // The test for items comes first because an empty log has Pages() - 1 == -1, which differs from
  // index 0 and would wrongly report a next page.
  bool CanGoForward() const override { return items > 0 && index != Pages() - 1; }
  bool HasItems() const override { return items != 0; }
  void Search() override { ++searches; }
  QString PagingText() const override { return QStringLiteral("page %1 of %2").arg(index + 1).arg(Pages()); }
};

QString utf8(const char* text) { return QString::fromUtf8(text); }

// Listening without a port number lets the system pick an unused one. The probe is destroyed on
// return, which closes it, so the engine can bind the returned port afterwards.
quint16 free_port() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost);
  return probe.serverPort();
}

// As the desktop delivers one: a press and release, then the double click
// (QTest's double click alone lacks the first press).
void double_click(QWidget* widget, QPoint at) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, at);
  QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
}

// Separators are kept as "|" so that a comparison covers the grouping of the entries as well as
// their texts and order.
QStringList action_texts(const QList<QAction*>& actions) {
  QStringList out;
  for (QAction* action : actions) out << (action->isSeparator() ? QStringLiteral("|") : action->text());
  return out;
}

}  // namespace

// Takes the URLs the desktop would open, so that no browser starts.
class UrlSink : public QObject {
  Q_OBJECT

 public:
  // Keeps only the pointer: the caller's list must outlive the sink.
  explicit UrlSink(QList<QUrl>* opened) : opened_(opened) {}

 public slots:
  // Must stay a slot with this name and a QUrl argument, because QDesktopServices finds its
  // handler by the name passed to setUrlHandler(), here "open".
  void open(const QUrl& url) { *opened_ << url; }

 private:
  QList<QUrl>* opened_;
};

class MainDialogTest : public QObject {
  Q_OBJECT

  QTemporaryDir base_;
  // Made before the window and released after it is deleted, so the recorder is in place for the
  // window's whole life.
  std::unique_ptr<test::BoxRecorder> boxes_;
  // Handed to the window but deleted by cleanup(), after the window that uses it.
  CEngineRunner* runner_ = nullptr;
  CMainDialog* dialog_ = nullptr;
  // Filled from inside the page factory when node 0 is asked for. That is the one moment at which
  // the status bar's text from before the first navigation can be seen.
  QString status_at_page_creation_;
  // Indexed by node number. Entries stay null for the nodes whose pages come from
  // CreateNodePage(). The pages are created with the window's widget as parent, so nothing here
  // deletes them.
  std::array<TestPage*, kNodeCount> test_pages_{};

  // Valid only for the six nodes that the factory in init() serves with a TestPage; for the others
  // it returns null, and the callers do not check.
  TestPage* page(int node) const { return test_pages_[node]; }
  QString status_text() const { return dialog_->findChild<QLabel*>("statusText")->text(); }
  // Relies on the window naming its actions "command_" plus a short name, such as "command_save".
  // An unknown name gives null, which the callers use unchecked.
  QAction* action(const char* name) const { return dialog_->findChild<QAction*>(QString("command_") + name); }
  // Gives -1 when nothing is selected, so that an empty selection cannot be mistaken for the root,
  // which is node 0.
  int selected_node() const {
    const QList<QTreeWidgetItem*> selected = dialog_->Tree()->selectedItems();
    return selected.isEmpty() ? -1 : selected.front()->data(0, Qt::UserRole).toInt();
  }
  // The iterator also walks items inside collapsed branches, so an item is found whether or not it
  // can be seen.
  QTreeWidgetItem* tree_item(int node) const {
    QTreeWidgetItemIterator it(dialog_->Tree());
    for (; *it; ++it) {
      if ((*it)->data(0, Qt::UserRole).toInt() == node) return *it;
    }
    return nullptr;
  }
  // Reads the file afresh on each call. A file that cannot be opened gives an empty string, in
  // which a search for an entry finds nothing.
  std::string operation_log() const {
    QFile file(base_.filePath("logfiles/operation.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
  }
  // Which of the page commands are enabled, in menu order.
  QList<bool> page_command_states() const {
    // The list has ten entries, and their order must match the enabled column in
    // CommandStatesFollowTheNode_data(); changing one means changing all the expected lists.
    QList<bool> out;
    for (const char* name :
         {"new", "edit", "delete", "search", "first", "previous", "next", "last", "items_per_page", "refresh"})
      out << action(name)->isEnabled();
    return out;
  }

 private slots:
  // Prepares the directory once for all tests. The configuration is a copy, so the saves made by
  // the tests do not touch the source tree, and both the file and the log directories exist before
  // the engine is initialised on them.
  void initTestCase() {
    QVERIFY(base_.isValid());
    QVERIFY(QFile::copy(BASTIVO_SOURCE_DIR "/data/config.xml", base_.filePath("config.xml")));
    // QFile::copy() carries the permissions over, so a read-only source would give a copy that
    // Save cannot write.
    QVERIFY(QFile::setPermissions(base_.filePath("config.xml"), QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(create_log_directories(base_.path().toStdString()), 0);
    // Relative paths now resolve inside the temporary directory.
    QVERIFY(QDir::setCurrent(base_.path()));
    engine_initialize(base_.path().toUtf8().constData());
  }

  // Counterpart of engine_initialize(), which also runs once for the whole run rather than per
  // test.
  void cleanupTestCase() { engine_quit(); }

  // Builds a fresh window for each test. The order matters: the recorder comes first, and the page
  // factory is set before Initialize() so that the window's pages come from it.
  void init() {
    boxes_ = std::make_unique<test::BoxRecorder>();
    // The modified flag lives outside the window and survives it:
    // ExitAfterAFailedSaveMayLeaveTheChangesUnsaved, for one, ends with it still set.
    set_modified(0);
    runner_ = new CEngineRunner;
    // With true the window may save. SaveNeverWritesAfterAFailedLoad passes false and expects Save
    // to be refused.
    dialog_ = new CMainDialog(runner_, true);
    test_pages_ = {};
    status_at_page_creation_.clear();
    dialog_->SetPageFactory([this](int node, QWidget* parent) -> CPage* {
      // Node 0's page is requested before the window has navigated to it, so the status bar still
      // shows its initial text.
      if (node == 0) status_at_page_creation_ = status_text();
      switch (node) {
        case kNodeBasicSetting:
        case kNodeAdvancedSetting:
        case kNodeFileTypes:
        case kNodeOperationLog:
        case kNodeAttackLog:
        case kNodeAccessLog:
          // Stores the pointer for the test and returns it to the window in one step.
          return test_pages_[node] = new TestPage(parent);
        default:
          // The remaining nodes get their real pages, which is what lets the overview lists be
          // double-clicked for real.
          return CreateNodePage(node, parent);
      }
    });
    dialog_->Initialize();
    // Clicks and geometry checks need a window that is really on screen and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(dialog_));
  }

  // The window goes before the runner it was given. The runner double's timers use the runner as
  // their context object, so deleting it also drops a wait that is still pending.
  void cleanup() {
    delete dialog_;
    dialog_ = nullptr;
    delete runner_;
    runner_ = nullptr;
    // A test that leaves the engine running, or fails halfway, must not pass it on to the next
    // one.
    if (engine_is_running()) engine_stop_service();
    boxes_.reset();
  }

  // Compares the texts before and after the first navigation: the English title was there when the
  // first page was created, and the root node's label has replaced it once init() is done.
  void StartsOnTheSiteNodeWithItsTexts() {
    QCOMPARE(status_at_page_creation_, QString("Bastivo - Web Application Firewall"));
    QCOMPARE(dialog_->CurrentNode(), 0);
    QCOMPARE(selected_node(), 0);
    QCOMPARE(status_text(), utf8("站点安全管理"));
    QCOMPARE(dialog_->InfoBar()->Text(), utf8("站点安全管理"));
    QCOMPARE(dialog_->InfoPage()->Text(), utf8("\r\n\r\n欢迎使用Quillon保护您的Web站点!"));
    // The label shows the help text with plain line feeds, while InfoPage()->Text() above keeps
    // the carriage returns of the catalogue.
    QCOMPARE(dialog_->findChild<QLabel*>("helpText")->text(), utf8("\n\n欢迎使用Quillon保护您的Web站点!"));
    QCOMPARE(dialog_->windowTitle(), utf8("Quillon - Web 应用防火墙"));
    QVERIFY(dialog_->windowState() & Qt::WindowMaximized);
    QVERIFY(!dialog_->windowIcon().isNull());
    // Checks all nodes, so a page left visible behind the root's page would be noticed.
    for (int node = 0; node < kNodeCount; ++node) QCOMPARE(dialog_->NodePage(node)->isVisible(), node == 0);
    QVERIFY(dialog_->InfoPage()->isVisible());
    // The tray's tool tip differs from the title by the blank before "应用".
    QCOMPARE(MessageCatalog::Text(kTextTrayToolTip), utf8("Quillon - Web应用防火墙"));
    QCOMPARE(MessageCatalog::Twin(kTextWindowTitle), QString("Bastivo - Web Application Firewall"));
  }

  void TreeHoldsTheThirteenNodesInOrder() {
    // Walking the visible items from the top reaches every node: all
    // branches are expanded.
    QStringList labels;
    QList<int> nodes;
    QStringList bold;
    for (QTreeWidgetItem* item = dialog_->Tree()->topLevelItem(0); item; item = dialog_->Tree()->itemBelow(item)) {
      labels << item->text(0);
      nodes << item->data(0, Qt::UserRole).toInt();
      if (item->font(0).bold()) bold << item->text(0);
      QVERIFY(!item->icon(0).isNull());
      // An icon made from a file name is not null even when the file cannot be loaded, so the
      // pixmap is asked for as well.
      QVERIFY(!item->icon(0).pixmap(16, 16).isNull());
    }
    QCOMPARE(nodes, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    QCOMPARE(labels, (QStringList{utf8("站点安全管理"), utf8("基本设置"), utf8("高级设置"), utf8("安全规则"),
                                  utf8("请求方法"), utf8("缓冲区长度"), utf8("文件类型过滤"), utf8("基本规则集"),
                                  utf8("系统日志"), utf8("日志选项"), utf8("操作日志"), utf8("攻击日志"),
                                  utf8("访问日志")}));
    QCOMPARE(bold, (QStringList{utf8("站点安全管理"), utf8("基本设置"), utf8("高级设置"), utf8("安全规则"),
                                utf8("系统日志")}));
    // The flat walk above shows order but not nesting, so the parents are sampled here: 4 lies
    // under 3, 12 under 8, and 8 under the root.
    QCOMPARE(tree_item(4)->parent(), tree_item(3));
    QCOMPARE(tree_item(12)->parent(), tree_item(8));
    QCOMPARE(tree_item(8)->parent(), tree_item(0));
  }

  void DoubleClickInTheRootOverviewNavigates() {
    auto* list = dialog_->NodePage(0)->findChild<QListWidget*>("overviewList");
    QVERIFY(list);
    QCOMPARE(list->count(), 4);
    QCOMPARE(list->iconSize(), QSize(32, 32));
    // value(0) gives null for an empty result, which the next check turns into a plain test
    // failure.
    QListWidgetItem* item = list->findItems(utf8("系统日志"), Qt::MatchExactly).value(0);
    QVERIFY(item);
    // Item rectangles are in viewport coordinates, so the click has to go to the viewport and not
    // to the list itself.
    double_click(list->viewport(), list->visualItemRect(item).center());
    QCOMPARE(dialog_->CurrentNode(), 8);
    QVERIFY(dialog_->NodePage(8)->isVisible());
    QVERIFY(!dialog_->NodePage(0)->isVisible());
    QCOMPARE(selected_node(), 8);
    QCOMPARE(status_text(), utf8("系统日志"));
    QCOMPARE(dialog_->InfoPage()->Text(),
             utf8("\r\n\r\n日志功能包括日志选项、操作日志、访问日志以及攻击日志等功能. "
                  "管理员对Quillon所进行的所有关键操作都会记录在操作日志中; 用户在对Web服务器访问时便会产生一条存取日志; "
                  "如果服务器遭到外部的攻击, 便会产生一条攻击日志."));

    // From the rules overview to the file types page: its commands light up.
    dialog_->ShowNode(3);
    auto* rules = dialog_->NodePage(3)->findChild<QListWidget*>("overviewList");
    QListWidgetItem* file_types = rules->findItems(utf8("文件类型过滤"), Qt::MatchExactly).value(0);
    QVERIFY(file_types);
    double_click(rules->viewport(), rules->visualItemRect(file_types).center());
    QCOMPARE(dialog_->CurrentNode(), 6);
    // Polled, so that states which are updated in a later turn of the event loop are accepted too.
    QTRY_COMPARE(page_command_states(),
                 (QList<bool>{true, true, true, false, false, false, false, false, false, false}));
  }

  void DoubleClickOnEmptySpaceDoesNothing() {
    auto* list = dialog_->NodePage(0)->findChild<QListWidget*>("overviewList");
    // Five pixels in from the bottom right corner. The check that follows makes sure no item lies
    // there, as otherwise the test would be about navigation after all.
    const QPoint empty(list->viewport()->width() - 5, list->viewport()->height() - 5);
    QVERIFY(!list->itemAt(empty));
    double_click(list->viewport(), empty);
    QCOMPARE(dialog_->CurrentNode(), 0);
    QVERIFY(dialog_->NodePage(0)->isVisible());
    QCOMPARE(selected_node(), 0);
  }

  void CollapsedBranchKeepsTheSelection() {
    tree_item(3)->setExpanded(false);
    dialog_->ShowNode(4);
    // The page is shown, but the item inside the collapsed branch is not
    // found, so the tree keeps its selection.
    QCOMPARE(dialog_->CurrentNode(), 4);
    QVERIFY(dialog_->NodePage(4)->isVisible());
    QCOMPARE(status_text(), utf8("请求方法"));
    QCOMPARE(selected_node(), 0);
    // Node 4 is already the current one, yet showing it again selects its item now that the branch
    // is open. Asking for the current node is therefore not a no-op.
    tree_item(3)->setExpanded(true);
    dialog_->ShowNode(4);
    QCOMPARE(selected_node(), 4);
  }

  void ClickInTheTreeShowsTheNode() {
    QTreeWidget* tree = dialog_->Tree();
    // The rectangle is usable because the branches start expanded; an item in a collapsed branch
    // has no visible area to click.
    const QRect rect = tree->visualItemRect(tree_item(11));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(dialog_->CurrentNode(), 11);
    QVERIFY(dialog_->NodePage(11)->isVisible());
    QCOMPARE(dialog_->InfoBar()->Text(), utf8("攻击日志"));
  }

  void ShowingANodeAgainReloadsItsPage() {
    dialog_->ShowNode(1);
    // Taken as a baseline, because the exact number of refreshes during the first showing is left
    // open. Only the second showing must add exactly one.
    const int first = page(1)->refreshes;
    QVERIFY(first >= 1);
    dialog_->ShowNode(1);
    QCOMPARE(page(1)->refreshes, first + 1);
    // Node 2's page is never refreshed when shown.
    dialog_->ShowNode(2);
    dialog_->ShowNode(2);
    QCOMPARE(page(2)->refreshes, 0);
  }

  void HelpTextFollowsEveryNavigation() {
    dialog_->ShowNode(10);
    QCOMPARE(dialog_->InfoPage()->Text(),
             utf8("\r\n\r\n操作日志显示用户的历史操作信息. 从历史记录中可以确认管理中的某一次操作."));
    dialog_->ShowNode(11);
    QCOMPARE(dialog_->InfoPage()->Text(),
             utf8("\r\n为了有据可循, 同时也为了更好的保护Web站点, Quillon提供了攻击日志功能, "
                  "目的是为了保存攻击者对Web站点的攻击信息. 攻击日志会按照用户IP地址、日期、时间、方法、URL、协议、"
                  "响应码这样的格式记载, 并且可以通过拒绝原因来指明攻击攻击者使用的方法."));
    // Node 5's text has one leading line break, its English twin none.
    QVERIFY(MessageCatalog::Text(kHelpTexts, 5).startsWith(utf8("\r\n在HTTP报文头中")));
    QVERIFY(MessageCatalog::Twin(kHelpTexts, 5).startsWith("The settings of the Buffer Length"));
  }

  // Reads the menus and the toolbar as lists of texts and tool tips, with separators, so a moved,
  // missing or regrouped command shows up as a difference between lists.
  void MenuBarAndToolBarShareTheCommandsInOrder() {
    QStringList menus;
    for (QAction* menu : dialog_->menuBar()->actions()) menus << menu->text();
    QCOMPARE(menus, (QStringList{utf8("站点(&S)"), utf8("操作(&O)"), utf8("视图(&V)"), utf8("工具(&T)"), utf8("帮助(&H)")}));
    const QList<QAction*> top = dialog_->menuBar()->actions();
    QCOMPARE(action_texts(top[0]->menu()->actions()),
             (QStringList{utf8("启动(&R)"), utf8("停止(&T)"), "|", utf8("保存(&S)"), "|", utf8("退出(&X)")}));
    QCOMPARE(action_texts(top[1]->menu()->actions()),
             (QStringList{utf8("新建(&N)"), utf8("编辑(&E)"), utf8("删除(&D)"), "|", utf8("搜索(&S)")}));
    QCOMPARE(action_texts(top[2]->menu()->actions()),
             (QStringList{utf8("刷新(&R)"), "|", utf8("第一页(&F)"), utf8("前一页(&P)"), utf8("后一页(&N)"), utf8("最后一页(&L)"), "|",
                          utf8("配置(&C)")}));
    QCOMPARE(action_texts(top[3]->menu()->actions()), (QStringList{utf8("向导(&W)")}));
    QCOMPARE(action_texts(top[4]->menu()->actions()), (QStringList{"&bastivo.example", "|", utf8("关于(&A)")}));

    auto* bar = dialog_->findChild<QToolBar*>("toolBar");
    QCOMPARE(bar->iconSize(), QSize(16, 16));
    QStringList tips;
    for (QAction* button : bar->actions()) tips << (button->isSeparator() ? QStringLiteral("|") : button->toolTip());
    QCOMPARE(tips, (QStringList{utf8("启动Quillon防火墙服务"), utf8("停止Quillon防火墙服务"), "|",
                                utf8("保存当前配置"), "|", utf8("新建"), utf8("编辑"), utf8("删除"), "|",
                                utf8("搜索"), "|", utf8("配置向导"), "|", utf8("重新读取日志 (F5)"),
                                utf8("跳转到第一页"), utf8("跳转到前一页"),
                                utf8("跳转到后一页"), utf8("跳转到最后一页"), "|", utf8("配置每页显示的条目数量"),
                                "|", utf8("显示版权和版本信息")}));
    // One action behind the menu entry and the button, with the same icon.
    QCOMPARE(top[0]->menu()->actions().first(), bar->actions().first());
    QVERIFY(!bar->actions().first()->icon().isNull());
    QCOMPARE(action("exit")->toolTip(), utf8("退出Quillon应用防火墙"));
    // The lookup by command id must give the very same object as the menu entry, so that a state
    // set through one is seen in the other.
    QCOMPARE(dialog_->Action(kCmdWizard), top[3]->menu()->actions().first());
  }

  // The keyboard reaches every command: F10 and Alt alone move to the menu
  // bar, Alt and a menu's letter open it, a letter picks its entry, and
  // Ctrl+S saves.
  void KeyboardReachesTheMenusAndSave() {
    // Menu keys and shortcuts are handled only in the active window, so activation is requested
    // and waited for.
    QApplication::setActiveWindow(dialog_);
    QVERIFY(QTest::qWaitForWindowActive(dialog_));
    QMenuBar* bar = dialog_->menuBar();
    const QList<QAction*> top = bar->actions();

    QTest::keyClick(dialog_, Qt::Key_F10);
    QTRY_COMPARE(bar->activeAction(), top[0]);
    // Two Escapes may be needed: one for a menu that has dropped down and one to leave the menu
    // bar. The receiver is looked up anew for the second, since the first may have closed the
    // popup.
    QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : bar, Qt::Key_Escape);
    QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : bar, Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());

    QTest::keyClick(dialog_, Qt::Key_Alt);
    QTRY_COMPARE(bar->activeAction(), top[0]);
    QTest::keyClick(bar, Qt::Key_Escape);

    // Alt+H opens 帮助; A picks 关于 there.
    bool about_shown = false;
    // Takes the place of running the box, so the test does not block in a modal loop. The lambda
    // refers to a local variable, so it is removed again before the test ends.
    MessageBoxes::SetDialogHandler([&](QDialog* box) {
      about_shown = box->objectName() == "aboutBox";
      return int(QDialog::Accepted);
    });
    QTest::keyClick(dialog_, Qt::Key_H, Qt::AltModifier);
    QTRY_VERIFY(top[4]->menu()->isVisible());
    QTest::keyClick(top[4]->menu(), Qt::Key_A);
    QTRY_VERIFY(about_shown);
    MessageBoxes::SetDialogHandler({});

    // Set so that the reset to 0 below can be put down to the save that Ctrl+S started.
    set_modified(1);
    QTest::keyClick(dialog_, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(boxes_->texts(), QStringList{utf8("配置已经成功保存!")});
    QCOMPARE(is_modified(), 0);
    QCOMPARE(action("save")->shortcut(), QKeySequence(QKeySequence::Save));
    // The command table's Refresh row carries F5 for the log pages to use.
    QCOMPARE(dialog_->Action(kCmdRefresh)->shortcut(), QKeySequence(Qt::Key_F5));
  }

  void CommandStatesFollowTheNode_data() {
    QTest::addColumn<int>("node");
    QTest::addColumn<int>("items");
    // new edit delete search first previous next last items/page refresh
    QTest::addColumn<QList<bool>>("enabled");
    QTest::newRow("site") << 0 << 0
                          << QList<bool>{false, false, false, false, false, false, false, false, false, false};
    QTest::newRow("file types")
        << 6 << 0 << QList<bool>{true, true, true, false, false, false, false, false, false, false};
    QTest::newRow("basic rules") << 7 << 0
                                 << QList<bool>{false, false, false, false, false, false, false, false, false, false};
    // Every log page is searched and read again, also an empty one.
    QTest::newRow("empty log") << 10 << 0
                               << QList<bool>{false, false, false, true, false, false, false, false, false, true};
    // 25 items fill exactly one page: there is nowhere to go, but the page size can be chosen
    // because the log has entries.
    QTest::newRow("one page of log") << 11 << 25
                                     << QList<bool>{false, false, false, true, false, false, false, false, true, true};
    // One item more starts a second page, so next and last light up, while first and previous stay
    // off on page one.
    QTest::newRow("two pages of log") << 12 << 26
                                      << QList<bool>{false, false, false, true, false, false, true, true, true, true};
  }

  void CommandStatesFollowTheNode() {
    QFETCH(int, node);
    QFETCH(int, items);
    QFETCH(QList<bool>, enabled);
    // All three log pages get the same count, so a data row may name any of them.
    for (TestPage* log : {page(10), page(11), page(12)}) log->items = items;
    // From a log node first, so that leftovers of its paging would show.
    page(12)->items = std::max(items, 26);
    // With at least 26 items this page has a successor, so next and last have been enabled before
    // the node under test is shown.
    dialog_->ShowNode(12);
    // Back to the row's own count. For a row on node 12 the ShowNode() call below has to pick this
    // value up again.
    page(12)->items = items;
    dialog_->ShowNode(node);
    QTRY_COMPARE(page_command_states(), enabled);
    // The menu entries carry the same states when their menu opens.
    QMenu* operation = dialog_->menuBar()->actions()[1]->menu();
    // Emitted by hand, because the menu is not really opened here and its entries are checked as
    // if it were.
    emit operation->aboutToShow();
    QCOMPARE(operation->actions()[0]->isEnabled(), enabled[0]);
  }

  void PagingMovesAndRecomputesTheStates() {
    // 26 items make two pages. One step forward therefore reaches the last page, and the two pairs
    // of paging commands swap their states.
    page(12)->items = 26;
    dialog_->ShowNode(12);
    QTRY_COMPARE(page_command_states(),
                 (QList<bool>{false, false, false, true, false, false, true, true, true, true}));
    action("next")->trigger();
    QCOMPARE(page(12)->index, 1);
    QTRY_COMPARE(page_command_states(),
                 (QList<bool>{false, false, false, true, true, true, false, false, true, true}));
    action("first")->trigger();
    QCOMPARE(page(12)->index, 0);
    QTRY_COMPARE(page_command_states(),
                 (QList<bool>{false, false, false, true, false, false, true, true, true, true}));
    // A page that moves by itself reports it; the states follow.
    page(12)->index = 1;
    emit page(12)->PagingChanged();
    QTRY_VERIFY(action("first")->isEnabled());
  }

  // Search and F5 reach the log page shown; the status bar says where in
  // the log it stands, and only while a log page is shown.
  void SearchRefreshAndTheStatusBarOnLogPages() {
    // 60 items at 25 a page give (60 + 24) / 25 = 3 pages, the last one holding 10.
    page(11)->items = 60;
    page(11)->index = 0;
    dialog_->ShowNode(11);
    auto* paging = dialog_->findChild<QLabel*>("pagingText");
    QVERIFY(paging->isVisibleTo(dialog_));
    QCOMPARE(paging->text(), QString("page 1 of 3"));
    QCOMPARE(action("refresh")->shortcut(), QKeySequence(QKeySequence::Refresh));
    QCOMPARE(action("refresh")->shortcut(), QKeySequence(Qt::Key_F5));
    QTRY_VERIFY(action("refresh")->isEnabled());
    // Taken after the page was shown, so the difference is due to the refresh command alone.
    const int refreshes = page(11)->refreshes;
    action("refresh")->trigger();
    QCOMPARE(page(11)->refreshes, refreshes + 1);
    action("search")->trigger();
    QCOMPARE(page(11)->searches, 1);
    action("last")->trigger();
    QCOMPARE(paging->text(), QString("page 3 of 3"));
    dialog_->ShowNode(kNodeFileTypes);
    QVERIFY(!paging->isVisibleTo(dialog_));
    const int shown = page(kNodeFileTypes)->refreshes;
    // RunCommand() goes by id and past the enabled state of the actions, so this tests that the
    // window itself does not pass log commands to a page that is not a log, nor to the log page
    // shown before.
    dialog_->RunCommand(kCmdSearch);
    dialog_->RunCommand(kCmdRefresh);
    QCOMPARE(page(11)->searches, 1);
    QCOMPARE(page(kNodeFileTypes)->refreshes, shown);
  }

  void PageCommandsReachOnlyThePageTheyBelongTo() {
    dialog_->ShowNode(6);
    QTRY_VERIFY(action("new")->isEnabled());
    action("new")->trigger();
    action("edit")->trigger();
    action("delete")->trigger();
    QCOMPARE(page(6)->commands, (QList<int>{kCmdNew, kCmdEdit, kCmdDelete}));
    // From the page's own context menu, as a command id.
    emit page(6)->CommandRequested(kCmdDelete);
    QCOMPARE(page(6)->commands.size(), 4);
    dialog_->ShowNode(10);
    // Neither the page shown, which is a log, nor the file types page shown before may receive it:
    // the earlier count stays at 4.
    dialog_->RunCommand(kCmdNew);
    QCOMPARE(page(6)->commands.size(), 4);
    QVERIFY(page(10)->commands.isEmpty());
  }

  void SaveWritesTheFileAndTheOperationLog() {
    // Changes the configuration in memory only. The new name then serves as a marker in the saved
    // file and in the operation log entry.
    with_config([](SiteConfig& config) { config.site_name = "saved shop"; });
    set_modified(1);
    action("save")->trigger();
    QCOMPARE(boxes_->calls().size(), 1);
    QCOMPARE(boxes_->calls()[0].icon, BoxIcon::Information);
    QCOMPARE(boxes_->calls()[0].caption, utf8("保存配置"));
    QCOMPARE(boxes_->calls()[0].text, utf8("配置已经成功保存!"));
    QFile file(base_.filePath("config.xml"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("saved shop"));
    QVERIFY(operation_log().find("[ Save ] [ saved shop ]") != std::string::npos);
    QCOMPARE(is_modified(), 0);
  }

  // Save reads back what it wrote as the service would: a setting the
  // service would refuse is said at once, after the saved box, with the
  // file, the element, the attribute and the value.
  void SaveShowsWhatTheServiceWouldReport() {
    // A path inside the temporary directory where no file exists, so reading the certificate fails
    // with a predictable reason.
    const std::string ssl = base_.filePath("ssl/none.crt").toStdString();
    // Swaps in a port of 0 and an unreadable certificate and returns the old values. The key is
    // missing as well, but the expected report ends with the certificate.
    const auto [port, certificate, key] = with_config([&](SiteConfig& config) {
      const auto kept = std::tuple{config.listen_port, config.server_certificate, config.server_key};
      config.listen_port = 0;
      config.ssl_enable = 1;
      config.server_certificate = ssl;
      config.server_key = base_.filePath("ssl/none.key").toStdString();
      return kept;
    });
    action("save")->trigger();
    // Restored before the first check, because a failing QCOMPARE leaves the test function at once
    // and the later tests would inherit the broken configuration.
    with_config([&](SiteConfig& config) {
      config.listen_port = port;
      config.ssl_enable = 0;
      config.server_certificate = certificate;
      config.server_key = key;
    });
    QCOMPARE(boxes_->calls().size(), 2);
    QCOMPARE(boxes_->calls()[0].text, utf8("配置已经成功保存!"));
    const BoxCall told = boxes_->calls()[1];
    QCOMPARE(told.icon, BoxIcon::Warning);
    QCOMPARE(told.caption, utf8("保存配置"));
    const QString path = base_.filePath("config.xml");
    QCOMPARE(told.text, utf8("配置已经保存。后台服务启动或重新载入该配置时会报告：\n") + path +
                            ": error: <site listen_port=\"0\">: the configuration gives no listening port (the "
                            "listen_port attribute of <site>)\n" +
                            path + ": error: <ssl>: the certificate " + QString::fromStdString(ssl) +
                            " cannot be read: No such file or directory");
    // Saved as it is, and the next save of a sound configuration says
    // nothing more.
    boxes_->Clear();
    // With the old values back, the same command shows just the success box, so the warning above
    // came from the settings.
    action("save")->trigger();
    QCOMPARE(boxes_->texts(), QStringList{utf8("配置已经成功保存!")});
  }

  // Save, start and stop are counted in turn, and each must refresh the shown operation log
  // exactly once: shown + 1, + 2 and + 3.
  void ShownLogPageFollowsTheConsolesOwnEntries() {
    dialog_->ShowNode(kNodeOperationLog);
    TestPage* log = page(kNodeOperationLog);
    const int shown = log->refreshes;
    log->items = 30;  // the entry just written starts a second page
    action("save")->trigger();
    QCOMPARE(log->refreshes, shown + 1);
    QTRY_VERIFY(action("next")->isEnabled());

    const quint16 port = free_port();
    with_config([&](SiteConfig& config) { config.listen_port = port; });
    // The spy is attached before the command runs, so that the signal cannot be missed.
    QSignalSpy started(runner_, &CEngineRunner::StartFinished);
    action("start")->trigger();
    QTRY_COMPARE(started.count(), 1);
    QCOMPARE(log->refreshes, shown + 2);
    QSignalSpy stopped(runner_, &CEngineRunner::StopFinished);
    // Sent by id, so it does not depend on the stop action having been enabled yet.
    dialog_->RunCommand(kCmdStop);
    QTRY_COMPARE(stopped.count(), 1);
    QCOMPARE(log->refreshes, shown + 3);

    // A page that is not shown is left alone.
    dialog_->ShowNode(kNodeBasicSetting);
    action("save")->trigger();
    QCOMPARE(log->refreshes, shown + 3);
  }

  // A failed save says which file and why, and leaves the changes marked
  // unsaved: Exit then says so and offers to save again. Saved, it exits.
  void SaveFailureSaysWhyAndExitOffersToSaveAgain() {
    // A directory where the file should be: refused also for root.
    QVERIFY(QDir(base_.path()).mkpath("blocked.xml"));
    const QString blocked = base_.filePath("blocked.xml");
    // Points the configuration at the directory and hands back the real path, which is needed
    // again further down. Opening a directory for writing fails with "Is a directory", the reason
    // expected in the box.
    const std::string kept = with_config([&](SiteConfig& config) {
      std::string old = config.config_path;
      config.config_path = blocked.toStdString();
      return old;
    });
    QSignalSpy confirmed(dialog_, &CMainDialog::ExitConfirmed);
    set_modified(1);
    action("save")->trigger();
    QCOMPARE(boxes_->calls().size(), 1);
    QCOMPARE(boxes_->calls()[0].icon, BoxIcon::Error);
    QCOMPARE(boxes_->calls()[0].caption, utf8("错误信息"));
    QCOMPARE(boxes_->calls()[0].text, utf8("配置保存失败!\r\n文件: %1\r\n原因: Is a directory").arg(blocked));
    // The failed save must not clear the flag, or Exit would have nothing to warn about.
    QCOMPARE(is_modified(), 1);

    // Exit: the changes are not saved. Cancel stays; so does a save that
    // fails again.
    const QString unsaved = utf8("上次保存配置失败, 您的修改尚未保存!\r\n是否再次保存配置后退出?");
    action("exit")->trigger();
    QCOMPARE(boxes_->calls().last().text, unsaved);
    QCOMPARE(boxes_->calls().last().buttons, BoxButtons::SaveDiscardCancel);
    // The answer is set before the action is triggered, because the question is raised and
    // answered while trigger() runs. The save fails again, so the last box is the error and no
    // exit is confirmed.
    boxes_->Answer(BoxAnswer::Save);
    action("exit")->trigger();
    QCOMPARE(boxes_->texts().last(), utf8("配置保存失败!\r\n文件: %1\r\n原因: Is a directory").arg(blocked));
    QCOMPARE(confirmed.count(), 0);

    // Once the file can be written, Save from the question saves and exits.
    with_config([&](SiteConfig& config) { config.config_path = kept; });
    boxes_->Answer(BoxAnswer::Save);
    action("exit")->trigger();
    // Looks at the last two boxes only, as the earlier failures are still recorded: first the
    // question, then the success message.
    QCOMPARE(boxes_->texts().mid(boxes_->texts().size() - 2),
             (QStringList{unsaved, utf8("配置已经成功保存!")}));
    QCOMPARE(is_modified(), 0);
    QCOMPARE(confirmed.count(), 1);
  }

  // mkpath() also succeeds when the directory is already there, so it does not matter whether the
  // previous test has created it.
  void ExitAfterAFailedSaveMayLeaveTheChangesUnsaved() {
    QVERIFY(QDir(base_.path()).mkpath("blocked.xml"));
    const std::string kept = with_config([&](SiteConfig& config) {
      std::string old = config.config_path;
      config.config_path = base_.filePath("blocked.xml").toStdString();
      return old;
    });
    QSignalSpy confirmed(dialog_, &CMainDialog::ExitConfirmed);
    set_modified(1);
    action("save")->trigger();
    // The path is made writable again before Exit, so a flag that is still set at the end shows
    // that Discard really skipped the save.
    with_config([&](SiteConfig& config) { config.config_path = kept; });
    boxes_->Answer(BoxAnswer::Discard);
    action("exit")->trigger();
    QCOMPARE(confirmed.count(), 1);
    // The failed save and the question. A third box would mean that Discard had tried to save
    // after all.
    QCOMPARE(boxes_->calls().size(), 2);
    QCOMPARE(is_modified(), 1);
  }

  void SaveNeverWritesAfterAFailedLoad() {
    // A second window that is told loading failed. It lives on the stack and so is gone before
    // cleanup() deletes the runner it shares.
    CMainDialog refused(runner_, false);
    refused.Initialize();
    QFile file(base_.filePath("config.xml"));
    const QDateTime before = QFileInfo(file).lastModified();
    // The comma operator opens the file first and then yields its content.
    const QByteArray content = (file.open(QIODevice::ReadOnly), file.readAll());
    file.close();
    // Makes the configuration in memory differ from the file, so that a write would change the
    // content compared below.
    with_config([](SiteConfig& config) { config.site_name = "never written"; });
    refused.RunCommand(kCmdSave);
    QCOMPARE(boxes_->texts(), QStringList{utf8("配置保存失败!\r\n文件: %1\r\n原因: 启动时未能载入该配置文件, "
                                               "为免当前使用的默认配置覆盖它, 本次运行不保存配置")
                                              .arg(base_.filePath("config.xml"))});
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QCOMPARE(QFileInfo(file).lastModified(), before);
  }

  void ExitAsksWithTheTextThatFits() {
    QSignalSpy confirmed(dialog_, &CMainDialog::ExitConfirmed);
    // Modified, but no save has failed in this window. The question is therefore the plain Yes or
    // No one, not the one offering Save, Discard and Cancel.
    set_modified(1);
    action("exit")->trigger();
    QCOMPARE(boxes_->calls().size(), 1);
    const BoxCall asked = boxes_->calls()[0];
    QCOMPARE(asked.text, utf8("您已经修改了当前配置, 建议在退出程序之前保存您的配置!\r\n请确认是否立即退出程序!"));
    QCOMPARE(asked.buttons, BoxButtons::YesNo);
    QCOMPARE(asked.icon, BoxIcon::Information);
    QCOMPARE(asked.caption, QString("Bastivo"));
    QCOMPARE(confirmed.count(), 0);  // answered No
    QVERIFY(dialog_->isVisible());

    set_modified(0);
    boxes_->Answer(BoxAnswer::Yes);
    // The close button asks the same question.
    dialog_->close();
    QCOMPARE(boxes_->texts().last(), utf8("请确认是否立即退出程序!"));
    QCOMPARE(confirmed.count(), 1);
  }

  void EnterAndEscapeDoNothing() {
    QSignalSpy confirmed(dialog_, &CMainDialog::ExitConfirmed);
    // Sent to the tree and to the window itself, because a key goes to the focused widget first
    // and reaches the window only if that widget leaves it alone.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
      QTest::keyClick(dialog_->Tree(), key);
      QTest::keyClick(dialog_, key);
    }
    QVERIFY(dialog_->isVisible());
    QVERIFY(boxes_->calls().isEmpty());
    QCOMPARE(confirmed.count(), 0);
    QCOMPARE(dialog_->CurrentNode(), 0);
  }

  // Follows one full cycle from stopped to running and back, and checks at each stage that just
  // one of the two lamps is lit.
  void StartAndStopSetTheLamps() {
    auto* running = dialog_->findChild<QLabel*>("runningLamp");
    auto* stopped = dialog_->findChild<QLabel*>("stoppedLamp");
    QCOMPARE(running->property("lit").toBool(), false);
    QCOMPARE(stopped->property("lit").toBool(), true);
    QTRY_VERIFY(action("start")->isEnabled());
    QVERIFY(!action("stop")->isEnabled());
    // A port found free just now, so that the engine can listen on it and the client below can
    // connect.
    const quint16 port = free_port();
    with_config([&](SiteConfig& config) { config.listen_port = port; });

    QSignalSpy finished(runner_, &CEngineRunner::StartFinished);
    action("start")->trigger();
    // While the fixed wait runs, every command is disabled and the cursor
    // busy; an Exit waits for it to end.
    QVERIFY(runner_->IsBusy());
    QTRY_VERIFY(!action("save")->isEnabled());
    QVERIFY(!action("exit")->isEnabled());
    // Null when no busy cursor is set, so the same call serves to check below that it was removed.
    QVERIFY(QApplication::overrideCursor());
    // The exit action is disabled during the wait, so the command is sent by id. No box may appear
    // yet; the question comes once the start has finished.
    dialog_->RunCommand(kCmdExit);
    QVERIFY(boxes_->calls().isEmpty());
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished[0][0].toBool(), true);
    QVERIFY(!QApplication::overrideCursor());
    // Polled, since the postponed question may come after StartFinished. It is not answered with
    // Yes, so the window stays open for the rest of the test.
    QTRY_COMPARE(boxes_->texts(), QStringList{utf8("请确认是否立即退出程序!")});
    QCOMPARE(running->property("lit").toBool(), true);
    QCOMPARE(stopped->property("lit").toBool(), false);
    QTRY_VERIFY(action("stop")->isEnabled());
    QVERIFY(!action("start")->isEnabled());
    // The engine answers on its port.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(2000));
    client.close();

    // Stopping has a wait of its own: the runner double stops the engine at once but reports it
    // only when the timer fires.
    QSignalSpy stopped_signal(runner_, &CEngineRunner::StopFinished);
    action("stop")->trigger();
    QTRY_COMPARE(stopped_signal.count(), 1);
    QCOMPARE(running->property("lit").toBool(), false);
    QCOMPARE(stopped->property("lit").toBool(), true);
    QTRY_VERIFY(action("start")->isEnabled());
    const std::string log = operation_log();
    QVERIFY(log.rfind("StartService") != std::string::npos);
    // Searched from the end, because earlier tests have written start and stop entries to the same
    // log. It is the latest pair whose order counts.
    QVERIFY(log.rfind("StopService") > log.rfind("StartService"));
  }

  void LampsShowStoppedAfterAFailedListen() {
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::Any));
    with_config([&](SiteConfig& config) { config.listen_port = taken.serverPort(); });
    QSignalSpy finished(runner_, &CEngineRunner::StartFinished);
    QTRY_VERIFY(action("start")->isEnabled());
    action("start")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished[0][0].toBool(), false);
    QCOMPARE(boxes_->calls().size(), 1);  // the runner says why
    QCOMPARE(dialog_->findChild<QLabel*>("runningLamp")->property("lit").toBool(), false);
    QCOMPARE(dialog_->findChild<QLabel*>("stoppedLamp")->property("lit").toBool(), true);
    QTRY_VERIFY(action("start")->isEnabled());
    QVERIFY(!action("stop")->isEnabled());
  }

  void InfoBarMenuNavigates() {
    CInfoBar* bar = dialog_->InfoBar();
    QStringList offered;
    // An index into the offered entries. The handler reads it by reference, so the test can change
    // the choice between clicks, with -1 standing for a dismissed menu.
    int chosen = 2;  // "安全规则"
    MessageBoxes::SetMenuHandler([&](QMenu* menu) -> QAction* {
      offered = action_texts(menu->actions());
      return chosen < 0 ? nullptr : menu->actions()[chosen];
    });
    const QRect area = bar->ClickableRect();
    QVERIFY(area.width() > 0);
    // The area is framed while the pointer is over it.
    auto move_to = [&](QPoint at) {
      // Built and sent by hand, so the result does not depend on where the real pointer is.
      QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(bar, &move);
    };
    move_to(area.center());
    QVERIFY(bar->IsHovered());
    move_to(QPoint(area.right() + 20, area.center().y()));
    QVERIFY(!bar->IsHovered());
    // Two pixels inside the right edge; the later click at x = 5 tries the left end. Together they
    // show that the area opens the menu across its width.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(area.right() - 2, area.center().y()));
    QCOMPARE(offered,
             (QStringList{utf8("基本设置(&B)"), utf8("高级设置(&A)"), utf8("安全规则(&R)"), utf8("系统日志(&L)")}));
    QCOMPARE(dialog_->CurrentNode(), 3);
    QCOMPARE(status_text(), utf8("安全规则"));
    QCOMPARE(selected_node(), 3);
    // Dismissed (Escape): nothing changes.
    chosen = -1;
    offered.clear();
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(5, area.center().y()));
    // Four entries show that the menu did open, so the unchanged node is the result of dismissing
    // it and not of a missed click.
    QCOMPARE(offered.size(), 4);
    QCOMPARE(dialog_->CurrentNode(), 3);
    // A click right of the clickable area opens nothing.
    offered.clear();
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(area.right() + 20, area.center().y()));
    QVERIFY(offered.isEmpty());
    // The handler refers to locals of this test and must not outlive them.
    MessageBoxes::SetMenuHandler({});
  }

  void InfoBarShortensALongLabel() {
    // A bar of its own, without the window, so that its width can be set freely.
    CInfoBar bar;
    bar.resize(600, 26);
    bar.SetText(utf8("站点安全管理"));
    QCOMPARE(bar.DisplayedText(), utf8("站点安全管理"));
    const int wide_triangle = bar.TriangleRect().left();
    // 90 pixels are too few for the twelve characters set next, which forces the shortening.
    bar.resize(90, 26);
    bar.SetText(utf8("文件类型过滤文件类型过滤"));
    // U+2026 is the single ellipsis character, not three full stops.
    QVERIFY(bar.DisplayedText().endsWith(QChar(0x2026)));
    // The triangle still follows the shortened text, inside the strip.
    QVERIFY(bar.TriangleRect().right() < bar.width());
    QVERIFY(bar.TriangleRect().left() < wide_triangle + 100);
    QVERIFY(bar.ClickableRect().width() <= bar.width());
    QCOMPARE(bar.ClickableRect().height(), bar.height() - 1);
  }

  void AboutBoxLinksOpenThroughTheDesktop() {
    // No xdg-open on the search path: QDesktopServices opens the links.
    QTemporaryDir empty;
    // The search path belongs to the whole process, so it is saved here and put back before any
    // result is compared.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", empty.path().toUtf8());
    QList<QUrl> opened;
    UrlSink sink(&opened);
    QDesktopServices::setUrlHandler("https", &sink, "open");
    // A handler that cannot be called: the desktop reports a failure.
    QDesktopServices::setUrlHandler("mailto", &sink, "missing");
    int beeps = 0;
    MessageBoxes::SetBeepHandler([&] { ++beeps; });
    QString title, program;
    QColor before, after_open, hovered;
    // Starts as true, unlike the other flags, so that the false expected at the end must come from
    // the handler having run.
    bool support_opened = true, hand_cursor = false, underlined = false;
    QString site_tip, support_tip;
    // The box exists only while this handler runs, so its values are copied out and compared
    // afterwards. QCOMPARE could not be used in here, as it returns without a value and the lambda
    // has to return an int.
    MessageBoxes::SetDialogHandler([&](QDialog* box) {
      title = box->windowTitle();
      program = box->findChild<QLabel*>("programLine")->text();
      auto* site = box->findChild<CHyperlink*>("siteLink");
      auto* support = box->findChild<CHyperlink*>("supportLink");
      // The handler replaces the normal running of the box, so the box must be shown here before
      // its links are clicked.
      box->show();
      before = site->TextColor();
      QTest::mouseClick(site, Qt::LeftButton, {}, site->rect().center());
      after_open = site->TextColor();
      // Simulates the pointer entering after the link was visited, so the check can tell that the
      // hover colour takes precedence over the visited colour.
      QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
      QApplication::sendEvent(site, &enter);
      hovered = site->TextColor();
      site_tip = site->toolTip();
      hand_cursor = site->cursor().shape() == Qt::PointingHandCursor;
      underlined = site->font().underline();
      // Qt warns when the handler's method does not exist. The warning is announced before the
      // click so that it counts as expected.
      QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No such method"));
      QTest::mouseClick(support, Qt::LeftButton, {}, support->rect().center());
      support_opened = support->IsVisited();
      support_tip = support->toolTip();
      return int(QDialog::Accepted);
    });
    action("about")->trigger();
    MessageBoxes::SetDialogHandler({});
    MessageBoxes::SetBeepHandler({});
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("mailto");
    // Together with the handlers this is undone before the first QCOMPARE, which would otherwise
    // leave the changes in place if it failed.
    qputenv("PATH", path);

    QCOMPARE(title, QString("About Bastivo - Web Application Firewall"));
    QVERIFY(program.contains("Bastivo"));
    QVERIFY(program.contains("0.90"));
    QVERIFY(program.contains("2026-12-18"));
    QCOMPARE(opened, QList<QUrl>{QUrl("https://bastivo.example/")});
    QCOMPARE(before, QColor(0, 0, 255));
    QCOMPARE(after_open, QColor(128, 0, 128));
    QCOMPARE(hovered, QApplication::palette().color(QPalette::Highlight));
    QCOMPARE(site_tip, QString("https://bastivo.example/"));
    QCOMPARE(support_tip, QString("mailto:support@bastivo.example"));
    QVERIFY(hand_cursor);
    QVERIFY(underlined);
    QVERIFY(!support_opened);
    QCOMPARE(beeps, 1);
    QCOMPARE(boxes_->calls().size(), 1);
    QCOMPARE(boxes_->calls()[0].icon, BoxIcon::Warning);
    QCOMPARE(boxes_->calls()[0].text, QString("Unable to open hyperlink:\n\nThere is no application associated\n"
                                               "with the given filename extension."));
  }

  // The desktop's opener is a real program: one that takes the web site
  // and exits 4 for the mail address, as xdg-open does when the mail
  // program it starts fails. Only its exit says so; the link must not turn
  // visited, and the administrator is told.
  void AboutBoxLinkWarnsWhenTheDesktopsOpenerFails() {
    QTemporaryDir bin;
    const QString record = bin.filePath("opened.txt");
    {
      // The braces close the file before the script is run; Linux refuses to execute a file that
      // is still open for writing.
      QFile opener(bin.filePath("xdg-open"));
      QVERIFY(opener.open(QIODevice::WriteOnly));
      // Appends its argument to the record file, then exits 4 for a mailto: link and 0 for
      // anything else.
      opener.write(QString("#!/bin/sh\necho \"$1\" >> '%1'\ncase \"$1\" in mailto:*) exit 4;; esac\nexit 0\n")
                       .arg(record)
                       .toUtf8());
      QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    // Put in front, so this opener is found before an installed one, while other programs can
    // still be found.
    qputenv("PATH", bin.path().toUtf8() + ":" + path);
    int beeps = 0;
    MessageBoxes::SetBeepHandler([&] { ++beeps; });
    // Shown without a modal loop, so the test goes on and can wait for the results of the two
    // openers.
    CAboutBox box(dialog_);
    box.show();
    auto* site = box.findChild<CHyperlink*>("siteLink");
    auto* support = box.findChild<CHyperlink*>("supportLink");
    QSignalSpy site_opened(site, &CHyperlink::Opened);
    QSignalSpy support_failed(support, &CHyperlink::OpenFailed);
    QTest::mouseClick(site, Qt::LeftButton, {}, site->rect().center());
    QTest::mouseClick(support, Qt::LeftButton, {}, support->rect().center());
    // The outcome is known only when the opener has exited, so both signals are waited for, and
    // the search path is restored only after that.
    QTRY_COMPARE(site_opened.count(), 1);
    QTRY_COMPARE(support_failed.count(), 1);
    qputenv("PATH", path);
    MessageBoxes::SetBeepHandler({});
    QVERIFY(site->IsVisited());
    QVERIFY(!support->IsVisited());
    QCOMPARE(support->TextColor(), QColor(0, 0, 255));
    QCOMPARE(beeps, 1);
    QCOMPARE(boxes_->calls().size(), 1);
    QCOMPARE(boxes_->calls()[0].icon, BoxIcon::Warning);
    // The 4 in the text is the exit status of the script above.
    QCOMPARE(boxes_->calls()[0].text, QString("Unable to open hyperlink:\n\nUnknown Error (4) occurred."));
    QFile opened(record);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QStringList handed = QString::fromUtf8(opened.readAll()).split('\n', Qt::SkipEmptyParts);
    handed.sort();  // the two openers run side by side
    QCOMPARE(handed, (QStringList{"https://bastivo.example/", "mailto:support@bastivo.example"}));
  }

  void LinkFailureReasonsFitTheCause() {
    // The directory exists and only the file is missing. The next case lacks the directory too and
    // must give the other text.
    QCOMPARE(LinkFailureText(ClassifyLinkFailure(QUrl::fromLocalFile(base_.filePath("missing.htm")))),
             QString("The specified file was not found."));
    QCOMPARE(LinkFailureText(ClassifyLinkFailure(QUrl::fromLocalFile(base_.filePath("no/such/dir/a.htm")))),
             QString("The specified path was not found."));
    // The code is part of the text for an unknown cause; the named causes have fixed texts.
    QCOMPARE(LinkFailureText(LinkFailure::Unknown, 42), QString("Unknown Error (42) occurred."));
    // xdg-open found no program for the link.
    QCOMPARE(LinkFailureText(ClassifyLinkFailure(QUrl("mailto:a@b.example"), 3)),
             QString("There is no application associated\nwith the given filename extension."));
    QCOMPARE(LinkFailureText(LinkFailure::SharingViolation), QString("A sharing violation occurred. "));
  }

  void WebSiteEntryOpensTheMakersSite() {
    QList<QUrl> opened;
    UrlSink sink(&opened);
    QDesktopServices::setUrlHandler("https", &sink, "open");
    action("web_site")->trigger();
    QDesktopServices::unsetUrlHandler("https");
    QCOMPARE(opened, QList<QUrl>{QUrl("https://bastivo.example/")});
    QVERIFY(boxes_->calls().isEmpty());
  }

  void MinimiseGoesToTheTrayAndComesBackMaximised() {
    QSignalSpy minimised(dialog_, &CMainDialog::MinimizeToTray);
    dialog_->setWindowState(Qt::WindowMinimized);
    QTRY_COMPARE(minimised.count(), 1);
    // The window only announces the wish to go to the tray. No tray listens here, so the test
    // hides the window itself.
    dialog_->hide();
    dialog_->ShowConsole();
    QVERIFY(dialog_->isVisible());
    QTRY_VERIFY(dialog_->windowState() & Qt::WindowMaximized);
    QVERIFY(!(dialog_->windowState() & Qt::WindowMinimized));
  }

  void LayoutFollowsAResize() {
    // init() leaves the window maximised, and its size is to be set by hand from here on.
    dialog_->showNormal();
    dialog_->resize(dialog_->minimumSize() + QSize(300, 200));
    QTRY_VERIFY(dialog_->NodePage(0)->width() > 0);
    auto* tree = dialog_->Tree();
    auto* info_pane = dialog_->findChild<QWidget*>("infoPane");
    auto* page_pane = dialog_->findChild<QWidget*>("pagePane");
    const int tree_width = tree->width();
    const int info_height = info_pane->height();
    const int page_height = page_pane->height();
    // The panes should share the growth unevenly: all 80 pixels of height go to the page pane,
    // while the tree keeps its width and the info pane its height.
    dialog_->resize(dialog_->size() + QSize(120, 80));
    QTRY_COMPARE(page_pane->height(), page_height + 80);
    QCOMPARE(tree->width(), tree_width);
    QCOMPARE(info_pane->height(), info_height);
    // The page must fill its pane exactly, with no margin left around it.
    QCOMPARE(dialog_->NodePage(0)->geometry(), page_pane->rect());
    QCOMPARE(dialog_->InfoPage()->geometry(), info_pane->rect());
    QCOMPARE(dialog_->InfoBar()->width(), page_pane->width());
    // The window does not shrink below its designed size.
    dialog_->resize(200, 150);
    QVERIFY(dialog_->width() >= dialog_->minimumSizeHint().width());
    QVERIFY(tree->width() == tree_width);
  }

  void SplashGoesAtTheFirstPressWhichDoesNothingElse() {
    // A window separate from the main one, to show that the splash takes a key press meant for
    // another window of the program.
    QLineEdit edit;
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    SplashWindow::ShowSplashScreen();
    QVERIFY(SplashWindow::Current());
    QVERIFY(SplashWindow::Current()->isVisible());
    SplashWindow* first = SplashWindow::Current();
    SplashWindow::ShowSplashScreen();  // only one at a time
    QCOMPARE(SplashWindow::Current(), first);
    // The first key closes the splash and is swallowed, so the field stays empty; the second one
    // arrives as usual.
    QTest::keyClick(&edit, Qt::Key_A);
    QVERIFY(!SplashWindow::Current());
    QCOMPARE(edit.text(), QString());
    QTest::keyClick(&edit, Qt::Key_B);
    QCOMPARE(edit.text(), QString("b"));

    SplashWindow::ShowSplashScreen();
    // Shows that the click was not delivered to the tree at all, rather than delivered and
    // ignored.
    QSignalSpy clicked(dialog_->Tree(), &QTreeWidget::itemClicked);
    QTest::mouseClick(dialog_->Tree()->viewport(), Qt::LeftButton, {},
                      dialog_->Tree()->visualItemRect(tree_item(8)).center());
    QVERIFY(!SplashWindow::Current());
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(dialog_->CurrentNode(), 0);
  }

  void SplashGoesAfterASecond() {
    SplashWindow::ShowSplashScreen();
    QVERIFY(SplashWindow::Current());
    // Halfway through its time the splash must still be there, so it did not simply vanish at
    // once.
    QTest::qWait(SplashWindow::kShownMs / 2);
    QVERIFY(SplashWindow::Current());
    QTRY_VERIFY_WITH_TIMEOUT(!SplashWindow::Current(), 3000);
    // The setting belongs to the class and not to one splash, so it is switched on again at the
    // end for whatever runs later.
    SplashWindow::EnableSplashScreen(false);
    SplashWindow::ShowSplashScreen();
    QVERIFY(!SplashWindow::Current());
    SplashWindow::EnableSplashScreen(true);
  }
};

// UrlSink and MainDialogTest are declared in a .cpp file with Q_OBJECT, so the moc output has to
// be included below, after both definitions.
BASTIVO_CONSOLE_TEST_MAIN(MainDialogTest)
#include "main_dialog_test.moc"
