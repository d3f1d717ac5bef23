/*
 * Shows one page of log records in a table and keeps it in step with the file on disk. Data runs
 * from the file list to an index in parts_, from there to record_count_, and for the current page
 * into the table model. In search mode the results of a job take the place of the index in the
 * same two members, so paging works alike for both. A reload keeps the order ListFiles, Load,
 * ShowPage, since each step builds on the one before, and PagingChanged goes out last, when the
 * new state can be read. A ticker calls Follow to pick up what was appended.
 */
#include "console/logview/log_page.h"

#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "console/base/message_box.h"
#include "console/base/nav_node.h"
#include "console/base/resources.h"
#include "console/base/shown_ticker.h"
#include "console/logview/items_per_page_dialog.h"
#include "console/logview/log_search_dialog.h"
#include "console/logview/log_search_job.h"
#include "console/logview/log_table_model.h"
#include "console/logview/logview_texts.h"
#include "control/config_access.h"

namespace bastivo {

namespace {

// Rows measured for the widths of the columns: a page of thousands of rows
// would cost more than it tells.
constexpr int kMeasuredRows = 500;
// Room beside a cell's text (the view's margins and grid line).
constexpr int kCellPadding = 14;
// The share of the width that a column sized to its content may take.
constexpr int kMaxColumnPercent = 40;

QStringList Headers(const std::vector<CLogPage::Column>& columns) {
  QStringList headers;
  for (const CLogPage::Column& column : columns) headers << MessageCatalog::Text(column.text);
  return headers;
}

// Counts in steps of 1024 with one decimal from KB up: 1536 gives "1.5 KB". MB is the largest
// unit, so 3 GB reads "3072.0 MB".
QString SizeText(uint64_t bytes) {
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg(double(bytes) / 1024, 0, 'f', 1);
  return QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}

// A file that stat cannot reach, such as one removed since it was listed, counts as 0 bytes.
uint64_t SizeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Members are initialised in the order the header declares them. That order must keep
// search_strip_ ahead of its text, progress bar and button, and view_ ahead of empty_, because the
// later ones take the earlier ones as parent.
CLogPage::CLogPage(LogKind kind, int node, const std::vector<Column>& columns, int rest_column, QWidget* parent)
    : CPage(parent),
      kind_(kind),
      columns_(columns),
      rest_column_(rest_column),
      notice_(new QLabel(this)),
      search_strip_(new QWidget(this)),
      search_text_(new QLabel(search_strip_)),
      search_progress_(new QProgressBar(search_strip_)),
      search_button_(new QPushButton(search_strip_)),
      view_(new QTableView(this)),
      empty_(new QLabel(view_->viewport())),
      model_(nullptr),
      clock_(new CShownTicker(this, [this] { Follow(); })) {
  InitConsoleResources();
  model_ = new LogTableModel(Headers(columns), QIcon(NodeIconPath(node)), this);
  view_->setObjectName(QStringLiteral("log_view"));
  view_->setModel(model_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setShowGrid(true);
  view_->setWordWrap(false);
  view_->setTextElideMode(Qt::ElideRight);
  view_->setIconSize(QSize(16, 16));
  view_->verticalHeader()->hide();
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(std::max(view_->fontMetrics().height(), 16) + 6);
  view_->horizontalHeader()->setStretchLastSection(false);
  view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  view_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // resizeSection does not go below the header's minimum, so a low one lets SetColumnWidths have
  // the widths it works out.
  view_->horizontalHeader()->setMinimumSectionSize(1);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { ShowContextMenu(view_->viewport()->mapToGlobal(position)); });
  view_->viewport()->installEventFilter(this);
  // The list itself would copy the current cell's text only.
  view_->installEventFilter(this);

  empty_->setObjectName(QStringLiteral("log_empty"));
  empty_->setAlignment(Qt::AlignCenter);
  // The label lies over the viewport, so mouse events have to pass through it to the list.
  empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPalette grey = empty_->palette();
  grey.setColor(QPalette::WindowText, grey.color(QPalette::Disabled, QPalette::WindowText));
  empty_->setPalette(grey);

  notice_->setObjectName(QStringLiteral("log_notice"));
  notice_->setWordWrap(true);
  notice_->setStyleSheet(QStringLiteral("QLabel { background: #fff4d6; color: #5c3d00; padding: 4px 6px; }"));
  notice_->hide();

  search_strip_->setObjectName(QStringLiteral("search_strip"));
  search_text_->setObjectName(QStringLiteral("search_text"));
  search_text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  search_progress_->setObjectName(QStringLiteral("search_progress"));
  // The bar counts in thousandths, the scale on which UpdateSearchStrip sets it.
  search_progress_->setRange(0, 1000);
  search_progress_->setTextVisible(false);
  search_progress_->setMaximumWidth(200);
  search_button_->setObjectName(QStringLiteral("search_button"));
  connect(search_button_, &QPushButton::clicked, this, [this] {
    // One button with two roles: while the job runs a click stops it and search mode stays on;
    // once it has ended a click goes back to the log.
    if (search_ && search_->IsRunning()) {
      search_->Stop();
    } else {
      EndSearch();
    }
  });
  auto* strip = new QHBoxLayout(search_strip_);
  strip->setContentsMargins(4, 2, 4, 2);
  strip->addWidget(search_text_, 1);
  strip->addWidget(search_progress_);
  strip->addWidget(search_button_);
  search_strip_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The operation log is one file; the others start a new file each period.
  if (kind_ != LogKind::Operation) {
    file_row_ = new QWidget(this);
    auto* row = new QHBoxLayout(file_row_);
    row->setContentsMargins(4, 2, 4, 2);
    auto* label = new QLabel(MessageCatalog::Text(kTextLogFileLabel), file_row_);
    files_box_ = new QComboBox(file_row_);
    files_box_->setObjectName(QStringLiteral("log_files"));
    files_box_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    label->setBuddy(files_box_);
    row->addWidget(label);
    row->addWidget(files_box_);
    row->addStretch(1);
    // activated is sent for a user's choice only, so the setCurrentIndex calls in ListFiles and
    // Follow do not lead back into ChooseFile.
    connect(files_box_, &QComboBox::activated, this, &CLogPage::ChooseFile);
    // Shown once there is a file to choose.
    file_row_->hide();
    layout->addWidget(file_row_);
  }
  layout->addWidget(notice_);
  layout->addWidget(search_strip_);
  layout->addWidget(view_, 1);

  // The list has to be filled before Load asks ShownFile for a path. The two calls at the end are
  // needed when Load fails, as ShowPage, which also makes them, is skipped then.
  ListFiles();
  if (Load()) ShowPage(0);
  UpdateNotices();
  SetColumnWidths();
}

CLogPage::~CLogPage() {
  // The search's thread ends before the page's parts go.
  search_.reset();
}

// The choice is kept by path, not by index, because a new file at the front shifts the entries:
// with a chosen in [b, a], a new list [c, b, a] moves the selection from 1 to 2. While the newest
// file is followed, a changed list puts the selection on entry 0.
bool CLogPage::ListFiles() {
  if (files_box_ == nullptr) {
    std::vector<std::string> files = log_files(kind_);
    const bool changed = files != files_;
    files_ = std::move(files);
    return changed;
  }
  const std::string chosen = files_.empty() || files_box_->currentIndex() < 0
                                 ? std::string()
                                 : files_[std::size_t(files_box_->currentIndex())];
  std::vector<std::string> files = log_files(kind_);
  // Reads files_ at the time of the call, so it may run only once the new list is stored there or
  // is known to equal the old one.
  auto entry = [this](std::size_t i) {
    return MessageCatalog::Text(i == 0 ? kTextNewestLogFileEntry : kTextLogFileEntry)
        .arg(QString::fromStdString(FileName(files_[i])), SizeText(SizeOf(files_[i])));
  };
  if (files == files_ && files_box_->count() == int(files_.size())) {
    // The same files: only their sizes are told again, so that an open
    // list of them stays open.
    for (std::size_t i = 0; i < files_.size(); ++i) files_box_->setItemText(int(i), entry(i));
    return false;
  }
  files_ = std::move(files);
  files_box_->blockSignals(true);
  files_box_->clear();
  int index = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    files_box_->addItem(entry(i));
    files_box_->setItemData(int(i), QString::fromStdString(files_[i]), Qt::ToolTipRole);
    if (!follow_newest_ && files_[i] == chosen) index = int(i);
  }
  // index is still 0 when the chosen path was not found, so the path at that index is compared to
  // tell a lost choice from a real first entry. After a loss the page follows the newest file
  // again.
  if (!follow_newest_ && (files_.empty() || files_[std::size_t(index)] != chosen)) follow_newest_ = true;
  files_box_->setCurrentIndex(files_.empty() ? -1 : (follow_newest_ ? 0 : index));
  files_box_->blockSignals(false);
  file_row_->setVisible(!files_.empty());
  return true;
}

// The chooser's index is used on files_ directly, so both must hold the same files in the same
// order.
std::string CLogPage::ShownFile() const {
  if (files_.empty()) return {};
  if (files_box_ == nullptr || files_box_->currentIndex() < 0) return files_.front();
  return files_[std::size_t(files_box_->currentIndex())];
}

// follow_newest_ is set before EndSearch, whose ListFiles would otherwise move the chooser back to
// the newest file if the list has changed. The page is set to 0 after EndSearch, which restores a
// page number that belonged to the file shown before.
void CLogPage::ChooseFile(int index) {
  if (index < 0 || std::size_t(index) >= files_.size()) return;
  follow_newest_ = index == 0;
  if (search_mode_) EndSearch();
  current_page_ = 0;
  Load();
  ShowPage(0);
  emit PagingChanged();
}

// Leaves exactly one part whether or not the file opens; on failure the count is 0, which makes
// ShowPage show an empty list. current_page_ is not touched and may lie past the end afterwards.
bool CLogPage::Load() {
  parts_.assign(1, LogIndex{});
  record_count_ = 0;
  const std::string path = ShownFile();
  if (path.empty() || log_open(parts_[0], kind_, path) != 0) return false;
  record_count_ = log_count(parts_[0]);
  return true;
}

// Page 2 at 25 rows starts at record 50. No records, a page past the end and a failed read all
// give an empty list, so rows of another page never stay behind. It does not set current_page_;
// MoveTo or the caller does that.
void CLogPage::ShowPage(int page) {
  std::vector<LogRecord> rows;
  if (record_count_ != 0 && page >= 0) {
    // Both factors are widened first, so the product is not limited to the range of int.
    const std::size_t first = static_cast<std::size_t>(page) * static_cast<std::size_t>(per_page_);
    if (first < record_count_ && log_read_parts(parts_, first, static_cast<std::size_t>(per_page_), rows) < 0) {
      rows.clear();
    }
  }
  model_->SetRecords(std::move(rows));
  UpdateNotices();
  SetColumnWidths();
}

// Goes on from the number of rows already in the model: on page 1 at 25 rows with 10 shown, it
// reads up to 15 records from record 35. A full page returns at once, which keeps repeated calls
// during a search cheap.
void CLogPage::ShowMore() {
  const std::size_t shown = static_cast<std::size_t>(model_->rowCount());
  if (shown >= static_cast<std::size_t>(per_page_) || current_page_ < 0) return;
  const std::size_t first = static_cast<std::size_t>(current_page_) * static_cast<std::size_t>(per_page_) + shown;
  if (first >= record_count_) return;
  std::vector<LogRecord> rows;
  if (log_read_parts(parts_, first, static_cast<std::size_t>(per_page_) - shown, rows) <= 0) return;
  // Appended, so that the rows selected stay selected.
  model_->AppendRecords(std::move(rows));
  UpdateNotices();
  SetColumnWidths();
}

// A search still running is left to go on, since StartSearch would drop the results found so far.
// A rerun keeps current_page_, so the same page fills again as results arrive.
void CLogPage::Refresh() {
  if (search_mode_) {
    // A search that has ended is run again over the files as they are now.
    if (search_ && !search_->IsRunning()) StartSearch();
    return;
  }
  ListFiles();
  Load();
  ShowPage(current_page_);
  emit PagingChanged();
}

void CLogPage::Follow() {
  if (search_mode_) return;
  // Both answers are taken before anything is read: growth changes what the last page is, and
  // ListFiles may move the chooser to another file.
  const bool on_last_page = !CanGoForward();
  const std::string shown = ShownFile();
  if (ListFiles() && ShownFile() != shown) {
    // A newer file began (or the file shown went away). The newest file
    // followed on its last page gives way to it; a page further back keeps
    // its file, and the chooser tells that there is a newer one.
    const auto at = std::find(files_.begin(), files_.end(), shown);
    if (at != files_.end() && !on_last_page) {
      // parts_ still holds the index of this file, so with the chooser back on it the growth check
      // below goes on as before.
      follow_newest_ = false;
      files_box_->setCurrentIndex(int(at - files_.begin()));
    } else {
      current_page_ = 0;
      Load();
      ShowPage(0);
      emit PagingChanged();
      return;
    }
  }
  // An index without a path has nothing to extend and takes the same way as a file that must be
  // read afresh. A result of 0 means there is nothing new to show.
  const int grown = parts_.empty() || parts_[0].path.empty() ? -1 : log_extend(parts_[0]);
  if (grown == 0) return;
  // With nothing readable and nothing shown the tick ends quietly; otherwise PagingChanged would
  // go out on every tick for as long as there is no file.
  if (grown < 0) {
    // Cut, replaced or not readable before: read afresh.
    if (!Load() && model_->rowCount() == 0) return;
    ShowPage(current_page_);
    emit PagingChanged();
    return;
  }
  record_count_ = log_count(parts_[0]);
  if (on_last_page) {
    // With 25 records at 25 a page, one more record makes two pages, so last becomes 1 and the
    // view moves on from page 0.
    const int last = std::max(PageCount() - 1, 0);
    if (last > current_page_) {
      MoveTo(last);
      return;
    }
    // The last page had room: what was appended joins its rows. Its last
    // row may be a line the writer had not finished; it is read again.
    if (model_->rowCount() > 0) model_->DropLast();
    // ShowMore counts the rows that are left, so the dropped row is the first one read again.
    ShowMore();
  }
  // Needed for a page further back too: its rows stay the same, but the page and record counts
  // have changed.
  emit PagingChanged();
}

// Rounds up: at 25 a page, 50 records give 2 pages, 51 give 3 and none give 0. per_page_ must not
// be 0, which SetItemsPerPage sees to.
int CLogPage::PageCount() const {
  const std::size_t per_page = static_cast<std::size_t>(per_page_);
  return static_cast<int>((record_count_ + per_page - 1) / per_page);
}

// Takes the page as it is given, so the callers do the clamping.
void CLogPage::MoveTo(int page) {
  current_page_ = page;
  ShowPage(current_page_);
  emit PagingChanged();
}

void CLogPage::FirstPage() { MoveTo(0); }

void CLogPage::PreviousPage() { MoveTo(std::max(current_page_ - 1, 0)); }

void CLogPage::NextPage() {
  // At or (after the file shrank) beyond the last page, next stays on the
  // last page rather than moving further out.
  const int pages = PageCount();
  MoveTo(current_page_ + 1 >= pages ? std::max(pages - 1, 0) : current_page_ + 1);
}

void CLogPage::LastPage() { MoveTo(std::max(PageCount() - 1, 0)); }

bool CLogPage::CanGoBack() const { return current_page_ != 0; }

// Tests for a difference rather than for a smaller number: on page 7 of a file that shrank to 3
// pages going forward stays possible, and NextPage then leads back to page 2, the last. Follow
// does not count such a page as the last one.
bool CLogPage::CanGoForward() const { return record_count_ != 0 && PageCount() != current_page_ + 1; }

bool CLogPage::HasItems() const { return record_count_ != 0; }

QString CLogPage::PagingText() const {
  const QString count =
      MessageCatalog::Text(search_mode_ ? kTextFoundCount : kTextRecordCount).arg(static_cast<qulonglong>(record_count_));
  if (record_count_ == 0) return count;
  // The total is kept from falling below the current page: page 4 of a file that shrank to 2 pages
  // reads as 5 of 5.
  return MessageCatalog::Text(kTextPaging).arg(current_page_ + 1).arg(std::max(PageCount(), current_page_ + 1)) +
         QStringLiteral("    ") + count;
}

void CLogPage::SetItemsPerPage() {
  CItemsPerPageDialog dialog(this);
  if (MessageBoxes::Exec(&dialog) != QDialog::Accepted) return;
  // The dialog lets 0 through, and PageCount would divide by it.
  if (dialog.Value() == 0) {
    MessageBoxes::Show(this, BoxIcon::Error, QString::fromLatin1(kApplicationName),
                       MessageCatalog::Text(kTextBadItemsPerPage));
    return;
  }
  // A page number stands for other records under the new size, so the view starts again at the
  // first page. In search mode this pages the results.
  per_page_ = dialog.Value();
  FirstPage();
}

void CLogPage::Search() {
  CLogSearchDialog dialog(kind_, filter_, search_all_files_, this);
  if (MessageBoxes::Exec(&dialog) != QDialog::Accepted) return;
  filter_ = dialog.Filter();
  search_all_files_ = dialog.AllFiles();
  // A second search started from the results must not replace the log's page with a page of
  // results.
  if (!search_mode_) page_before_search_ = current_page_;
  search_mode_ = true;
  current_page_ = 0;
  StartSearch();
}

// Used for a new search and for a rerun by Refresh. The former job goes first, then the file list
// is read again, so that the new job covers the files there are now.
void CLogPage::StartSearch() {
  search_.reset();
  ListFiles();
  // Oldest first, so that the results run in time order as the log does.
  std::vector<std::string> files;
  if (search_all_files_) {
    files.assign(files_.rbegin(), files_.rend());
  } else if (!ShownFile().empty()) {
    files.push_back(ShownFile());
  }
  search_ = std::make_unique<CLogSearchJob>(kind_, std::move(files), filter_);
  // Connected before Start, so that no signal of the job is missed.
  connect(search_.get(), &CLogSearchJob::Progress, this, &CLogPage::OnSearchProgress);
  connect(search_.get(), &CLogSearchJob::Finished, this, &CLogPage::OnSearchFinished);
  parts_ = search_->Results();
  record_count_ = 0;
  // ShowMore takes the rows in the model for results already shown, so the log's rows have to go
  // before the first progress arrives.
  model_->SetRecords({});
  search_->Start();
  search_strip_->show();
  UpdateSearchStrip();
  UpdateNotices();
  emit PagingChanged();
}

// Takes over the results so far and then only fills up the current page. Once that page is full,
// further results change the counts and the strip but not the rows.
void CLogPage::OnSearchProgress() {
  if (!search_) return;
  parts_ = search_->Results();
  record_count_ = search_->Count();
  ShowMore();
  UpdateSearchStrip();
  emit PagingChanged();
}

// The "no results" text is held back while the job runs, and ShowMore returns before UpdateNotices
// when nothing was found, so the notices are brought up to date here.
void CLogPage::OnSearchFinished() {
  OnSearchProgress();
  UpdateNotices();
}

void CLogPage::UpdateSearchStrip() {
  if (!search_) return;
  const qulonglong found = search_->Count();
  QString text;
  if (search_->IsRunning()) {
    text = MessageCatalog::Text(kTextSearching).arg(found);
  } else if (search_->WasStopped()) {
    text = MessageCatalog::Text(kTextSearchStopped).arg(found);
  } else {
    text = MessageCatalog::Text(search_->MissedAFile() ? kTextSearchUnreadable : kTextSearchDone).arg(found);
  }
  const QString conditions = DescribeFilter(kind_, search_->Filter());
  if (!conditions.isEmpty()) text += QStringLiteral("    ") + MessageCatalog::Text(kTextSearchConditions).arg(conditions);
  search_text_->setText(text);
  search_text_->setToolTip(text);
  const uint64_t total = search_->BytesTotal();
  // Multiplied before dividing, as whole numbers would otherwise give 0 until the end: 3 MB of 12
  // MB gives 250. A total of 0 would mean dividing by zero.
  search_progress_->setValue(total == 0 ? 0 : int(search_->BytesDone() * 1000 / total));
  search_progress_->setVisible(search_->IsRunning());
  search_button_->setText(MessageCatalog::Text(search_->IsRunning() ? kTextStopSearch : kTextBackToLog));
}

// parts_ holds the search's results by now and Follow has stood still meanwhile, so the files are
// listed and indexed again before the earlier page is shown.
void CLogPage::EndSearch() {
  if (!search_mode_) return;
  search_.reset();
  search_mode_ = false;
  search_strip_->hide();
  current_page_ = page_before_search_;
  ListFiles();
  Load();
  ShowPage(current_page_);
  emit PagingChanged();
}

void CLogPage::UpdateNotices() {
  const bool access_off =
      kind_ == LogKind::Access && with_config([](SiteConfig& config) { return config.access_log_enable == 0; });
  notice_->setText(MessageCatalog::Text(kTextAccessLogOff));
  notice_->setVisible(access_off);
  QString empty;
  // An empty list says nothing yet while a search runs, so the text waits for its end.
  if (model_->rowCount() == 0 && !(search_mode_ && search_ && search_->IsRunning())) {
    empty = MessageCatalog::Text(search_mode_ ? kTextNoResults : kTextNoRecords);
  }
  empty_->setText(empty);
  empty_->setVisible(!empty.isEmpty());
  // The label is in no layout and has to be fitted to the viewport by hand, here and when the
  // viewport is resized.
  empty_->setGeometry(view_->viewport()->rect());
}

void CLogPage::CopySelection() {
  QModelIndexList rows = view_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  // selectedRows does not promise the order of the page; sorting makes the copied lines read as
  // they stand in the list.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QByteArray text;
  for (const QModelIndex& row : rows) {
    const std::string& line = model_->Record(row.row()).line;
    text.append(line.data(), static_cast<qsizetype>(line.size()));
    text.append('\n');
  }
  QApplication::clipboard()->setText(QString::fromUtf8(text));
}

// An empty page leaves the clipboard as it was, just as CopySelection does without a selection.
void CLogPage::CopyAll() {
  if (model_->rowCount() == 0) return;
  QByteArray text;
  for (int row = 0; row < model_->rowCount(); ++row) {
    const std::string& line = model_->Record(row).line;
    text.append(line.data(), static_cast<qsizetype>(line.size()));
    text.append('\n');
  }
  QApplication::clipboard()->setText(QString::fromUtf8(text));
}

void CLogPage::ShowContextMenu(const QPoint& global_position) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("log_menu"));
  QAction* copy = menu.addAction(MessageCatalog::Text(kTextCopy));
  // This action exists only while the menu is open; at other times the key is handled by
  // eventFilter.
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(view_->selectionModel()->hasSelection());
  QAction* copy_all = menu.addAction(MessageCatalog::Text(kTextCopyAll));
  copy_all->setEnabled(model_->rowCount() > 0);
  QAction* chosen = MessageBoxes::ExecMenu(&menu, global_position);
  if (chosen == copy && copy->isEnabled()) CopySelection();
  if (chosen == copy_all && copy_all->isEnabled()) CopyAll();
}

