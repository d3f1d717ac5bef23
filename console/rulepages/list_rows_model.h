// The rows of a checked report list: per row the cell texts, the check mark
// of column 0, and an optional problem shown as a marked row with a tool tip.
// The model is a mirror the owning page fills from the configuration on each
// rebuild; it never reads the configuration itself, so a cell shows what was
// typed ("0080") until the next rebuild shows the rule's value (80).
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <vector>

namespace bastivo {

class CListRowsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit CListRowsModel(QObject* parent = nullptr);

  // Replaces the columns; every row is removed.
  void SetHeaders(const QStringList& headers);
  // Each column's header text.
  QStringList Headers() const { return headers_; }
  // A tool tip for a column's header.
  void SetHeaderToolTip(int column, const QString& text);

  void RemoveAllRows();
  // Appends an unchecked row (missing texts are empty) and returns its index.
  int AppendRow(const QStringList& texts);

  QString Text(int row, int column) const;
  // Sets a cell's text: an item change.
  void SetText(int row, int column, const QString& text);
  bool IsChecked(int row) const;
  // Sets a row's check mark: an item change, also when it is already set.
  void SetChecked(int row, bool checked);

  // Marks a row as having a problem, with message as every cell's tool tip;
  // an empty message clears the mark. Not an item change.
  void SetRowProblem(int row, const QString& message);
  QString RowProblem(int row) const;
  // A tool tip for every cell of a row (a rule's description); a problem's
  // message stands before it. Not an item change.
  void SetRowToolTip(int row, const QString& text);

  // A column of counters the page updates on its own clock: setting one is
  // not an item change, so it never reaches the page's synchronisation.
  void SetCounterColumn(int column) { counter_column_ = column; }
  int CounterColumn() const { return counter_column_; }
  void SetCounter(int row, const QString& text);

  // Whether a cell of the column may be opened in an in-place editor. The
  // editor never writes the model; the page decides what lands in a cell.
  void SetColumnEditable(int column, bool editable);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Only the check mark of column 0 is set through here (a click on the box
  // or the space key); cell texts are the page's to set.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 signals:
  // A row's check mark or a cell's text was set.
  void ItemChanged(int row);

 private:
  struct Row {
    QStringList texts;
    bool checked = false;
    QString problem;
    QString tool_tip;
  };

  bool HasRow(int row) const { return row >= 0 && row < int(rows_.size()); }

  QStringList headers_;
  QStringList header_tips_;
  std::vector<Row> rows_;
  std::vector<bool> editable_;
  int counter_column_ = -1;
};

}  // namespace bastivo
