/*
 * Runs the console's main window, where a navigation tree picks the page shown and commands from
 * menu, toolbar, pages and info bar meet in RunCommand. current_node_ ties tree, page, status bar
 * and enabled commands together; ShowNode and OnTreeSelectionChanged keep them in step. Leaving a
 * page, saving and exiting first pass SettleShownPage, which can call the step off over unapplied
 * edits. Signals of the engine runner bring the lamps and the shown log up to date. Initialize
 * must run first, since it creates the widgets the rest works on.
 */
#include "console/main_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QSignalBlocker>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QShortcut>
#include <QStatusBar>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <cmath>

#include "config/site_config.h"
#include "console/about_box.h"
#include "console/base/message_box.h"
#include "console/base/commands.h"
#include "console/base/message_catalog.h"
#include "console/base/page.h"
#include "console/base/resources.h"
#include "console/console_texts.h"
#include "console/engine_runner.h"
#include "console/info_bar.h"
#include "console/info_page.h"
#include "console/maker_site.h"
#include "console/page_factory.h"
#include "console/wizard/wizard_frame.h"
#include "control/config_access.h"
#include "control/config_file.h"
#include "control/engine_control.h"
#include "control/engine_status.h"
#include "control/operation_log.h"

namespace bastivo {

namespace {

// The window was designed in dialog units of 8-point Tahoma, whose base
// units are 6 by 13 pixels at 96 dots per inch.
struct DialogUnits {
  // Pixels per dialog unit. At 96 dots per inch they are 1.5 and 1.625, so X(141) is 211.5 rounded
  // to 212 and Y(16) is 26.
  double x_scale;
  double y_scale;
  int X(int units) const { return static_cast<int>(std::lround(units * x_scale)); }
  int Y(int units) const { return static_cast<int>(std::lround(units * y_scale)); }
};

DialogUnits dialog_units(const QWidget* widget) {
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
  // height. A screen that reports no resolution counts as 96 dots per inch; at 144 both scales
  // grow by half, so X(4) is 9 instead of 6.
  const double dpi = widget->logicalDpiX() > 0 ? widget->logicalDpiX() / 96.0 : 1.0;
  return DialogUnits{6.0 / 4.0 * dpi, 13.0 / 8.0 * dpi};
}

// Designed sizes in dialog units.
constexpr int kDesignWidth = 613;
constexpr int kDesignHeight = 380;
constexpr int kTreeWidth = 141;
constexpr int kInfoBarHeight = 16;
constexpr int kInfoPaneHeight = 66;

// BuildTree sets these labels in bold: the root and the four branches directly below it.
constexpr int kBoldNodes[] = {kNodeSite, kNodeBasicSetting, kNodeAdvancedSetting, kNodeSecurityRules, kNodeSystemLog};

// Relies on the three log nodes standing together in the node enumeration, with the operation log
// first and the access log last. A node added between them would be treated as a log page too.
bool is_log_node(int node) { return node >= kNodeOperationLog && node <= kNodeAccessLog; }

// Nodes whose page reloads what it shows each time it is shown.
bool is_refreshed(int node) {
  // ShowNode asks this twice: to reload the page, and to settle unapplied edits even when the node
  // is already the current one, since a reload would overwrite them. A page that starts reloading
  // itself on show belongs in this list.
  switch (node) {
    case kNodeBasicSetting:
    case kNodeRequestMethods:
    case kNodeBufferLength:
    case kNodeFileTypes:
    case kNodeBasicRules:
    case kNodeOperationLog:
    case kNodeAttackLog:
    case kNodeAccessLog:
      return true;
    default:
      return false;
  }
}

// Rows 1.2 times as tall as the style makes them, cut to whole pixels.
class TallRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The cast drops the fraction: a row of 17 pixels becomes 20.4 and so 20.
    size.setHeight(static_cast<int>(size.height() * 1.2));
    return size;
  }
};

// A plain panel that reports its size changes, so that the pages inside it
// follow.
class Pane : public QWidget {
 public:
  Pane(const char* name, std::function<void()> resized, QWidget* parent)
      : QWidget(parent), resized_(std::move(resized)) {
    setObjectName(QString::fromLatin1(name));
  }

 protected:
  // Called without a test, so the function handed to the constructor must not be empty. It runs on
  // each resize, including those that come while the window is still being built.
  void resizeEvent(QResizeEvent*) override { resized_(); }

 private:
  std::function<void()> resized_;
};

// The desktop's style, except that Alt pressed and released alone moves to
// the menu bar.
class AltKeyStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_MenuBar_AltKeyNavigation) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

// Adds a layout's entries in order, a separator only between two entries.
template <class Add, class AddSeparator>
void add_entries(const int* begin, const int* end, Add add, AddSeparator add_separator) {
  // A separator is remembered and drawn only when another entry follows. Leading ones are dropped
  // because nothing has been added yet, runs collapse into one, and a trailing one is never drawn:
  // separator, A, separator, separator, B, separator gives A, one line, B.
  bool separator_wanted = false;
  bool any = false;
  for (const int* entry = begin; entry != end; ++entry) {
    if (*entry == kSeparator) {
      separator_wanted = any;
      continue;
    }
    if (separator_wanted) add_separator();
    separator_wanted = false;
    add(*entry);
    any = true;
  }
}

}  // namespace

