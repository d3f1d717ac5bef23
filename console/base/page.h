// What every page of the main window offers it. The main window creates each
// page once, hidden, inside its page pane, and shows, hides and moves it; the
// page commands of the menu and toolbar reach the page shown through these
// operations. Pages that answer none of them keep the defaults.
#pragma once

#include <QString>
#include <QWidget>

namespace bastivo {

class CPage : public QWidget {
  Q_OBJECT

 public:
  explicit CPage(QWidget* parent = nullptr);

  // Reloads what the page shows from the configuration (pages whose node is
  // refreshed when shown).
  virtual void Refresh() {}

  // The file types page's commands.
  virtual void New() {}
  virtual void Edit() {}
  virtual void Delete() {}

  // A form whose fields differ from what is in force (a settings page with
  // edits not applied): before the page is left, the main window asks
  // whether to apply them. ApplyEdits returns false when a field was
  // refused (the page has said why and keeps what was typed).
  virtual bool HasUnappliedEdits() const { return false; }
  virtual bool ApplyEdits() { return true; }
  virtual void DiscardEdits() {}

  // The log pages' paging.
  virtual void FirstPage() {}
  virtual void PreviousPage() {}
  virtual void NextPage() {}
  virtual void LastPage() {}
  virtual void SetItemsPerPage() {}
  virtual bool CanGoBack() const { return false; }
  virtual bool CanGoForward() const { return false; }
  virtual bool HasItems() const { return false; }
  // The log pages' search (a dialog, then the results paged like the log)
  // and what the status bar says of the paging ("第 2 页 / 共 5 页 ...");
  // empty for pages without paging.
  virtual void Search() {}
  virtual QString PagingText() const { return QString(); }

 signals:
  // An overview page asks to navigate to a node, as a click in the tree
  // would (the main window sets the status text, then shows the node).
  void NavigateRequested(int node);
  // A page chose a command from its own context menu; the main window
  // handles it as if it came from the menu bar (command ids as in the
  // menus: 32783 New, 32784 Edit, 32785 Delete).
  void CommandRequested(int command);
  // Paging moved or the item count changed: the main window recomputes the
  // paging command states.
  void PagingChanged();
  // The page put a change in force: the main window says whether the
  // running engine now waits for a restart to use it.
  void Applied();
};

}  // namespace bastivo
