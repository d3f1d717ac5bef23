// The checked report list of the rule pages and the wizard's list steps: a
// header with columns, one row per item, single selection shown also without
// focus, grid lines, full-row selection and a check box in front of column 0.
// Every change of a row's check box, selection or focus, and every cell text
// set, is an item change announced to the owner, also when the owner made it.
#pragma once

#include <QTableView>

#include "console/rulepages/list_rows_model.h"

namespace bastivo {

// A cell under a point: row -1 when no row is hit.
struct CellHit {
  int row = -1;
  int column = -1;
};

class CCheckedListCtrl : public QTableView {
  Q_OBJECT

 public:
  explicit CCheckedListCtrl(QWidget* parent = nullptr);

  CListRowsModel* Rows() const { return rows_; }

  // The selected row, or -1.
  int SelectedRow() const;
  // Selects and focuses the row (-1 clears the selection).
  void SelectRow(int row);

  // The cell under a point of the viewport. A point right of the last column
  // or below the last row hits nothing.
  CellHit HitTestCell(const QPoint& point) const;

  // Sets the widths of the first widths.size() columns.
  void SetColumnWidths(const QList<int>& widths);

  // Where row's check box is drawn, in viewport coordinates.
  QRect CheckBoxRect(int row) const;

 signals:
  void ItemChanged(int row);
  // A double click on the list, on a row or on empty space.
  void DoubleClicked();
  // The width rows are drawn in changed (a resize, a scroll bar shown or
  // hidden): owners set their column widths from it.
  void ClientWidthChanged(int width);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  CListRowsModel* rows_;
  int client_width_ = -1;
};

}  // namespace bastivo