CMainDialog::CMainDialog(CEngineRunner* runner, bool may_save, QWidget* parent)
    : QMainWindow(parent), runner_(runner), may_save_(may_save), page_factory_(&CreateNodePage) {
  InitConsoleResources();
  setObjectName(QStringLiteral("mainDialog"));
  // The window also works without a runner: IsBusy() is then false, and StartEngine() and
  // StopEngine() return at once.
  if (runner_) {
    runner_->SetBoxParent(this);
    connect(runner_, &CEngineRunner::BusyChanged, this, &CMainDialog::OnBusyChanged);
    connect(runner_, &CEngineRunner::StartFinished, this, [this](bool) {
      SetEngineLamps();
      RefreshShownLog();
      ScheduleCommandStates();
    });
    connect(runner_, &CEngineRunner::StopFinished, this, [this](bool) {
      SetEngineLamps();
      RefreshShownLog();
      ScheduleCommandStates();
    });
    connect(runner_, &CEngineRunner::EngineStateChanged, this, [this] {
      SetEngineLamps();
      RefreshShownLog();
    });
  }
}

CMainDialog::~CMainDialog() {
  // The pages go while this object's members still exist. Left to Qt as child widgets, they would
  // be deleted after those members, and a signal or resize on the way could reach them too late. A
  // busy cursor still set is application-wide and would outlive the window, so it is taken back
  // here.
  DestroyPages();
  if (busy_cursor_) QApplication::restoreOverrideCursor();
}

// Takes effect only before Initialize(), where CreatePages() calls the factory once for each node.
void CMainDialog::SetPageFactory(PageFactory factory) { page_factory_ = std::move(factory); }

// The order matters: the toolbar reuses the actions the menu bar creates, the layout takes over
// the finished tree, and the pages need the pane the layout makes. initialised_ is set after the
// first ShowNode, so selecting the root in the tree does not run the page switching a second time,
// and early resizes do not move pages.
void CMainDialog::Initialize() {
  BuildMenuBar();
  BuildTree();
  BuildToolBar();
  BuildStatusBar();
  BuildLayout();
  setWindowState(Qt::WindowMaximized);
  CreatePages();
  ShowNode(kNodeSite);
  setWindowIcon(QIcon(QStringLiteral(":/bastivo.svg")));
  setWindowTitle(MessageCatalog::Text(kTextWindowTitle));
  initialised_ = true;
  // Starts with every page command off. The states are applied directly instead of being queued,
  // so the window already appears with the right ones.
  states_ = CommandStates{};
  ApplyCommandStates();
  show();
}

void CMainDialog::BuildMenuBar() {
  // The web site entry is labelled with the maker's address.
  const QString site = QUrl(QString::fromLatin1(kMakerWebSite)).host();
  for (const Command& row : kCommands) {
    if (!row.name) continue;  // entries of the tray's and the title strip's menus
    // Copied so that the handler below keeps its own value after the loop has moved on.
    const CommandId id = row.id;
    QString entry = MessageCatalog::Text(row.entry);
    QString tool_tip = MessageCatalog::Text(row.tool_tip);
    if (id == kCmdWebSite) {
      entry = entry.arg(site);
      tool_tip = tool_tip.arg(site);
    }
    auto* action = new QAction(entry, this);
    action->setData(int(id));
    action->setObjectName(QStringLiteral("command_") + QString::fromLatin1(row.name));
    if (row.icon) action->setIcon(QIcon(QString::fromLatin1(row.icon)));
    action->setToolTip(tool_tip);
    if (*row.shortcut) action->setShortcut(QKeySequence(QString::fromLatin1(row.shortcut)));
    connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    // Filed by its distance from the first command, the same reckoning Action() uses to find it.
    // Menu and toolbar share this one object, so enabling it once changes both. Commands skipped
    // above leave their slot without an action.
    actions_[id - kFirstCommand] = action;
  }

  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("menuBar"));
  // Alt alone moves to the menu bar as F10 does, whatever the desktop's
  // style says.
  auto* alt_style = new AltKeyStyle;
  // A widget does not take ownership of a style set on it; as a child of the bar the style is
  // deleted along with it.
  alt_style->setParent(bar);
  bar->setStyle(alt_style);
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
  f10->setObjectName(QStringLiteral("menuBarShortcut"));
  connect(f10, &QShortcut::activated, this, [bar] {
    if (!bar->actions().isEmpty()) bar->setActiveAction(bar->actions().first());
  });
  for (const MenuLayout& layout : kMenuBar) {
    const int* begin = layout.entries.data();
    QMenu* menu = bar->addMenu(MessageCatalog::Text(layout.title));
    add_entries(
        begin, begin + layout.count, [&](int id) { menu->addAction(Action(id)); }, [&] { menu->addSeparator(); });
    // Applies the states before the menu appears. A change that is still queued would otherwise
    // show up only after the menu had opened.
    connect(menu, &QMenu::aboutToShow, this, &CMainDialog::ApplyCommandStates);
    menus_.push_back(menu);
  }
}

