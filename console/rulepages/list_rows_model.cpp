/*
 * Holds the rows of a flat table and tells the attached views what changed. The setters ignore a
 * row or column that does not exist, store the value and then emit dataChanged for the cells and
 * roles concerned. Those for text and check mark also emit ItemChanged, which is how an owner
 * learns of a change it may have to store; problems, tool tips and counters leave it out. Headers
 * come first, because SetHeaders sizes the per-column lists and empties the table.
 */
#include "console/rulepages/list_rows_model.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QStyle>

namespace bastivo {

namespace {

// The column that carries a problem row's icon: the name column where there
// is one, beside the check box otherwise.
int ProblemIconColumn(int columns) { return columns > 1 ? 1 : 0; }

}  // namespace

CListRowsModel::CListRowsModel(QObject* parent) : QAbstractTableModel(parent) {}

// The tool tips and editable flags are reset to the new column count, so both must be set again
// afterwards; counter_column_ keeps its value.
void CListRowsModel::SetHeaders(const QStringList& headers) {
  beginResetModel();
  headers_ = headers;
  header_tips_ = QStringList();
  for (qsizetype i = 0; i < headers.size(); ++i) header_tips_ << QString();
  rows_.clear();
  editable_.assign(std::size_t(headers.size()), false);
  endResetModel();
}

void CListRowsModel::SetHeaderToolTip(int column, const QString& text) {
  if (column < 0 || column >= headers_.size()) return;
  header_tips_[column] = text;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

void CListRowsModel::RemoveAllRows() {
  // An empty model would announce the range 0 to -1, which beginRemoveRows does not accept.
  if (rows_.empty()) return;
  beginRemoveRows(QModelIndex(), 0, int(rows_.size()) - 1);
  rows_.clear();
  endRemoveRows();
}

// Short rows are padded to the number of headers, because SetText and SetCounter check the column
// against the headers and then index the texts directly. No ItemChanged is sent.
int CListRowsModel::AppendRow(const QStringList& texts) {
  const int row = int(rows_.size());
  beginInsertRows(QModelIndex(), row, row);
  Row added;
  added.texts = texts;
  while (added.texts.size() < headers_.size()) added.texts << QString();
  rows_.push_back(std::move(added));
  endInsertRows();
  return row;
}

QString CListRowsModel::Text(int row, int column) const {
  if (!HasRow(row) || column < 0 || column >= rows_[row].texts.size()) return QString();
  return rows_[row].texts[column];
}

void CListRowsModel::SetText(int row, int column, const QString& text) {
  if (!HasRow(row) || column < 0 || column >= headers_.size()) return;
  rows_[row].texts[column] = text;
  const QModelIndex cell = index(row, column);
  emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
  emit ItemChanged(row);
}

bool CListRowsModel::IsChecked(int row) const { return HasRow(row) && rows_[row].checked; }

// ItemChanged goes out last, so a listener that reads IsChecked sees the new mark. An owner that
// fills rows through here has to ignore the signal meanwhile.
void CListRowsModel::SetChecked(int row, bool checked) {
  if (!HasRow(row) || headers_.isEmpty()) return;
  rows_[row].checked = checked;
  const QModelIndex cell = index(row, 0);
  emit dataChanged(cell, cell, {Qt::CheckStateRole});
  emit ItemChanged(row);
}

void CListRowsModel::SetRowProblem(int row, const QString& message) {
  if (!HasRow(row) || headers_.isEmpty()) return;
  rows_[row].problem = message;
  // The tool tip and the colour apply to the whole row, so the range runs from the first column to
  // the last.
  emit dataChanged(index(row, 0), index(row, int(headers_.size()) - 1),
                   {Qt::ToolTipRole, Qt::ForegroundRole, Qt::DecorationRole});
}

QString CListRowsModel::RowProblem(int row) const { return HasRow(row) ? rows_[row].problem : QString(); }

void CListRowsModel::SetRowToolTip(int row, const QString& text) {
  if (!HasRow(row) || headers_.isEmpty()) return;
  rows_[row].tool_tip = text;
  emit dataChanged(index(row, 0), index(row, int(headers_.size()) - 1), {Qt::ToolTipRole});
}

void CListRowsModel::SetCounter(int row, const QString& text) {
  if (!HasRow(row) || counter_column_ < 0 || counter_column_ >= headers_.size()) return;
  QString& cell_text = rows_[row].texts[counter_column_];
  // Counters are set again on each tick of a clock; leaving here when the text is the same spares
  // the views a needless repaint.
  if (cell_text == text) return;
  cell_text = text;
  const QModelIndex cell = index(row, counter_column_);
  emit dataChanged(cell, cell, {Qt::DisplayRole});
}

// Takes effect through flags(), which adds ItemIsEditable for the column; no signal is sent.
void CListRowsModel::SetColumnEditable(int column, bool editable) {
  if (column < 0 || column >= int(editable_.size())) return;
  editable_[std::size_t(column)] = editable;
}

// Cells have no children, so a valid parent has no rows; columnCount follows the same rule.
int CListRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int CListRowsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(headers_.size());
}

QVariant CListRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !HasRow(index.row()) || index.column() >= headers_.size()) return QVariant();
  const Row& row = rows_[std::size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return row.texts.value(index.column());
    case Qt::CheckStateRole:
      if (index.column() == 0) return row.checked ? Qt::Checked : Qt::Unchecked;
      return QVariant();
    case Qt::ToolTipRole:
      // With both texts set, the tool tip has two lines, the problem above the row's own text.
      if (!row.problem.isEmpty() && !row.tool_tip.isEmpty()) return row.problem + QLatin1Char('\n') + row.tool_tip;
      if (!row.problem.isEmpty()) return row.problem;
      if (!row.tool_tip.isEmpty()) return row.tool_tip;
      return QVariant();
    case Qt::ForegroundRole:
      if (!row.problem.isEmpty()) return QBrush(QColor(0xb0, 0x00, 0x20));
      return QVariant();
    case Qt::DecorationRole:
      if (!row.problem.isEmpty() && index.column() == ProblemIconColumn(int(headers_.size())))
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
      return QVariant();
    case Qt::TextAlignmentRole:
      if (index.column() == counter_column_) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant();
    default:
      return QVariant();
  }
}

QVariant CListRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= headers_.size()) return QVariant();
  if (role == Qt::DisplayRole) return headers_[section];
  // An empty tip falls through to the empty QVariant at the end, so no tool tip is offered.
  if (role == Qt::ToolTipRole && !header_tips_[section].isEmpty()) return header_tips_[section];
  if (role == Qt::TextAlignmentRole) {
    return section == counter_column_ ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                      : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  }
  return QVariant();
}

Qt::ItemFlags CListRowsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == 0) result |= Qt::ItemIsUserCheckable;
  if (index.column() < int(editable_.size()) && editable_[std::size_t(index.column())]) result |= Qt::ItemIsEditable;
  return result;
}

// A click on the box ends in SetChecked and so sends the same ItemChanged as a call from the page.
// Just Qt::Checked, which is 2, sets the mark; 0 and the partial state 1 clear it. Other roles and
// columns return false, which tells the view that nothing was stored.
bool CListRowsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.column() != 0 || !HasRow(index.row())) return false;
  SetChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

}  // namespace bastivo
