// The console's one main window: the navigation tree on the left; on the
// right the title strip, the page pane showing one page at a time and the
// information pane; menu bar, toolbar and status bar around them. It owns
// the global commands and forwards the page commands to the page shown.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>

#include "console/base/commands.h"
#include "console/base/nav_node.h"

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace bastivo {

class CEngineRunner;
class CInfoBar;
class CInfoPage;
class CPage;

// The enabling flags of the page-dependent commands. All false at start.
struct CommandStates {
  bool new_item = false;
  bool edit = false;
  bool remove = false;
  bool first_page = false;
  bool previous_page = false;
  bool next_page = false;
  bool last_page = false;
  bool search = false;
  bool items_per_page = false;
  bool refresh = false;  // the log pages' F5

  friend bool operator==(const CommandStates&, const CommandStates&) = default;
};

class CMainDialog : public QMainWindow {
  Q_OBJECT

 public:
  using PageFactory = std::function<CPage*(int node, QWidget* parent)>;

  // runner: start and stop of the engine. may_save: false when config.xml
  // failed to load; Save then shows the failure text and never writes.
  CMainDialog(CEngineRunner* runner, bool may_save, QWidget* parent = nullptr);
  ~CMainDialog() override;

  // Where the node pages come from (CreateNodePage unless replaced); set
  // before Initialize.
  void SetPageFactory(PageFactory factory);

  // Menu bar, tree, toolbar, status bar, layout, maximised, every page
  // created hidden in node order, node 0 shown, icons and title; then shown.
  void Initialize();

  // Navigates to a node: selects its tree item (found by label among the
  // visible items), shows its page (refreshed where its node asks for it),
  // its label in the title strip and status bar, its help text, and
  // recomputes the command states. A page left (or reloaded) with edits not
  // applied first asks whether to apply them; Cancel stays, and then
  // ShowNode returns false.
  bool ShowNode(int node);
  // Status bar pane 0 shows the node's label.
  void SetStatusText(int node);
  int CurrentNode() const { return current_node_; }
  // The two status bar lamps from engine_is_running(), their tool tip
  // saying the engine's state, and the detection-only text beside them
  // while the running engine only detects.
  void SetEngineLamps();

  void UpdateCommandStates(int node);
  void UpdatePagingStates();
  const CommandStates& States() const { return states_; }

  // The exit question (long text while the configuration is modified);
  // true on Yes. After a failed save with the changes still unsaved it
  // offers to save them again instead, and is true once they are saved or
  // the administrator chose not to.
  bool ConfirmExit();
  // Whether a setting applied while the engine runs waits for its next
  // start (the status bar says which).
  bool RestartPending() const;
  // Destroys every page; the first step of shutting the window down.
  void DestroyPages();

  CPage* NodePage(int node) const;
  CInfoPage* InfoPage() const { return info_page_; }
  CInfoBar* InfoBar() const { return info_bar_; }
  QTreeWidget* Tree() const { return tree_; }
  // The action of a menu or toolbar command, or null when it has none.
  QAction* Action(int command) const;

 signals:
  // Exit, the tray's Exit or the close button, answered Yes.
  void ExitConfirmed();
  // The system minimise command: the application hides the window in the
  // tray (or leaves it minimised where there is no tray).
  void MinimizeToTray();

 public slots:
  // Back from the tray in the state the window had before it was minimised.
  void ShowConsole();
  // Runs a command by its id, as the menu bar, toolbar, InfoBar menu and
  // tray menu do. Exit waits while a start or stop is under way.
  void RunCommand(int command);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildMenuBar();
  void BuildTree();
  void BuildToolBar();
  void BuildStatusBar();
  void BuildLayout();
  void CreatePages();
  void LayoutPages();
  void OnTreeSelectionChanged();
  void OnBusyChanged(bool busy);
  void ScheduleCommandStates();
  void ApplyCommandStates();
  void StartEngine();
  void StopEngine();
  // True when the file was written.
  bool Save();
  // The page shown holds edits that are not in force: asks whether to apply
  // them. True when the caller may go on (applied, discarded, or nothing to
  // ask); false on Cancel or when a field was refused.
  bool SettleShownPage();
  void UpdateRestartNote();
  // The log page on show, read again after a command wrote an entry.
  void RefreshShownLog();
  void Exit();
  void ShowAbout();
  void RunWizard();
  void ForwardPageCommand(int command);
  QTreeWidgetItem* FindVisibleItem(const QString& label) const;
  bool IsBusy() const;

  CEngineRunner* runner_;
  bool may_save_;
  PageFactory page_factory_;

  QTreeWidget* tree_ = nullptr;
  CInfoBar* info_bar_ = nullptr;
  QWidget* page_pane_ = nullptr;
  QWidget* info_pane_ = nullptr;
  CInfoPage* info_page_ = nullptr;
  std::array<CPage*, kNodeCount> pages_{};
  QToolBar* tool_bar_ = nullptr;
  QLabel* status_text_ = nullptr;
  QLabel* mode_text_ = nullptr;
  QLabel* restart_text_ = nullptr;
  QLabel* paging_text_ = nullptr;  // the log page's page and record count
  QLabel* running_lamp_ = nullptr;
  QLabel* stopped_lamp_ = nullptr;
  std::array<QAction*, kLastCommand - kFirstCommand + 1> actions_{};  // by command id - kFirstCommand
  QList<QMenu*> menus_;

  CommandStates states_;
  int current_node_ = 0;
  bool initialised_ = false;
  bool apply_pending_ = false;
  bool busy_cursor_ = false;
  bool exit_pending_ = false;
  bool exit_confirmed_ = false;
  bool settling_ = false;
  // The last Save failed and nothing has been saved since.
  bool save_failed_ = false;
  Qt::WindowStates restore_state_ = Qt::WindowMaximized;
};

}  // namespace bastivo