void CMainDialog::BuildTree() {
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("navigationTree"));
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setRootIsDecorated(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setIconSize(QSize(16, 16));
  tree_->setMouseTracking(true);
  tree_->viewport()->setAttribute(Qt::WA_Hover);  // hot tracking
  // The classic style draws the tree's branch lines and its expand buttons.
  if (QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"))) {
    // As with the menu bar's style, setStyle leaves ownership with the caller, so the tree is made
    // the parent.
    classic->setParent(tree_);
    tree_->setStyle(classic);
  }
  tree_->setItemDelegate(new TallRowDelegate(tree_));
  QFont font(QStringLiteral("Arial"), 9);
  tree_->setFont(font);
  QPalette colours = tree_->palette();
  colours.setColor(QPalette::Base, Qt::white);
  colours.setColor(QPalette::Text, Qt::black);
  tree_->setPalette(colours);

  std::array<QTreeWidgetItem*, kNodeCount> items{};
  // Creates the item of a node and files it under the node's number. A parent must be made before
  // its children, because they look it up in items; a null parent makes a top-level item. The node
  // number kept in the item's user data is what the selection handling reads back.
  auto make = [&](int node, QTreeWidgetItem* parent) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, MessageCatalog::Text(kNodeLabels, node));
    item->setData(0, Qt::UserRole, node);
    // The same image also when selected, untinted by the style.
    QIcon icon(NodeIconPath(node));
    icon.addFile(NodeIconPath(node), QSize(), QIcon::Selected);
    item->setIcon(0, icon);
    QFont item_font = font;
    item_font.setBold(std::find(std::begin(kBoldNodes), std::end(kBoldNodes), node) != std::end(kBoldNodes));
    item->setFont(0, item_font);
    items[node] = item;
  };
  make(kNodeSite, nullptr);
  for (const int node : {kNodeBasicSetting, kNodeAdvancedSetting, kNodeSecurityRules, kNodeSystemLog})
    make(node, items[kNodeSite]);
  for (const int node : {kNodeRequestMethods, kNodeBufferLength, kNodeFileTypes, kNodeBasicRules})
    make(node, items[kNodeSecurityRules]);
  for (const int node : {kNodeLogOptions, kNodeOperationLog, kNodeAttackLog, kNodeAccessLog})
    make(node, items[kNodeSystemLog]);
  // Open branches matter beyond looks: FindVisibleItem() skips items in collapsed ones, and
  // ShowNode() could then not move the selection to them.
  items[kNodeSecurityRules]->setExpanded(true);
  items[kNodeSystemLog]->setExpanded(true);
  items[kNodeSite]->setExpanded(true);
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, &CMainDialog::OnTreeSelectionChanged);
}

void CMainDialog::BuildToolBar() {
  tool_bar_ = new QToolBar(this);
  tool_bar_->setObjectName(QStringLiteral("toolBar"));
  tool_bar_->setIconSize(QSize(16, 16));
  tool_bar_->setMovable(false);
  tool_bar_->setFloatable(false);
  tool_bar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // Disabled, together with the window's context menu below, so that the toolbar cannot be hidden
  // from Qt's built-in list of toolbars.
  tool_bar_->toggleViewAction()->setEnabled(false);
  add_entries(
      std::begin(kToolBar), std::end(kToolBar), [&](int id) { tool_bar_->addAction(Action(id)); },
      [&] { tool_bar_->addSeparator(); });
  addToolBar(Qt::TopToolBarArea, tool_bar_);
  setContextMenuPolicy(Qt::NoContextMenu);
}

void CMainDialog::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("statusBar"));
  bar->setSizeGripEnabled(true);
  bar->setStyleSheet(QStringLiteral("QStatusBar::item { border: 0px; }"));
  status_text_ = new QLabel(MessageCatalog::Text(kTextStatusAtCreation), bar);
  status_text_->setObjectName(QStringLiteral("statusText"));
  bar->addWidget(status_text_, 1);
  // Shown while a log page is: which page, of how many, and the records.
  paging_text_ = new QLabel(bar);
  paging_text_->setObjectName(QStringLiteral("pagingText"));
  paging_text_->setContentsMargins(6, 0, 6, 0);
  paging_text_->hide();
  bar->addPermanentWidget(paging_text_);
  // Shown only while the running engine passes what it would refuse.
  mode_text_ = new QLabel(MessageCatalog::Text(kTextDetectOnlyStatus), bar);
  mode_text_->setObjectName(QStringLiteral("engineModeText"));
  mode_text_->setStyleSheet(QStringLiteral("QLabel { color: #b34700; font-weight: bold; padding: 0 6px; }"));
  mode_text_->hide();
  bar->addPermanentWidget(mode_text_);
  // Shown while a setting applied during a run waits for the next start.
  restart_text_ = new QLabel(bar);
  restart_text_->setObjectName(QStringLiteral("restartText"));
  restart_text_->setStyleSheet(QStringLiteral("QLabel { color: #b34700; padding: 0 6px; }"));
  restart_text_->hide();
  bar->addPermanentWidget(restart_text_);
  // Made after the two notes on purpose: SetEngineLamps() tests only running_lamp_ before it also
  // uses mode_text_, so the lamp's existence has to mean the rest is there.
  for (QLabel** lamp : {&running_lamp_, &stopped_lamp_}) {
    *lamp = new QLabel(bar);
    (*lamp)->setFixedSize(16, 16);
    bar->addPermanentWidget(*lamp);
  }
  running_lamp_->setObjectName(QStringLiteral("runningLamp"));
  stopped_lamp_->setObjectName(QStringLiteral("stoppedLamp"));
  SetEngineLamps();
}

