#include "console/rulepages/buffer_length_page.h"

#include <QVBoxLayout>

#include "console/rulepages/rule_page_support.h"
#include "console/rulepages/rulepages_texts.h"

namespace bastivo {

CBufferLengthPage::CBufferLengthPage(QWidget* parent) : CPage(parent), list_(new CEditableListCtrl(this)) {
  setObjectName(QStringLiteral("bufferLengthPage"));
  list_->setObjectName(QStringLiteral("bufferList"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  list_->Rows()->SetHeaders({MessageCatalog::Text(kTextActionHeader), MessageCatalog::Text(kTextTypeHeader),
                             MessageCatalog::Text(kTextLengthHeader), MessageCatalog::Text(kTextDescriptionHeader)});
  list_->SetEditorId(kLengthEditorId);
  list_->SetEditorStyle(kEditorDigits);
  list_->SetColumnEditable(kLengthColumn, true);
  list_->SetLabelEditing(true);
  connect(list_, &CCheckedListCtrl::ItemChanged, this, &CBufferLengthPage::Synchronise);
  connect(list_, &CEditableListCtrl::EndLabelEdit, this, &CBufferLengthPage::EndLabelEdit);
  connect(list_, &CCheckedListCtrl::ClientWidthChanged, this, &CBufferLengthPage::SetColumnWidths);
  Refresh();
}

// The list outlives the page's own part: an edit it ends (the window
// closing takes the focus from an open editor) or a selection it clears
// must not reach a page half destroyed.
CBufferLengthPage::~CBufferLengthPage() { list_->disconnect(this); }

void CBufferLengthPage::Refresh() {
  filling_ = true;
  CListRowsModel* rows = list_->Rows();
  rows->RemoveAllRows();
  for (const RuleRow& rule : rule_rows(RuleList::Buffers)) {
    const int row = rows->AppendRow({MessageCatalog::Text(kTextPermit), QString::fromStdString(rule.name),
                                     QString::number(rule.value), QString::fromStdString(rule.description)});
    if (rule.status != 0) rows->SetChecked(row, true);
    ShowRuleProblem(rows, row, rule);
  }
  filling_ = false;
}

void CBufferLengthPage::EndLabelEdit(int row, int column, bool has_text, const QString& text) {
  if (!has_text || column != kLengthColumn) return;
  // Out of range, or no digits at all: dropped without a word, the cell
  // keeps its number.
  const int length = LeadingNumber(text);
  if (length > kMaxLength || length < kMinLength) return;
  CListRowsModel* rows = list_->Rows();
  const QString previous = rows->Text(row, kLengthColumn);
  // Writing the cell is an item change: the synchronisation takes the
  // number into the rule.
  rows->SetText(row, kLengthColumn, text);
  // "0080" over 80 is a change the administrator made, though the limit
  // stays the same.
  if (previous != text) MarkModified();
}

void CBufferLengthPage::Synchronise() {
  if (filling_) return;
  const CListRowsModel* rows = list_->Rows();
  for (int row = 0; row < rows->rowCount(); ++row) {
    const int length = LeadingNumber(rows->Text(row, kLengthColumn).left(31));
    const int value_changed = set_buffer_length(std::size_t(row), length);
    if (value_changed < 0) break;
    if (value_changed == 1) MarkModified();
    if (set_rule_status(RuleList::Buffers, std::size_t(row), rows->IsChecked(row) ? 1 : 0) == 1) MarkModified();
  }
}

void CBufferLengthPage::SetColumnWidths(int width) {
  list_->SetColumnWidths(ShareWidths(width, {{10, 0}, {20, 0}, {15, 0}, {55, 2}}));
}

}  // namespace bastivo
