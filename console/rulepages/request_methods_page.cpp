/*
 * Copies the method rules into a checked list and writes the checks back. Refresh rebuilds the
 * rows in the order rule_rows returns them, and Synchronise uses a row's number as the rule's
 * index, so the list must keep that order. Both meet in filling_, which stops Synchronise from
 * answering changes made by Refresh.
 */
#include "console/rulepages/request_methods_page.h"

#include <QVBoxLayout>

#include "console/rulepages/rule_page_support.h"
#include "console/rulepages/rulepages_texts.h"

namespace bastivo {

CRequestMethodsPage::CRequestMethodsPage(QWidget* parent) : CPage(parent), list_(new CCheckedListCtrl(this)) {
  setObjectName(QStringLiteral("requestMethodsPage"));
  list_->setObjectName(QStringLiteral("methodList"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  list_->Rows()->SetHeaders({MessageCatalog::Text(kTextActionHeader), MessageCatalog::Text(kTextMethodHeader),
                             MessageCatalog::Text(kTextDescriptionHeader)});
  connect(list_, &CCheckedListCtrl::ItemChanged, this, &CRequestMethodsPage::Synchronise);
  connect(list_, &CCheckedListCtrl::ClientWidthChanged, this, &CRequestMethodsPage::SetColumnWidths);
  Refresh();
}

// The list is a child widget, destroyed by the base class after this part of the page is gone;
// cutting its connections first keeps a late signal from calling a method of a half-destroyed
// page.
CRequestMethodsPage::~CRequestMethodsPage() { list_->disconnect(this); }

void CRequestMethodsPage::Refresh() {
  filling_ = true;
  CListRowsModel* rows = list_->Rows();
  rows->RemoveAllRows();
  for (const RuleRow& rule : rule_rows(RuleList::Methods)) {
    const int row = rows->AppendRow({MessageCatalog::Text(kTextPermit), QString::fromStdString(rule.name),
                                     QString::fromStdString(rule.description)});
    if (rule.status != 0) rows->SetChecked(row, true);
    ShowRuleProblem(rows, row, rule);
  }
  filling_ = false;
}

void CRequestMethodsPage::Synchronise() {
  // Without this return, a change signalled while the list is still being filled could store the
  // unchecked state of a row whose SetChecked has not run yet.
  if (filling_) return;
  const CListRowsModel* rows = list_->Rows();
  for (int row = 0; row < rows->rowCount(); ++row) {
    const int changed = set_rule_status(RuleList::Methods, std::size_t(row), rows->IsChecked(row) ? 1 : 0);
    // A negative result ends the pass; rows stored before it stay stored. Only a result of 1 marks
    // the configuration modified.
    if (changed < 0) break;
    if (changed == 1) MarkModified();
  }
}

void CRequestMethodsPage::SetColumnWidths(int width) {
  // At a client width of 400 the columns get 39, 59 and 299.
  list_->SetColumnWidths(ShareWidths(width, {{10, 1}, {15, 1}, {75, 1}}));
}

}  // namespace bastivo