void CMainDialog::BuildLayout() {
  const DialogUnits units = dialog_units(this);
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("centralPanel"));

  auto* line = new QFrame(central);
  line->setObjectName(QStringLiteral("etchedLine"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);

  // BuildTree() made the tree a child of the window itself; here it moves into the central panel
  // whose layout will place it.
  tree_->setParent(central);
  tree_->setFixedWidth(units.X(kTreeWidth));

  info_bar_ = new CInfoBar(central);
  info_bar_->setFixedHeight(units.Y(kInfoBarHeight));
  connect(info_bar_, &CInfoBar::CommandChosen, this, &CMainDialog::RunCommand);

  // Size changes move the pages only once the window is built.
  auto follow = [this] {
    if (initialised_) LayoutPages();
  };
  page_pane_ = new Pane("pagePane", follow, central);
  info_pane_ = new Pane("infoPane", follow, central);
  info_pane_->setFixedHeight(units.Y(kInfoPaneHeight));

  auto* right = new QVBoxLayout;
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(units.Y(1));
  right->addWidget(info_bar_);
  right->addWidget(page_pane_, 1);
  right->addWidget(info_pane_);

  auto* panes = new QHBoxLayout;
  panes->setContentsMargins(0, 0, 0, 0);
  panes->setSpacing(units.X(1));
  panes->addWidget(tree_);
  panes->addLayout(right, 1);

  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(line);
  outer->addLayout(panes, 1);

  // The designed size is the smallest the window may be; the menu bar,
  // toolbar and status bar come on top of it.
  central->setMinimumSize(units.X(kDesignWidth), units.Y(kDesignHeight));
  setCentralWidget(central);
  // The size to go back to when the window leaves the maximised state that Initialize() sets next.
  resize(minimumSizeHint());
}

void CMainDialog::CreatePages() {
  for (int node = 0; node < kNodeCount; ++node) {
    // The result is used straight away, so a page factory must return a page for each node and not
    // null.
    CPage* page = page_factory_(node, page_pane_);
    page->setParent(page_pane_);
    page->hide();
    connect(page, &CPage::NavigateRequested, this, [this](int target) {
      SetStatusText(target);
      ShowNode(target);
    });
    connect(page, &CPage::CommandRequested, this, &CMainDialog::RunCommand);
    connect(page, &CPage::Applied, this, &CMainDialog::UpdateRestartNote);
    connect(page, &CPage::PagingChanged, this, [this, page] {
      // Hidden log pages can report changes as well. Only the page of the current node may alter
      // the paging text and commands.
      if (NodePage(current_node_) == page) UpdatePagingStates();
    });
    pages_[node] = page;
  }
  info_page_ = new CInfoPage(info_pane_);
  info_page_->hide();
}

// Each pointer is cleared after its page is deleted, because LayoutPages(), ShowNode() and
// NodePage() treat null as no page. That also makes a second call harmless.
void CMainDialog::DestroyPages() {
  for (CPage*& page : pages_) {
    delete page;
    page = nullptr;
  }
  delete info_page_;
  info_page_ = nullptr;
}

// The panes have no layout of their own, so the pages are sized here. Hidden pages are sized too
// and already fit when they are shown.
void CMainDialog::LayoutPages() {
  if (!page_pane_) return;
  for (CPage* page : pages_) {
    if (page) page->setGeometry(page_pane_->rect());
  }
  if (info_page_) info_page_->setGeometry(info_pane_->rect());
}

// Gives null for a number outside the tree as well as for a page not created or already deleted,
// so callers need just one test.
CPage* CMainDialog::NodePage(int node) const {
  return node >= 0 && node < kNodeCount ? pages_[static_cast<std::size_t>(node)] : nullptr;
}

// Null for a number outside the table and for a command that has no action, such as the tray's
// entries.
QAction* CMainDialog::Action(int command) const {
  const int index = command - kFirstCommand;
  return index >= 0 && index < static_cast<int>(actions_.size()) ? actions_[static_cast<std::size_t>(index)] : nullptr;
}

