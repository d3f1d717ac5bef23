/*
 * Shows the rule lists of the engine as tables with a tick per row, one page each for methods,
 * buffer lengths and file types. initializePage copies the rules into the rows, the administrator
 * changes only those rows, and WriteAtFinish carries them back. The shared base class lays out the
 * list and writes the ticks; the buffer page adds an editable length column. Row numbers double as
 * rule indexes throughout, so rows must stay in the order rule_rows gave them.
 */
#include "console/wizard/wizard_list_pages.h"

#include <QStyle>
#include <QVBoxLayout>

#include "console/rulepages/rule_page_support.h"
#include "console/wizard/wizard_texts.h"

namespace bastivo {

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The list arrives without a parent, so the derived constructor has to call SetColumns, which
// gives it to the page.
CWizardListPage::CWizardListPage(int page_id, int next_id, RuleList rules, CCheckedListCtrl* list,
                                 QWidget* parent)
    : CWizardPage(page_id, next_id, parent), rules_(rules), list_(list) {}

void CWizardListPage::SetColumns(const QStringList& headers, const QList<int>& widths) {
  list_->setParent(this);
  list_->Rows()->SetHeaders(headers);
  list_->SetColumnWidths(widths);
  // Wide enough for every column beside a vertical scroll bar.
  int width = 2 * list_->frameWidth() + list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The method columns, for example, add 48 + 80 + 320 = 448 pixels to the frame and scroll bar.
  // The wizard takes its minimum width from its widest page, so wider columns here widen the whole
  // wizard.
  for (int column : widths) width += column;
  list_->setMinimumWidth(width);
  Body()->addWidget(list_, 1);
}

bool CWizardListPage::WriteAtFinish() {
  const CListRowsModel* rows = list_->Rows();
  for (int row = 0; row < rows->rowCount(); ++row) {
    // Writes plain 1 or 0, so a rule loaded with another non-zero status and ticked comes back as
    // 1. A negative result ends the loop, and the frame still goes on to the next page.
    if (set_rule_status(rules_, std::size_t(row), rows->IsChecked(row) ? 1 : 0) < 0) break;
  }
  return true;
}

CWizardMethodsPage::CWizardMethodsPage(QWidget* parent)
    : CWizardListPage(kPageMethods, kPageBuffers, RuleList::Methods, new CCheckedListCtrl, parent) {
  setObjectName(QStringLiteral("methodsPage"));
  list_->setObjectName(QStringLiteral("methodList"));
  AddText(MessageCatalog::Text(kTextMethods));
  SetColumns({MessageCatalog::Text(kHeaderPermit), MessageCatalog::Text(kHeaderMethodName), MessageCatalog::Text(kHeaderMethodDescription)},
             {48, 80, 320});
}

void CWizardMethodsPage::initializePage() {
  CListRowsModel* rows = list_->Rows();
  // Emptied first, as leftover rows would shift the new ones away from their rule indexes.
  rows->RemoveAllRows();
  for (const RuleRow& rule : rule_rows(RuleList::Methods)) {
    const int row = rows->AppendRow({QString(), Text(rule.name), Text(rule.description)});
    // Only a positive status ticks the row here, while the buffer and file type pages tick on any
    // non-zero one.
    rows->SetChecked(row, rule.status > 0);
  }
}

QString CWizardMethodsPage::Summary() const {
  QString summary = MessageCatalog::Text(kSummaryMethods);
  const CListRowsModel* rows = list_->Rows();
  // Each name is followed by a line end and a tab, which indents the next one: two ticked rows A
  // and B give "A\r\n\tB\r\n\t", and the return adds the closing line end.
  for (int row = 0; row < rows->rowCount(); ++row)
    if (rows->IsChecked(row)) summary += rows->Text(row, 1) + QStringLiteral("\r\n\t");
  return summary + QStringLiteral("\r\n");
}

CWizardBufferPage::CWizardBufferPage(QWidget* parent)
    : CWizardListPage(kPageBuffers, kPageFileTypes, RuleList::Buffers, new CEditableListCtrl, parent) {
  setObjectName(QStringLiteral("bufferPage"));
  list_->setObjectName(QStringLiteral("bufferList"));
  AddText(MessageCatalog::Text(kTextBuffers));
  SetColumns({MessageCatalog::Text(kHeaderPermit), MessageCatalog::Text(kHeaderBufferType), MessageCatalog::Text(kHeaderBufferLength),
              MessageCatalog::Text(kHeaderBufferDescription)},
             {48, 80, 80, 320});
  CEditableListCtrl* list = EditableList();
  list->SetEditorId(kLengthEditorId);
  list->SetEditorStyle(kEditorDigits);
  list->SetColumnEditable(kLengthColumn, true);
  list->SetLabelEditing(true);
  // Enter and Esc end an open edit inside the list (the editor's delegate
  // takes them); they reach the frame as Next and Cancel only without one.
  connect(list, &CEditableListCtrl::EndLabelEdit, this, &CWizardBufferPage::EndLabelEdit);
}

void CWizardBufferPage::initializePage() {
  CListRowsModel* rows = list_->Rows();
  rows->RemoveAllRows();
  for (const RuleRow& rule : rule_rows(RuleList::Buffers)) {
    // The length goes into the third cell, the one kLengthColumn has to name, since editing,
    // writing and the summary all find it by that constant.
    const int row =
        rows->AppendRow({QString(), Text(rule.name), QString::number(rule.value), Text(rule.description)});
    rows->SetChecked(row, rule.status != 0);
  }
}

// The size test allows five characters at most: "65535" passes, "65536" fails on the range, and
// "000080" fails on its six characters although it reads as 80.
bool CWizardBufferPage::AcceptsLength(const QString& text) {
  // As on the buffer length page: a limit of 0 (which an empty text also
  // gives) would refuse every request that has the part at all.
  const int length = LeadingNumber(text);
  return text.size() < 6 && length >= 1 && length <= 65535;
}

// An accepted text is stored as typed, so "0080" also appears that way in the summary; it becomes
// a number only at Finish.
void CWizardBufferPage::EndLabelEdit(int row, int column, bool has_text, const QString& text) {
  // A refused length is dropped without a word: the cell keeps its text.
  if (!has_text || column != kLengthColumn || !AcceptsLength(text)) return;
  list_->Rows()->SetText(row, kLengthColumn, text);
}

bool CWizardBufferPage::WriteAtFinish() {
  // An edit may still be open when Finish is pressed, so it is ended before the rows are read.
  EditableList()->FinishEdit();
  const CListRowsModel* rows = list_->Rows();
  for (int row = 0; row < rows->rowCount(); ++row) {
    if (set_buffer_length(std::size_t(row), LeadingNumber(rows->Text(row, kLengthColumn).left(31))) < 0) break;
  }
  // The ticks are written after the lengths, even when the loop above stopped early.
  return CWizardListPage::WriteAtFinish();
}

QString CWizardBufferPage::Summary() const {
  QString summary = MessageCatalog::Text(kSummaryBuffers);
  const CListRowsModel* rows = list_->Rows();
  for (int row = 0; row < rows->rowCount(); ++row) {
    if (rows->IsChecked(row))
      summary += rows->Text(row, 1) + QStringLiteral(" (") + rows->Text(row, kLengthColumn) + QStringLiteral(")\r\n\t");
  }
  return summary + QStringLiteral("\r\n");
}

CWizardFileTypesPage::CWizardFileTypesPage(QWidget* parent)
    : CWizardListPage(kPageFileTypes, kPageRules, RuleList::FileTypes, new CCheckedListCtrl, parent) {
  setObjectName(QStringLiteral("fileTypesPage"));
  list_->setObjectName(QStringLiteral("fileTypeList"));
  AddText(MessageCatalog::Text(kTextFileTypes));
  SetColumns(
      {MessageCatalog::Text(kHeaderDeny), MessageCatalog::Text(kHeaderFileType), MessageCatalog::Text(kHeaderFileTypeDescription)},
      {48, 80, 320});
}

// A tick means the opposite of the two pages before: it denies the file type instead of permitting
// something.
void CWizardFileTypesPage::initializePage() {
  CListRowsModel* rows = list_->Rows();
  rows->RemoveAllRows();
  for (const RuleRow& rule : rule_rows(RuleList::FileTypes)) {
    const int row = rows->AppendRow({QString(), Text(rule.name), Text(rule.description)});
    rows->SetChecked(row, rule.status != 0);
  }
}

// Column 2 is the description in this list, where the buffer list has its length.
QString CWizardFileTypesPage::Summary() const {
  QString summary = MessageCatalog::Text(kSummaryFileTypes);
  const CListRowsModel* rows = list_->Rows();
  for (int row = 0; row < rows->rowCount(); ++row) {
    if (rows->IsChecked(row))
      summary += rows->Text(row, 1) + QStringLiteral(" (") + rows->Text(row, 2) + QStringLiteral(")\r\n\t");
  }
  return summary + QStringLiteral("\r\n");
}

}  // namespace bastivo

