// The file types page: the refused file types, one row per entry of the file
// rules, checked while the type is refused, with how many requests each
// refused since the engine last started. The only rule page that adds, edits
// and deletes entries: through the main window's New, Edit and Delete, its
// own context menu (which hands the chosen command to the main window, which
// forwards it back) and a double click on a selected row.
#pragma once

#include <QPoint>
#include <cstdint>
#include <optional>

#include "console/base/page.h"
#include "console/rulepages/checked_list_ctrl.h"
#include "control/rule_edits.h"

class QAction;

namespace bastivo {

class CShownTicker;

class CFileTypesPage : public CPage {
  Q_OBJECT

 public:
  static constexpr int kPlacesColumn = 3;
  static constexpr int kHitsColumn = 4;
  // Longest extension the dialog accepts, in bytes.
  static constexpr int kMaxExtensionBytes = 8;

  explicit CFileTypesPage(QWidget* parent = nullptr);
  ~CFileTypesPage() override;

  // Re-reads the check marks (and the hit counts).
  void Refresh() override;
  void New() override;
  void Edit() override;
  void Delete() override;
  // Puts the last deleted file type back where it was (Ctrl+Z); possible
  // until the configuration is next saved.
  void UndoDelete();
  bool CanUndoDelete() const;
  QAction* UndoAction() const { return undo_; }

  // The context menu at a screen position: New without a selected row,
  // Edit and Delete with one.
  void ShowContextMenu(const QPoint& global_position);
  // Re-reads the hit counts; the page's clock does it every second while
  // the page is shown.
  void UpdateHits();

  CCheckedListCtrl* List() const { return list_; }
  CShownTicker* HitsClock() const { return clock_; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void EditEntry(bool is_new);
  // Fills the rows from the file rules; the selection is lost.
  void Rebuild();
  void Synchronise();
  void SetColumnWidths(int width);

  void UpdateUndoAction();

  CCheckedListCtrl* list_;
  CShownTicker* clock_;
  QAction* undo_;
  bool filling_ = false;
  // The last deleted file type, its row, and the saves counted when it went.
  struct Deleted {
    RuleRow rule;
    std::size_t position = 0;
    uint64_t saves = 0;
  };
  std::optional<Deleted> deleted_;
};

}  // namespace bastivo
