#include "console/rulepages/checked_list_ctrl.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QStyleOptionViewItem>

namespace bastivo {

CCheckedListCtrl::CCheckedListCtrl(QWidget* parent) : QTableView(parent), rows_(new CListRowsModel(this)) {
  setModel(rows_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setShowGrid(true);
  setWordWrap(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setStretchLastSection(false);
  // Pages size their columns from percentages; a narrow page may make one
  // a few pixels wide, which the header must not round up.
  horizontalHeader()->setMinimumSectionSize(0);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  // The selection stays visible when the focus is elsewhere (on the tree or
  // the tab strip), as the administrator's place in the list.
  QPalette colours = palette();
  colours.setColor(QPalette::Inactive, QPalette::Highlight, colours.color(QPalette::Active, QPalette::Highlight));
  colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   colours.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(colours);

  connect(rows_, &CListRowsModel::ItemChanged, this, &CCheckedListCtrl::ItemChanged);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            for (const QModelIndex& cell : deselected.indexes())
              if (cell.column() == 0) emit ItemChanged(cell.row());
            for (const QModelIndex& cell : selected.indexes())
              if (cell.column() == 0) emit ItemChanged(cell.row());
          });
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex& previous) {
            if (previous.isValid()) emit ItemChanged(previous.row());
            if (current.isValid()) emit ItemChanged(current.row());
          });
}

int CCheckedListCtrl::SelectedRow() const {
  const QModelIndexList selected = selectionModel()->selectedRows();
  return selected.isEmpty() ? -1 : selected.first().row();
}

void CCheckedListCtrl::SelectRow(int row) {
  if (row < 0 || row >= rows_->rowCount()) {
    selectionModel()->clearSelection();
    return;
  }
  selectionModel()->setCurrentIndex(rows_->index(row, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

CellHit CCheckedListCtrl::HitTestCell(const QPoint& point) const {
  CellHit hit;
  const int row = rowAt(point.y());
  const int column = columnAt(point.x());
  if (row < 0 || column < 0) return hit;
  hit.row = row;
  hit.column = column;
  return hit;
}

void CCheckedListCtrl::SetColumnWidths(const QList<int>& widths) {
  for (int column = 0; column < widths.size() && column < rows_->columnCount(); ++column)
    setColumnWidth(column, std::max(0, widths[column]));
}

QRect CCheckedListCtrl::CheckBoxRect(int row) const {
  const QModelIndex cell = rows_->index(row, 0);
  if (!cell.isValid()) return QRect();
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(cell);
  option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
  option.checkState = rows_->IsChecked(row) ? Qt::Checked : Qt::Unchecked;
  option.text = rows_->Text(row, 0);
  option.index = cell;
  return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

void CCheckedListCtrl::mousePressEvent(QMouseEvent* event) {
  // A press on empty space of the list takes the selection away, as the
  // platform's lists do; Edit and Delete then have nothing to act on.
  if (!indexAt(event->position().toPoint()).isValid()) selectionModel()->clearSelection();
  QTableView::mousePressEvent(event);
}

void CCheckedListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) emit DoubleClicked();
}

void CCheckedListCtrl::keyPressEvent(QKeyEvent* event) {
  // Space switches the focused row's box whichever cell of the row has the
  // focus, as with the platform's lists.
  const int row = currentIndex().row();
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && row >= 0) {
    rows_->SetChecked(row, !rows_->IsChecked(row));
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

bool CCheckedListCtrl::viewportEvent(QEvent* event) {
  const bool result = QTableView::viewportEvent(event);
  if (event->type() == QEvent::Resize && viewport()->width() != client_width_) {
    client_width_ = viewport()->width();
    emit ClientWidthChanged(client_width_);
  }
  return result;
}

}  // namespace bastivo