QTreeWidgetItem* CMainDialog::FindVisibleItem(const QString& label) const {
  // itemBelow() follows the rows as displayed and passes over the children of collapsed branches.
  // Items are told apart by their label in the current language, so two nodes must not share one.
  for (QTreeWidgetItem* item = tree_->topLevelItem(0); item; item = tree_->itemBelow(item)) {
    if (item->text(0) == label) return item;
  }
  return nullptr;
}

bool CMainDialog::ShowNode(int node) {
  if (node < 0 || node >= kNodeCount || !tree_) return false;
  // Leaving the page, or reloading it, would lose what was typed there.
  if ((node != current_node_ || is_refreshed(node)) && !SettleShownPage()) return false;
  // Set before the tree's selection moves. The selection handling compares the selected node with
  // current_node_, finds them equal and does not ask about edits again. Its nested ShowNode()
  // finds the item already selected, which ends the recursion.
  current_node_ = node;
  const QString label = MessageCatalog::Text(kNodeLabels, node);
  // An item inside a collapsed branch is not found; the selection then
  // stays where it was. Selecting an item runs the selection handling,
  // which shows this node once more.
  if (QTreeWidgetItem* item = FindVisibleItem(label); item && !item->isSelected()) tree_->setCurrentItem(item);
  for (int other = 0; other < kNodeCount; ++other) {
    if (CPage* page = pages_[other]; page && other != node) page->hide();
  }
  if (CPage* page = pages_[node]) {
    page->show();
    if (is_refreshed(node)) page->Refresh();
  }
  info_bar_->SetText(label);
  if (info_page_) {
    info_page_->SetText(current_node_);
    info_page_->show();
  }
  LayoutPages();
  SetStatusText(node);
  UpdateCommandStates(node);
  return true;
}

bool CMainDialog::SettleShownPage() {
  // Nothing can have been typed before the window is built. While the question is open or its
  // answer is being carried out, a further call passes without putting up a second box.
  if (!initialised_ || settling_) return true;
  CPage* page = NodePage(current_node_);
  if (!page || !page->HasUnappliedEdits()) return true;
  settling_ = true;
  const BoxAnswer answer = MessageBoxes::Show(
      this, BoxIcon::Warning, QString::fromLatin1(kApplicationName),
      MessageCatalog::Text(kTextUnappliedEdits).arg(MessageCatalog::Text(kNodeLabels, current_node_)),
      BoxButtons::ApplyDiscardCancel);
  bool go_on = false;
  if (answer == BoxAnswer::Apply) {
    // Applying can fail, for instance when the page rejects a value. The false it returns then
    // keeps the user on the page, just as Cancel does.
    go_on = page->ApplyEdits();
  } else if (answer == BoxAnswer::Discard) {
    page->DiscardEdits();
    go_on = true;
  }
  settling_ = false;
  return go_on;
}

void CMainDialog::OnTreeSelectionChanged() {
  const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  // The tree has already moved its selection, but current_node_ still names the page being left,
  // which is the one SettleShownPage() must ask about. Nodes reached through ShowNode() compare
  // equal here and are not asked about twice.
  if (initialised_ && !selected.isEmpty() && selected.front()->data(0, Qt::UserRole).toInt() != current_node_ &&
      !SettleShownPage()) {
    // Staying on the page: the tree goes back to its node.
    if (QTreeWidgetItem* item = FindVisibleItem(MessageCatalog::Text(kNodeLabels, current_node_))) {
      // Without this, putting the selection back would raise the same signal and run this handler
      // again from within itself.
      const QSignalBlocker quiet(tree_);
      tree_->setCurrentItem(item);
    }
    return;
  }
  // The root stands in when nothing is selected or the window is still being built; otherwise the
  // selected node replaces it just below.
  current_node_ = kNodeSite;
  if (initialised_ && !selected.isEmpty() && selected.front()->data(0, Qt::UserRole).toInt() != -1) {
    current_node_ = selected.front()->data(0, Qt::UserRole).toInt();
    ShowNode(current_node_);
  }
  UpdateCommandStates(current_node_);
  SetStatusText(current_node_);
}

void CMainDialog::SetStatusText(int node) {
  if (status_text_) status_text_->setText(MessageCatalog::Text(kNodeLabels, node));
}

void CMainDialog::UpdateCommandStates(int node) {
  if (node == kNodeFileTypes) {
    states_ = CommandStates{};
    states_.new_item = states_.edit = states_.remove = true;
  } else if (is_log_node(node)) {
    // Just the editing commands are cleared here, because UpdatePagingStates() sets the others
    // from the page. The remaining branches reset the whole set, so no paging command stays
    // enabled after a log page is left.
    states_.new_item = states_.edit = states_.remove = false;
    UpdatePagingStates();
  } else {
    states_ = CommandStates{};
  }
  if (!is_log_node(node) && paging_text_) paging_text_->hide();
  ScheduleCommandStates();
}

