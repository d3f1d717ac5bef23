/*
 * Shows grouped rules in tabs that share a single list control, whose rows are refilled at each
 * tab change. initializePage reads the groups and rules into tabs_data_, which has one entry per
 * tab in tab order. ShowTab saves the rows on display through StoreRows before it replaces them,
 * and current_tab_ says whose rows those are, so it may change only after ShowTab has run.
 */
#include "console/wizard/wizard_rules_page.h"

#include <QVBoxLayout>

#include "console/wizard/wizard_texts.h"

namespace bastivo {

CWizardRulesPage::CWizardRulesPage(QWidget* parent)
    : CWizardPage(kPageRules, kPageFinish, parent), tabs_(new QTabBar(this)), list_(new CCheckedListCtrl(this)) {
  setObjectName(QStringLiteral("rulesPage"));
  tabs_->setObjectName(QStringLiteral("groupTabs"));
  list_->setObjectName(QStringLiteral("ruleList"));
  tabs_->setExpanding(false);
  tabs_->setUsesScrollButtons(true);
  tabs_->setDrawBase(false);
  AddText(MessageCatalog::Text(kTextRules));
  auto* stack = new QVBoxLayout;
  stack->setSpacing(0);
  stack->addWidget(tabs_);
  stack->addWidget(list_, 1);
  Body()->addLayout(stack, 1);
  list_->Rows()->SetHeaders({MessageCatalog::Text(kHeaderDeny), MessageCatalog::Text(kHeaderRuleName)});
  list_->SetColumnWidths({48, 240});
  connect(tabs_, &QTabBar::currentChanged, this, &CWizardRulesPage::SwitchTab);
}

void CWizardRulesPage::initializePage() {
  // Removing and adding tabs emits currentChanged; the flag makes SwitchTab ignore it while
  // tabs_data_ and the tab strip are out of step.
  filling_ = true;
  const std::vector<RuleRow> groups = rule_rows(RuleList::Groups);
  const std::vector<RuleRow> rules = rule_rows(RuleList::Basic);
  tabs_data_.clear();
  for (TabSlot& slot : BuildTabSlots(groups, rules)) {
    const QString name = QString::fromStdString(groups[slot.group].name);
    Tab tab{std::move(slot), name, {}, {}, {}};
    for (std::size_t link : tab.slot.links) {
      tab.rule_names.push_back(QString::fromStdString(rules[link].name));
      tab.copies.push_back(rules[link].status);
      tab.descriptions.push_back(QString::fromStdString(rules[link].description));
    }
    tabs_data_.push_back(std::move(tab));
  }
  while (tabs_->count() > 0) tabs_->removeTab(0);
  for (const Tab& tab : tabs_data_) tabs_->addTab(tab.group_name);
  // A tab strip filled while hidden does not tell the layout its new height.
  tabs_->updateGeometry();
  // Emptied before ShowTab, whose StoreRows would otherwise save old check marks over the fresh
  // copies.
  list_->Rows()->RemoveAllRows();
  tabs_->setCurrentIndex(0);
  ShowTab(0);
  current_tab_ = 0;
  filling_ = false;
}

void CWizardRulesPage::StoreRows() {
  const CListRowsModel* rows = list_->Rows();
  // No rows means nothing was edited, so the copies stay as they are.
  if (rows->rowCount() == 0 || !IsTab(current_tab_)) return;
  std::vector<int>& copies = tabs_data_[std::size_t(current_tab_)].copies;
  for (int row = 0; row < rows->rowCount() && row < int(copies.size()); ++row)
    copies[std::size_t(row)] = rows->IsChecked(row) ? 1 : 0;
}

void CWizardRulesPage::ShowTab(int tab) {
  StoreRows();
  CListRowsModel* rows = list_->Rows();
  rows->RemoveAllRows();
  if (!IsTab(tab)) return;
  const Tab& shown = tabs_data_[std::size_t(tab)];
  for (std::size_t i = 0; i < shown.rule_names.size(); ++i) {
    const int row = rows->AppendRow({QString(), shown.rule_names[i]});
    rows->SetChecked(row, shown.copies[i] != 0);
    rows->SetRowToolTip(row, shown.descriptions[i]);
  }
}

void CWizardRulesPage::SwitchTab(int tab) {
  if (filling_ || !IsTab(tab)) return;
  ShowTab(tab);
  // Set last: going from tab 0 to tab 2, ShowTab(2) still finds 0 here and stores the old rows
  // into tab 0's copies.
  current_tab_ = tab;
}

bool CWizardRulesPage::WriteAtFinish() {
  // The shown tab's latest check marks are only in the rows; without this step the loop would
  // write that tab's older copies.
  StoreRows();
  for (const Tab& tab : tabs_data_) {
    for (std::size_t i = 0; i < tab.slot.links.size(); ++i)
      set_rule_status(RuleList::Basic, tab.slot.links[i], tab.copies[i]);
  }
  return true;
}

QString CWizardRulesPage::Summary() const {
  QString summary = MessageCatalog::Text(kSummaryRules);
  const CListRowsModel* rows = list_->Rows();
  for (int n = 0; n < int(tabs_data_.size()); ++n) {
    const Tab& tab = tabs_data_[std::size_t(n)];
    // Tabs count from 0 but the summary from 1, so tab 0 is printed as (1).
    summary += MessageCatalog::Text(kSummaryRuleGroup).arg(n + 1).arg(tab.group_name);
    if (n == current_tab_) {
      // The shown tab's truth is its rows, not yet stored into the copies.
      for (int row = 0; row < rows->rowCount(); ++row)
        if (rows->IsChecked(row)) summary += QStringLiteral("\t\t") + rows->Text(row, 1) + QStringLiteral("\r\n");
    } else {
      for (std::size_t i = 0; i < tab.copies.size(); ++i)
        if (tab.copies[i] == 1) summary += MessageCatalog::Text(kSummaryRuleLine).arg(tab.rule_names[i]);
    }
  }
  return summary + QStringLiteral("\r\n");
}

}  // namespace bastivo
