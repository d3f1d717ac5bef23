// What the access, attack and operation log pages share: one page of the
// current log file in a report list, and the paging through it.
//
// The file is indexed anew at every Refresh and only the rows of the page
// shown are read, so a log of a million lines pages at once.
#pragma once

#include <QString>
#include <vector>

#include "console/base/page.h"
#include "console/logview/logview_texts.h"
#include "control/log_reader.h"

class QTableView;

namespace bastivo {

class LogTableModel;

class CLogPage : public CPage {
  Q_OBJECT

 public:
  struct Column {
    LogviewText text;
    int percent;  // share of the list's width
  };

  // Re-reads the file and shows the current page again; a file that has
  // shrunk below it shows no rows until FirstPage.
  void Refresh() override;

  void FirstPage() override;
  void PreviousPage() override;
  void NextPage() override;
  void LastPage() override;
  void SetItemsPerPage() override;
  bool CanGoBack() const override;
  bool CanGoForward() const override;
  bool HasItems() const override;

  int CurrentPage() const { return current_page_; }
  int ItemsPerPage() const { return per_page_; }
  std::size_t RecordCount() const { return record_count_; }

  // Puts the selected rows on the clipboard as the lines they came from.
  void CopySelection();

 protected:
  CLogPage(LogKind kind, int node, const std::vector<Column>& columns, QWidget* parent);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Load();
  void ShowPage(int page);
  void SetColumnWidths();
  int PageCount() const;
  void MoveTo(int page);

  LogKind kind_;
  std::vector<Column> columns_;
  QTableView* view_;
  LogTableModel* model_;
  LogIndex index_;
  std::size_t record_count_ = 0;
  int current_page_ = 0;
  int per_page_ = 25;
};

}  // namespace bastivo