// Reads what the shown log page can do right now and carries it into the command states and the
// paging text. For a node that is no log page the pointer is null, which turns these commands off
// and hides the text.
void CMainDialog::UpdatePagingStates() {
  const CPage* page = is_log_node(current_node_) ? NodePage(current_node_) : nullptr;
  states_.first_page = states_.previous_page = page && page->CanGoBack();
  states_.next_page = states_.last_page = page && page->CanGoForward();
  states_.items_per_page = page && page->HasItems();
  // Every log page is searched and read again.
  states_.search = states_.refresh = page != nullptr;
  if (paging_text_) {
    paging_text_->setText(page ? page->PagingText() : QString());
    paging_text_->setVisible(page != nullptr);
  }
  ScheduleCommandStates();
}

// The enabled states reach the menu entries when a menu opens and the
// toolbar buttons once the events at hand are handled.
void CMainDialog::ScheduleCommandStates() {
  // Several changes in one go, such as a page switch with its nested selection, share a single
  // update.
  if (apply_pending_) return;
  apply_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the states are applied, so that a change made meanwhile queues another update
    // instead of being lost.
    apply_pending_ = false;
    ApplyCommandStates();
  });
}

void CMainDialog::ApplyCommandStates() {
  const bool busy = IsBusy();
  const bool running = engine_is_running();
  auto set = [&](int command, bool enabled) {
    // While a start or stop is under way each command is disabled, Exit included. The window's
    // close button still works then: it reaches Exit(), which remembers the request. Commands
    // without an action are passed over.
    if (QAction* action = Action(command)) action->setEnabled(!busy && enabled);
  };
  set(kCmdStart, !running);
  set(kCmdStop, running);
  for (const int command : {kCmdSave, kCmdExit, kCmdWizard, kCmdWebSite, kCmdAbout}) set(command, true);
  set(kCmdNew, states_.new_item);
  set(kCmdEdit, states_.edit);
  set(kCmdDelete, states_.remove);
  set(kCmdSearch, states_.search);
  set(kCmdFirstPage, states_.first_page);
  set(kCmdPreviousPage, states_.previous_page);
  set(kCmdNextPage, states_.next_page);
  set(kCmdLastPage, states_.last_page);
  set(kCmdItemsPerPage, states_.items_per_page);
  set(kCmdRefresh, states_.refresh);
}

bool CMainDialog::IsBusy() const { return runner_ && runner_->IsBusy(); }

void CMainDialog::SetEngineLamps() {
  // Signals of the runner are connected in the constructor and may arrive before the status bar
  // exists.
  if (!running_lamp_) return;
  const EngineStatus status = engine_status();
  const bool running = status.running;
  // A stopped engine does not count as detecting, whatever its status says, so the warning text
  // disappears when a run ends.
  const bool detect_only = running && status.detect_only;
  running_lamp_->setPixmap(
      QIcon(running ? QStringLiteral(":/icons/lamp_green.svg") : QStringLiteral(":/icons/lamp_grey.svg")).pixmap(16, 16));
  stopped_lamp_->setPixmap(
      QIcon(running ? QStringLiteral(":/icons/lamp_grey.svg") : QStringLiteral(":/icons/lamp_red.svg")).pixmap(16, 16));
  running_lamp_->setProperty("lit", running);
  stopped_lamp_->setProperty("lit", !running);
  const QString state = MessageCatalog::Text(
      kEngineStateTexts, detect_only ? kTextEngineRunningDetectOnly : running ? kTextEngineRunning : kTextEngineStopped);
  running_lamp_->setToolTip(state);
  stopped_lamp_->setToolTip(state);
  mode_text_->setToolTip(state);
  mode_text_->setVisible(detect_only);
  UpdateRestartNote();
}

// Asks whether the note is shown within the status bar. Plain visibility would be false whenever
// the window itself is hidden, for example while it sits in the tray.
bool CMainDialog::RestartPending() const { return restart_text_ && restart_text_->isVisibleTo(statusBar()); }

// Compares the configuration with what the running engine reports and names each setting that
// differs. If a run began on port 80 and the configuration now says 8080, the port is listed;
// setting it back to 80 removes the note. With the engine stopped nothing waits, because the next
// start reads the configuration anyway.
void CMainDialog::UpdateRestartNote() {
  if (!restart_text_) return;
  const EngineStatus status = engine_status();
  QStringList waiting;
  if (status.running) {
    const auto [port, detect_only] =
        with_config([](SiteConfig& c) {
          // The port a run reports first: HTTPS's with TLS on.
          return std::pair{c.ssl_enable ? c.tls_port : c.listen_port, c.detect_only == 1};
        });
    if (port != status.port) waiting << MessageCatalog::Text(kTextRestartListenPort);
    if (detect_only != status.detect_only) waiting << MessageCatalog::Text(kTextRestartDetectOnly);
  }
  restart_text_->setText(MessageCatalog::Text(kTextRestartPending).arg(waiting.join(QStringLiteral(", "))));
  restart_text_->setVisible(!waiting.isEmpty());
}

