// The rows of one page of a log: a table model over the records the log
// reader read for the page shown, never more than one page of them. The
// first column holds the page's icon only; the others the record's fields as
// written in the file.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>
#include <vector>

#include "control/log_reader.h"

namespace bastivo {

class LogTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // headers: every column's title, the icon column's first.
  LogTableModel(const QStringList& headers, const QIcon& icon, QObject* parent = nullptr);

  // Replaces the rows shown.
  void SetRecords(std::vector<LogRecord> records);
  // Adds rows at the end / takes the last row away; the other rows, and
  // what of them is selected, stay.
  void AppendRecords(std::vector<LogRecord> records);
  void DropLast();
  const LogRecord& Record(int row) const { return records_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  QStringList headers_;
  QIcon icon_;
  std::vector<LogRecord> records_;
};

}  // namespace bastivo