bool CLogPage::eventFilter(QObject* watched, QEvent* event) {
  // The list's client area, not the page, decides the widths: it changes
  // also when a scroll bar comes or goes.
  if (watched == view_->viewport() && event->type() == QEvent::Resize) {
    SetColumnWidths();
    empty_->setGeometry(view_->viewport()->rect());
  }
  if (watched == view_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    // Returning true ends the event, so the view's own copy cannot overwrite the clipboard
    // afterwards.
    CopySelection();
    return true;
  }
  return CPage::eventFilter(watched, event);
}

// Runs after each page shown and each resize of the viewport, so a width the user has dragged
// lasts only until the next of these.
void CLogPage::SetColumnWidths() {
  // Each column as wide as its title and the rows shown need (at most a
  // share of the width); the rest column takes what they leave, so the
  // reason (or the URL) is cut last. Before there are rows, the shares.
  const int width = view_->viewport()->width();
  QHeaderView* header = view_->horizontalHeader();
  const QFontMetrics cells(view_->font());
  const QFontMetrics titles(header->font());
  const int rows = std::min(model_->rowCount(), kMeasuredRows);
  int used = 0;
  std::vector<int> widths(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const int column = static_cast<int>(c);
    int wanted = titles.horizontalAdvance(model_->headerData(column, Qt::Horizontal).toString()) + kCellPadding;
    // The first column is given room for the icon, and the loop below leaves its cells unmeasured.
    if (column == 0) wanted = std::max(wanted, view_->iconSize().width() + kCellPadding);
    if (rows == 0) wanted = std::max(wanted, width * columns_[c].percent / 100);
    for (int row = 0; row < rows && column != 0; ++row) {
      wanted = std::max(wanted, cells.horizontalAdvance(model_->index(row, column).data().toString()) + kCellPadding);
    }
    // In a viewport of 1000 pixels a column gets at most 400. The floor of 40 keeps the limit
    // usable in a very narrow view: at 50 pixels the share would be only 20.
    widths[c] = column == rest_column_ ? wanted : std::min(wanted, std::max(width * kMaxColumnPercent / 100, 40));
    if (column != rest_column_) used += widths[c];
  }
  // A negative column turns into a huge value in this cast and fails the range check, which leaves
  // the widths without a rest column.
  const std::size_t rest = static_cast<std::size_t>(rest_column_);
  if (rest < widths.size()) {
    // The rest column takes what is left, never less than its title.
    const int title = titles.horizontalAdvance(model_->headerData(rest_column_, Qt::Horizontal).toString()) +
                      kCellPadding;
    // With 1000 pixels and 700 used the rest column gets 300. If the others need 1100 the
    // difference is negative and the title's width holds, so the list becomes wider than its
    // viewport.
    widths[rest] = std::max(width - used, title);
  }
  for (std::size_t c = 0; c < widths.size(); ++c) header->resizeSection(static_cast<int>(c), widths[c]);
}

}  // namespace bastivo
