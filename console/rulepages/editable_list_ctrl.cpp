#include "console/rulepages/editable_list_ctrl.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStyleOptionFrame>
#include <algorithm>

namespace bastivo {

namespace {

// Room for this many columns' flags beyond the header's.
constexpr int kEditableRoom = 64;

}  // namespace

CCellEditor::CCellEditor(QWidget* parent, int row, int column) : QLineEdit(parent), row_(row), column_(column) {
  setFrame(true);
  // Only what the administrator types widens the editor; the cell's own
  // text was laid out to fit its column.
  connect(this, &QLineEdit::textEdited, this, &CCellEditor::WidenToText);
}

void CCellEditor::Begin(const QString& text) {
  if (begun_) return;
  begun_ = true;
  original_text_ = text;
  setText(text);
  selectAll();
}

bool CCellEditor::event(QEvent* event) {
  // Enter, Esc, Delete and the Ctrl keys belong to the editor, not to the
  // page's or the main window's shortcuts: Delete must not delete a file
  // type and Ctrl+C must copy.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape ||
        key->key() == Qt::Key_Delete || (key->modifiers() & Qt::ControlModifier)) {
      event->accept();
      return true;
    }
  }
  return QLineEdit::event(event);
}

void CCellEditor::WidenToText() {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  // The frame and the line edit's own margins around the text, so that the
  // whole text shows at the wanted width.
  const int chrome = width() - contents.width() + 4 + textMargins().left() + textMargins().right();
  const int wanted = fontMetrics().horizontalAdvance(text()) + 5 + chrome;
  if (wanted <= width() || !parentWidget()) return;
  const int limit = parentWidget()->width() - x();
  const int widened = std::min(wanted, limit);
  if (widened <= width()) return;
  widened_width_ = widened;
  resize(widened, height());
}

CCellEditorDelegate::CCellEditorDelegate(CEditableListCtrl* list) : QStyledItemDelegate(list), list_(list) {}

QWidget* CCellEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                           const QModelIndex& index) const {
  auto* editor = new CCellEditor(parent, index.row(), index.column());
  editor->setObjectName(QStringLiteral("cellEditor"));
  editor->setProperty("controlId", list_->EditorId());
  editor->setFont(list_->font());
  if (list_->EditorStyle() & kEditorDigits)
    editor->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), editor));
  const QVariant alignment = index.model()->headerData(index.column(), Qt::Horizontal, Qt::TextAlignmentRole);
  const Qt::Alignment horizontal =
      alignment.isValid() ? (Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask) : Qt::AlignLeft;
  editor->setAlignment(horizontal | Qt::AlignVCenter);
  list_->EditorCreated(editor);
  return editor;
}

void CCellEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  if (auto* cell = qobject_cast<CCellEditor*>(editor)) cell->Begin(index.data(Qt::EditRole).toString());
}

void CCellEditorDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

void CCellEditorDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
  // Indented into the cell like the cell's text, one column width long, and
  // never past the list's right edge.
  const int left = list_->columnViewportPosition(index.column()) + 4;
  int width = list_->columnWidth(index.column()) - 3;
  if (auto* cell = qobject_cast<CCellEditor*>(editor)) width = std::max(width, cell->WidenedWidth());
  width = std::min(width, list_->viewport()->width() - left);
  editor->setGeometry(left, option.rect.top(), std::max(width, 1), option.rect.height());
}

CEditableListCtrl::CEditableListCtrl(QWidget* parent)
    : CCheckedListCtrl(parent), editable_columns_(kEditableRoom, false) {
  setItemDelegate(new CCellEditorDelegate(this));
  // A reset of the rows (new headers) forgets the model's flags: give them back.
  connect(Rows(), &QAbstractItemModel::modelReset, this, [this] {
    for (int column = 0; column < Rows()->columnCount() && column < int(editable_columns_.size()); ++column)
      Rows()->SetColumnEditable(column, editable_columns_[std::size_t(column)]);
  });
  // Rows removed under an open editor take it with them, without an end of
  // edit: there is no cell left to write.
  auto forget_editor = [this] { editor_ = nullptr; };
  connect(Rows(), &QAbstractItemModel::modelAboutToBeReset, this, forget_editor);
  connect(Rows(), &QAbstractItemModel::rowsAboutToBeRemoved, this, forget_editor);
}

void CEditableListCtrl::SetColumnEditable(int column, bool editable) {
  const int columns = Rows()->columnCount();
  if (column < 0 || column >= columns) return;
  if (column >= int(editable_columns_.size())) editable_columns_.resize(std::size_t(columns + kEditableRoom), false);
  editable_columns_[std::size_t(column)] = editable;
  Rows()->SetColumnEditable(column, editable);
}

bool CEditableListCtrl::IsColumnEditable(int column) const {
  return column >= 0 && column < int(editable_columns_.size()) && editable_columns_[std::size_t(column)];
}

CCellEditor* CEditableListCtrl::EditCell(int row, int column) {
  if (!label_editing_) return nullptr;
  const QModelIndex cell = Rows()->index(row, column);
  if (!cell.isValid()) return nullptr;
  FinishEdit();
  scrollTo(cell, QAbstractItemView::EnsureVisible);
  if (column >= Rows()->columnCount() || columnWidth(column) <= 4) return nullptr;
  if (!edit(cell, QAbstractItemView::AllEditTriggers, nullptr)) return nullptr;
  return editor_;
}

void CEditableListCtrl::FinishEdit() {
  if (!editor_) return;
  CCellEditor* editor = editor_;
  commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void CEditableListCtrl::mousePressEvent(QMouseEvent* event) {
  // A click elsewhere in the list delivers the open edit before the row
  // under the pointer is selected.
  FinishEdit();
  CCheckedListCtrl::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const CellHit hit = HitTestCell(event->position().toPoint());
  if (hit.row < 0) return;
  if (currentIndex().row() == hit.row && IsColumnEditable(hit.column) && label_editing_) {
    EditCell(hit.row, hit.column);
  } else {
    SelectRow(hit.row);
  }
}

void CEditableListCtrl::scrollContentsBy(int dx, int dy) {
  // Qt leaves an open editor where it is while the rows move under it; here
  // a scroll ends the edit first, as taking the focus would.
  if (editor_) {
    FinishEdit();
    setFocus(Qt::OtherFocusReason);
  }
  CCheckedListCtrl::scrollContentsBy(dx, dy);
}

void CEditableListCtrl::commitData(QWidget* editor) {
  if (!editor || editor != editor_ || delivered_) return;
  delivered_ = true;
  CCellEditor* cell = editor_;
  if (cell->IsCancelled()) {
    emit EndLabelEdit(cell->Row(), cell->Column(), false, QString());
  } else {
    emit EndLabelEdit(cell->Row(), cell->Column(), true, cell->text());
  }
}

void CEditableListCtrl::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  if (editor && editor == editor_) {
    if (hint == QAbstractItemDelegate::RevertModelCache) editor_->Cancel();
    commitData(editor);
    editor_ = nullptr;
  }
  // Tab ends the edit like a click elsewhere; it never opens the next cell.
  if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem)
    hint = QAbstractItemDelegate::NoHint;
  QTableView::closeEditor(editor, hint);
}

}  // namespace bastivo
