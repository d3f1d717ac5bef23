// The editable list: a checked report list whose marked columns are edited in
// place with a small single-line editor, CCellEditor. A single click on a
// marked cell of the focused row opens the editor with the cell's text
// selected; Enter, a click elsewhere or a scroll of the list ends the edit and
// delivers the text, Esc ends it without text. The editor never writes the
// cell: the owner hears EndLabelEdit and decides.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <vector>

#include "console/rulepages/checked_list_ctrl.h"

namespace bastivo {

// Editor styles for SetEditorStyle.
enum CellEditorStyle : int {
  kEditorPlain = 0,
  kEditorDigits = 1,  // only digits can be typed
};

// The identity both users give their cell editors.
inline constexpr int kLengthEditorId = 2062;

class CCellEditor : public QLineEdit {
  Q_OBJECT

 public:
  CCellEditor(QWidget* parent, int row, int column);

  int Row() const { return row_; }
  int Column() const { return column_; }
  // The cell's text when editing began.
  QString OriginalText() const { return original_text_; }
  bool IsCancelled() const { return cancelled_; }
  void Cancel() { cancelled_ = true; }

  // Shows the cell's text, all of it selected; later calls (the cell's text
  // set while the edit is open) leave the edit alone.
  void Begin(const QString& text);
  bool HasBegun() const { return begun_; }
  // The width the editor grew to while typing, or 0.
  int WidenedWidth() const { return widened_width_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void WidenToText();

  int row_;
  int column_;
  QString original_text_;
  bool cancelled_ = false;
  bool begun_ = false;
  int widened_width_ = 0;
};

class CEditableListCtrl;

class CCellEditorDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit CCellEditorDelegate(CEditableListCtrl* list);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  // The owner writes cells, never the editor.
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

 private:
  CEditableListCtrl* list_;
};

class CEditableListCtrl : public CCheckedListCtrl {
  Q_OBJECT

 public:
  explicit CEditableListCtrl(QWidget* parent = nullptr);

  // Ignored for a column that is not below the number of header columns.
  void SetColumnEditable(int column, bool editable);
  bool IsColumnEditable(int column) const;
  void SetEditorId(int id) { editor_id_ = id; }
  int EditorId() const { return editor_id_; }
  void SetEditorStyle(int style) { editor_style_ = style; }
  int EditorStyle() const { return editor_style_; }
  // In-place editing of the list as a whole (off at first); without it no
  // cell is edited.
  void SetLabelEditing(bool on) { label_editing_ = on; }
  bool LabelEditing() const { return label_editing_; }

  // Opens the editor over a cell (scrolled into view first). Returns null for
  // a column that does not exist or is 4 pixels wide or narrower, or while
  // label editing is off.
  CCellEditor* EditCell(int row, int column);
  // The open editor, or null.
  CCellEditor* Editor() const { return editor_; }
  // Ends an open edit as losing the focus does: the text is delivered.
  void FinishEdit();

 signals:
  // The edit of a cell ended: with the edited text, or with none (has_text
  // false) when it was cancelled. Hiding or closing the window with an editor
  // open ends the edit too, so an owner disconnects in its destructor.
  void EndLabelEdit(int row, int column, bool has_text, const QString& text);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void commitData(QWidget* editor) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  friend class CCellEditorDelegate;
  void EditorCreated(CCellEditor* editor) {
    editor_ = editor;
    delivered_ = false;
  }

  std::vector<bool> editable_columns_;
  int editor_id_ = 0;
  int editor_style_ = kEditorPlain;
  bool label_editing_ = false;
  QPointer<CCellEditor> editor_;
  bool delivered_ = false;
};

}  // namespace bastivo
