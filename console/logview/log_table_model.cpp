/*
 * Holds the records of a log page and serves them to Qt's views as a flat table. Each change of
 * records_ is wrapped in the matching begin and end call, which is how attached views keep their
 * rows and selection in step. Column 0 is the icon, so table column n shows field n - 1.
 */
#include "console/logview/log_table_model.h"

namespace bastivo {

LogTableModel::LogTableModel(const QStringList& headers, const QIcon& icon, QObject* parent)
    : QAbstractTableModel(parent), headers_(headers), icon_(icon) {}

void LogTableModel::SetRecords(std::vector<LogRecord> records) {
  beginResetModel();
  records_ = std::move(records);
  endResetModel();
}

void LogTableModel::AppendRecords(std::vector<LogRecord> records) {
  if (records.empty()) return;
  const int first = static_cast<int>(records_.size());
  // Qt wants the last row included: 3 records after 50 rows are rows 50 to 52. An empty batch
  // would give 50 to 49, hence the early return.
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(records.size()) - 1);
  for (LogRecord& record : records) records_.push_back(std::move(record));
  endInsertRows();
}

void LogTableModel::DropLast() {
  if (records_.empty()) return;
  const int last = static_cast<int>(records_.size()) - 1;
  beginRemoveRows(QModelIndex(), last, last);
  records_.pop_back();
  endRemoveRows();
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells have no children in a flat table.
  return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const LogRecord& record = Record(index.row());
  if (index.column() == 0) {
    if (role == Qt::DecorationRole) return icon_;
    return {};
  }
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const std::size_t field = static_cast<std::size_t>(index.column() - 1);
  // A record may have fewer fields than there are headers; its remaining cells stay blank.
  if (field >= record.fields.size()) return QString();
  return QString::fromUtf8(record.fields[field].data(), static_cast<qsizetype>(record.fields[field].size()));
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= headers_.size()) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  return headers_.at(section);
}

}  // namespace bastivo
