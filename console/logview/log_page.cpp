#include "console/logview/log_page.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QItemSelectionModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "console/base/message_box.h"
#include "console/base/nav_node.h"
#include "console/base/resources.h"
#include "console/logview/items_per_page_dialog.h"
#include "console/logview/log_table_model.h"
#include "console/logview/logview_texts.h"

namespace bastivo {

namespace {

QStringList Headers(const std::vector<CLogPage::Column>& columns) {
  QStringList headers;
  for (const CLogPage::Column& column : columns) headers << MessageCatalog::Text(column.text);
  return headers;
}

}  // namespace

CLogPage::CLogPage(LogKind kind, int node, const std::vector<Column>& columns, QWidget* parent)
    : CPage(parent),
      kind_(kind),
      columns_(columns),
      view_(new QTableView(this)),
      model_(nullptr) {
  InitConsoleResources();
  model_ = new LogTableModel(Headers(columns), QIcon(NodeIconPath(node)), this);
  view_->setObjectName(QStringLiteral("log_view"));
  view_->setModel(model_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setShowGrid(true);
  view_->setWordWrap(false);
  view_->setIconSize(QSize(16, 16));
  view_->verticalHeader()->hide();
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(std::max(view_->fontMetrics().height(), 16) + 6);
  view_->horizontalHeader()->setStretchLastSection(false);
  view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  view_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

  view_->horizontalHeader()->setMinimumSectionSize(1);
  view_->viewport()->installEventFilter(this);
  // The list itself would copy the current cell's text only.
  view_->installEventFilter(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  if (Load()) ShowPage(0);
  SetColumnWidths();
}

bool CLogPage::Load() {
  index_ = LogIndex{};
  record_count_ = 0;
  const std::string path = log_current_file(kind_);
  if (path.empty() || log_open(index_, kind_, path) != 0) return false;
  record_count_ = log_count(index_);
  return true;
}

void CLogPage::ShowPage(int page) {
  std::vector<LogRecord> rows;
  if (record_count_ != 0 && page >= 0) {
    const std::size_t first = static_cast<std::size_t>(page) * static_cast<std::size_t>(per_page_);
    if (first < record_count_ && log_read(index_, first, static_cast<std::size_t>(per_page_), rows) < 0) {
      rows.clear();
    }
  }
  model_->SetRecords(std::move(rows));
}

void CLogPage::Refresh() {
  SetColumnWidths();
  Load();
  ShowPage(current_page_);
  emit PagingChanged();
}

int CLogPage::PageCount() const {
  const std::size_t per_page = static_cast<std::size_t>(per_page_);
  return static_cast<int>((record_count_ + per_page - 1) / per_page);
}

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

bool CLogPage::CanGoForward() const { return record_count_ != 0 && PageCount() != current_page_ + 1; }

bool CLogPage::HasItems() const { return record_count_ != 0; }

void CLogPage::SetItemsPerPage() {
  CItemsPerPageDialog dialog(this);
  if (MessageBoxes::Exec(&dialog) != QDialog::Accepted) return;
  if (dialog.Value() == 0) {
    MessageBoxes::Show(this, BoxIcon::Error, QString::fromLatin1(kApplicationName),
                       MessageCatalog::Text(kTextBadItemsPerPage));
    return;
  }
  per_page_ = dialog.Value();
  FirstPage();
}

void CLogPage::CopySelection() {
  QModelIndexList rows = view_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QByteArray text;
  for (const QModelIndex& row : rows) {
    const std::string& line = model_->Record(row.row()).line;
    text.append(line.data(), static_cast<qsizetype>(line.size()));
    text.append('\n');
  }
  QApplication::clipboard()->setText(QString::fromUtf8(text));
}

bool CLogPage::eventFilter(QObject* watched, QEvent* event) {
  // The list's client area, not the page, decides the widths: it changes
  // also when a scroll bar comes or goes.
  if (watched == view_->viewport() && event->type() == QEvent::Resize) SetColumnWidths();
  if (watched == view_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    CopySelection();
    return true;
  }
  return CPage::eventFilter(watched, event);
}

void CLogPage::SetColumnWidths() {
  // Percentages of the list's client width, as the page is now.
  const int width = view_->viewport()->width();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    view_->horizontalHeader()->resizeSection(static_cast<int>(i), width * columns_[i].percent / 100);
  }
}

}  // namespace bastivo