void CMainDialog::OnBusyChanged(bool busy) {
  // The fixed waits keep the window painting; the commands stay disabled
  // and the cursor busy until they end.
  if (busy && !busy_cursor_) {
    // Override cursors are stacked, so each one set needs exactly one restore. busy_cursor_ keeps
    // the pairs matched even if the same state is reported twice.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    busy_cursor_ = true;
  } else if (!busy && busy_cursor_) {
    QApplication::restoreOverrideCursor();
    busy_cursor_ = false;
  }
  ApplyCommandStates();
  if (!busy && exit_pending_) {
    exit_pending_ = false;
    // Exit() had put the request aside during the wait. It runs from the event loop, after the
    // runner's signal has been fully handled, and not in the middle of it.
    QTimer::singleShot(0, this, [this] { RunCommand(kCmdExit); });
  }
}

// The single entry point for commands, whatever they were chosen from. Those that belong to a page
// fall through to ForwardPageCommand(), so a new page command needs a case there and not here.
void CMainDialog::RunCommand(int command) {
  switch (command) {
    case kCmdStart:
      StartEngine();
      break;
    case kCmdStop:
      StopEngine();
      break;
    case kCmdSave:
      Save();
      break;
    case kCmdExit:
      Exit();
      break;
    case kCmdAbout:
      ShowAbout();
      break;
    case kCmdWebSite:
      // Nothing is reported when no browser takes it.
      QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerWebSite)));
      break;
    case kCmdInfoBasicSetting:
    case kCmdInfoAdvancedSetting:
    case kCmdInfoSecurityRules:
    case kCmdInfoSystemLog: {
      const int node = command == kCmdInfoBasicSetting      ? kNodeBasicSetting
                       : command == kCmdInfoAdvancedSetting ? kNodeAdvancedSetting
                       : command == kCmdInfoSecurityRules   ? kNodeSecurityRules
                                                            : kNodeSystemLog;
      SetStatusText(node);
      ShowNode(node);
      break;
    }
    case kCmdShowConsole:
      ShowConsole();
      break;
    case kCmdWizard:
      RunWizard();
      break;
    default:
      ForwardPageCommand(command);
      break;
  }
}

void CMainDialog::RunWizard() {
  // The wizard changes what the pages show; edits not applied would be
  // lost behind it.
  if (!SettleShownPage()) return;
  // Qualified because the member function of the same name would otherwise hide the free one and
  // call itself.
  const bool finished = bastivo::RunWizard(this);
  // Finished or cancelled, the run counts and the file is written.
  finish_wizard_run(may_save_);
  if (finished) {
    // The wizard writes to the configuration behind these pages, so both are reloaded even when
    // neither is shown. The ShowNode() that follows then brings the current page up to date if it
    // is one that reloads.
    if (CPage* page = NodePage(kNodeFileTypes)) page->Refresh();
    if (CPage* page = NodePage(kNodeBasicRules)) page->Refresh();
  }
  ShowNode(current_node_);
}

void CMainDialog::ForwardPageCommand(int command) {
  CPage* page = NodePage(current_node_);
  if (!page) return;
  // Commands that do not apply to the node shown do nothing.
  if (current_node_ == kNodeFileTypes) {
    if (command == kCmdNew) page->New();
    if (command == kCmdEdit) page->Edit();
    if (command == kCmdDelete) page->Delete();
    return;
  }
  if (!is_log_node(current_node_)) return;
  switch (command) {
    case kCmdFirstPage:
      page->FirstPage();
      break;
    case kCmdPreviousPage:
      page->PreviousPage();
      break;
    case kCmdNextPage:
      page->NextPage();
      break;
    case kCmdLastPage:
      page->LastPage();
      break;
    case kCmdItemsPerPage:
      page->SetItemsPerPage();
      break;
    case kCmdSearch:
      page->Search();
      break;
    case kCmdRefresh:
      page->Refresh();
      break;
    default:
      return;
  }
  // The page may now be at its first or last position or hold other records, so the paging
  // commands and text are worked out anew. Commands unknown to a log page have returned before
  // this.
  UpdatePagingStates();
}

void CMainDialog::StartEngine() {
  // Asked again although the menu entry is disabled in these cases: enabled states are applied
  // with a delay, and commands also come from places other than the menu. The outcome arrives
  // later through the runner's signals.
  if (!runner_ || runner_->IsBusy() || engine_is_running()) return;
  runner_->StartEngine();
}

void CMainDialog::StopEngine() {
  if (!runner_ || runner_->IsBusy() || !engine_is_running()) return;
  runner_->StopEngine();
}

