// What the access, attack and operation log pages share: one page of a log
// file in a report list, the paging through it, the choice of the log's
// earlier files, following the file while its last page is shown, and the
// search, whose results are paged like the log itself.
//
// A file is indexed once and followed from there (only what the engine
// appends is read), and only the rows of the page shown are read, so a log
// of a million lines pages at once; a search runs off the GUI thread and
// its first results show while it goes on.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "console/base/page.h"
#include "console/logview/logview_texts.h"
#include "control/log_reader.h"
#include "control/log_search.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QWidget;

namespace bastivo {

class CLogSearchJob;
class CShownTicker;
class LogTableModel;

class CLogPage : public CPage {
  Q_OBJECT

 public:
  struct Column {
    LogviewText text;
    int percent;  // share of the list's width (until the rows show their widths)
  };

  ~CLogPage() override;

  // Reads the log again (the file chosen, or the newest one; a search is
  // run again once it has ended) and shows the current page again; a file
  // that has shrunk below it shows no rows until FirstPage.
  void Refresh() override;

  void FirstPage() override;
  void PreviousPage() override;
  void NextPage() override;
  void LastPage() override;
  void SetItemsPerPage() override;
  bool CanGoBack() const override;
  bool CanGoForward() const override;
  bool HasItems() const override;
  // The search dialog; with OK the search starts and its results replace
  // the log until "返回日志".
  void Search() override;
  // "第 N 页 / 共 M 页", then the record count (or the results found).
  QString PagingText() const override;

  int CurrentPage() const { return current_page_; }
  int ItemsPerPage() const { return per_page_; }
  std::size_t RecordCount() const { return record_count_; }
  bool Searching() const { return search_mode_; }
  CLogSearchJob* SearchJob() const { return search_.get(); }
  // Leaves the search's results for the log, on the page shown before.
  void EndSearch();
  // Looks whether the file has grown (or a newer one begun) and shows what
  // came; the page's clock does it every second while the page is shown.
  void Follow();
  CShownTicker* FollowClock() const { return clock_; }
  // The file shown (empty when there is none).
  std::string ShownFile() const;

  // Puts the selected rows (CopyAll: every row of the page) on the
  // clipboard as the lines they came from.
  void CopySelection();
  void CopyAll();
  void ShowContextMenu(const QPoint& global_position);

 protected:
  // rest_column: the column that takes the width the others leave.
  CLogPage(LogKind kind, int node, const std::vector<Column>& columns, int rest_column, QWidget* parent);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Lists the log's files into the chooser, keeping the choice; true when
  // the list changed.
  bool ListFiles();
  void ChooseFile(int index);
  bool Load();
  void ShowPage(int page);
  // Reads the records of the current page that are not shown yet (the page
  // had room and the file or the results grew).
  void ShowMore();
  void SetColumnWidths();
  void UpdateNotices();
  int PageCount() const;
  void MoveTo(int page);
  void StartSearch();
  void OnSearchProgress();
  void OnSearchFinished();
  void UpdateSearchStrip();

  LogKind kind_;
  std::vector<Column> columns_;
  int rest_column_;
  QComboBox* files_box_ = nullptr;
  QWidget* file_row_ = nullptr;
  QLabel* notice_;
  QWidget* search_strip_;
  QLabel* search_text_;
  QProgressBar* search_progress_;
  QPushButton* search_button_;
  QTableView* view_;
  QLabel* empty_;
  LogTableModel* model_;
  CShownTicker* clock_;

  std::vector<std::string> files_;  // newest first
  bool follow_newest_ = true;       // the chooser stands on the newest file
  // The records shown: the file's index, or a search's results per file.
  std::vector<LogIndex> parts_;
  std::size_t record_count_ = 0;
  int current_page_ = 0;
  int per_page_ = 25;

  bool search_mode_ = false;
  std::unique_ptr<CLogSearchJob> search_;
  LogFilter filter_;
  bool search_all_files_ = false;
  int page_before_search_ = 0;
};

}  // namespace bastivo