// Returns true only when the file has been written, and ConfirmExit() relies on that before it
// lets the window go. Cancelling over unapplied edits also gives false, but without a message or a
// log entry.
bool CMainDialog::Save() {
  // What is typed on the page shown is saved only once it is in force.
  if (!SettleShownPage()) return false;
  // After config.xml failed to load, the defaults in memory must never
  // replace the file.
  std::string path, reason;
  // A window that may not save takes the failure path without touching the file, and the block
  // below supplies the path and reason that save_configuration() would have filled in.
  const int result = may_save_ ? save_configuration(&path, &reason) : -1;
  if (result == -1) {
    if (!may_save_) {
      path = with_config([](SiteConfig& config) { return config.config_path; });
      reason = MessageCatalog::Text(kTextSaveRefusedAfterFailedLoad).toStdString();
    }
    MessageBoxes::Show(this, BoxIcon::Error, MessageCatalog::Text(kTextErrorCaption),
                       MessageCatalog::Text(kTextSaveFailedBecause)
                           .arg(QString::fromStdString(path), QString::fromLocal8Bit(reason.c_str())));
  } else {
    MessageBoxes::Show(this, BoxIcon::Information, MessageCatalog::Text(kTextSavedCaption),
                       MessageCatalog::Text(kTextSaved));
    // What the service would say of the file just written, so that a
    // setting it would refuse is not first met at its next start.
    const std::vector<std::string> problems = engine_check_saved_configuration();
    if (!problems.empty()) {
      QStringList lines;
      for (const std::string& line : problems) lines << QString::fromStdString(line);
      MessageBoxes::Show(this, BoxIcon::Warning, MessageCatalog::Text(kTextSavedCaption),
                         MessageCatalog::Text(kTextSavedWithProblems).arg(lines.join('\n')));
    }
  }
  // Logged for failed saves as well, and before RefreshShownLog() below, so that an open log page
  // can pick up the entry.
  write_operation_entry("Save");
  // A failed save leaves the changes unsaved, and the exit question must
  // say so.
  save_failed_ = result == -1;
  if (!save_failed_) set_modified(0);
  RefreshShownLog();
  return !save_failed_;
}

// Start, Stop and Save write the operation log: an administrator watching a
// log page sees the entry at once, not only after leaving and coming back.
void CMainDialog::RefreshShownLog() {
  if (!initialised_ || !is_log_node(current_node_)) return;
  if (CPage* page = NodePage(current_node_)) page->Refresh();
  UpdatePagingStates();
}

// Chooses the question by how the last save went. After a failed save with changes still pending
// the user may save, discard or cancel; otherwise a yes or no is enough, worded according to
// whether there are changes.
bool CMainDialog::ConfirmExit() {
  if (save_failed_ && is_modified()) {
    const BoxAnswer answer = MessageBoxes::Show(this, BoxIcon::Warning, QString::fromLatin1(kApplicationName),
                                                MessageCatalog::Text(kTextExitUnsaved), BoxButtons::SaveDiscardCancel);
    // A save that fails again returns false: the console stays open and the changes are still in
    // memory.
    if (answer == BoxAnswer::Save) return Save();
    return answer == BoxAnswer::Discard;
  }
  const QString text = MessageCatalog::Text(is_modified() ? kTextExitQuestionModified : kTextExitQuestion);
  return MessageBoxes::Show(this, BoxIcon::Information, QString::fromLatin1(kApplicationName), text,
                            BoxButtons::YesNo) == BoxAnswer::Yes;
}

void CMainDialog::Exit() {
  if (IsBusy()) {
    // Asked again once the start or stop under way has finished.
    exit_pending_ = true;
    return;
  }
  // Edits are settled before the question is put, because applying them can change whether there
  // is something to save, and ConfirmExit() words its question by that.
  if (!SettleShownPage() || !ConfirmExit()) return;
  // Set before the signal, so that a close triggered by its receiver is accepted by closeEvent()
  // and does not ask once more.
  exit_confirmed_ = true;
  emit ExitConfirmed();
}

void CMainDialog::ShowAbout() {
  CAboutBox box(this);
  MessageBoxes::Exec(&box);
}

void CMainDialog::ShowConsole() {
  // The state noted when the window was minimised, less the minimised flag: a window that was
  // maximised comes back maximised, and one that was never minimised gets the default of
  // restore_state_.
  const Qt::WindowStates state = restore_state_ & ~Qt::WindowMinimized;
  setWindowState(state);
  show();
  raise();
  activateWindow();
}

void CMainDialog::closeEvent(QCloseEvent* event) {
  if (exit_confirmed_) {
    event->accept();
    return;
  }
  // The close button asks the exit question; the application shuts the
  // window down once it has been answered Yes.
  event->ignore();
  RunCommand(kCmdExit);
}

void CMainDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    // By now the window already counts as minimised, so its earlier state can be had only from the
    // event. ShowConsole() uses it to bring the window back as it was.
    restore_state_ = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    emit MinimizeToTray();
  }
  QMainWindow::changeEvent(event);
}

void CMainDialog::keyPressEvent(QKeyEvent* event) {
  // The main window is no dialog: Enter and Escape do nothing here.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();
      return;
    default:
      QMainWindow::keyPressEvent(event);
  }
}

}  // namespace bastivo
