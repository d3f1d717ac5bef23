/*
 * Shows the basic rules as checkable rows under one tab per group and carries changes back into
 * the rules. The rows hold no rule position themselves: row r of the shown tab stands for the rule
 * at slots_[current_tab_].links[r], and the methods reach rules through that step. A click on a
 * check box arrives as an item change in Synchronise, which stores the status and marks the page
 * modified. filling_ and refreshing_ keep the page's own writes from taking that path.
 * current_tab_ must name the tab whose rows are in the list.
 */
#include "console/rulepages/basic_rules_page.h"

#include <QMenu>
#include <QVBoxLayout>

#include "console/base/commands.h"
#include "console/base/message_box.h"
#include "console/rulepages/basic_rule_dialog.h"
#include "console/rulepages/places_box.h"
#include "console/rulepages/rule_page_support.h"
#include "console/rulepages/rulepages_texts.h"

namespace bastivo {

// Groups with values 10 and 20 and rules of groups 20, 10, 20 give the slots {0, 10, {1}} and {1,
// 20, {0, 2}}: links are positions in the whole rule list, not within the group.
std::vector<TabSlot> BuildTabSlots(const std::vector<RuleRow>& groups, const std::vector<RuleRow>& rules) {
  std::vector<TabSlot> tab_slots;
  tab_slots.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) tab_slots.push_back({i, groups[i].value, {}});
  for (std::size_t rule = 0; rule < rules.size(); ++rule) {
    for (TabSlot& slot : tab_slots) {
      if (slot.group_id == rules[rule].group) {
        slot.links.push_back(rule);
        break;
      }
    }
  }
  return tab_slots;
}

CBasicRulesPage::CBasicRulesPage(QWidget* parent)
    : CPage(parent),
      tabs_(new QTabBar(this)),
      list_(new CCheckedListCtrl(this)),
      clock_(new CShownTicker(this, [this] { UpdateHits(); })) {
  setObjectName(QStringLiteral("basicRulesPage"));
  tabs_->setObjectName(QStringLiteral("groupTabs"));
  list_->setObjectName(QStringLiteral("basicRuleList"));
  tabs_->setExpanding(false);
  tabs_->setUsesScrollButtons(true);
  tabs_->setDrawBase(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tabs_);
  layout->addWidget(list_);
  list_->Rows()->SetHeaders({MessageCatalog::Text(kTextActionHeader), MessageCatalog::Text(kTextRuleNameHeader),
                             MessageCatalog::Text(kTextPlacesHeader), MessageCatalog::Text(kTextHitsHeader)});
  list_->Rows()->SetCounterColumn(kHitsColumn);
  list_->Rows()->SetHeaderToolTip(kHitsColumn, MessageCatalog::Text(kTextHitsToolTip));
  connect(tabs_, &QTabBar::currentChanged, this, &CBasicRulesPage::SwitchTab);
  connect(list_, &CCheckedListCtrl::ItemChanged, this, &CBasicRulesPage::Synchronise);
  connect(list_, &CCheckedListCtrl::ClientWidthChanged, this, &CBasicRulesPage::SetColumnWidths);
  connect(list_, &CCheckedListCtrl::DoubleClicked, this, &CBasicRulesPage::EditRule);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // A scroll area reports this position in viewport coordinates, so the viewport has to map it;
  // mapping through the list would be off by the header's height.
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { ShowContextMenu(list_->viewport()->mapToGlobal(position)); });
  BuildTabs();
  refreshing_ = false;
}

// The tab strip and the list are child widgets, deleted by the base class after slots_ is gone. A
// signal they send while going down must not reach this page's slots.
CBasicRulesPage::~CBasicRulesPage() {
  list_->disconnect(this);
  tabs_->disconnect(this);
}

// Adding the first tab makes the bar announce a current tab, which filling_ makes SwitchTab
// ignore; the explicit ShowTab(0) fills the list instead. This runs from the constructor, while
// the list has no rows, so ShowTab has nothing to write back through the new slots.
void CBasicRulesPage::BuildTabs() {
  filling_ = true;
  while (tabs_->count() > 0) tabs_->removeTab(0);
  const std::vector<RuleRow> groups = rule_rows(RuleList::Groups);
  slots_ = BuildTabSlots(groups, rule_rows(RuleList::Basic));
  // Tabs are added from the same copy of the groups as the slots, in the same order, so a tab's
  // index is also its slot's index.
  for (const RuleRow& group : groups) tabs_->addTab(QString::fromStdString(group.name));
  tabs_->setCurrentIndex(0);
  ShowTab(0);
  current_tab_ = 0;
  filling_ = false;
}

// Needs current_tab_ to still name the old tab, so callers update it afterwards. Going from tab 0
// to tab 2, the rows are stored through slots_[0] and then refilled from slots_[2]. An index that
// is no tab leaves the list empty.
void CBasicRulesPage::ShowTab(int tab) {
  refreshing_ = true;
  CListRowsModel* rows = list_->Rows();
  // The shown rows are the truth until the switch: they go back into their
  // rules before the next tab's rows replace them.
  if (rows->rowCount() > 0 && IsTab(current_tab_)) {
    const std::vector<std::size_t>& links = slots_[std::size_t(current_tab_)].links;
    for (int row = 0; row < rows->rowCount() && row < int(links.size()); ++row)
      set_rule_status(RuleList::Basic, links[std::size_t(row)], rows->IsChecked(row) ? 1 : 0);
  }
  rows->RemoveAllRows();
  if (IsTab(tab)) {
    // Read after the write-back above, so the new rows start from the statuses just stored.
    const std::vector<RuleRow> rules = rule_rows(RuleList::Basic);
    for (std::size_t link : slots_[std::size_t(tab)].links) {
      if (link >= rules.size()) continue;
      const RuleRow& rule = rules[link];
      const int row = rows->AppendRow({MessageCatalog::Text(kTextDeny), QString::fromStdString(rule.name),
                                       PlacesText(rule.places), HitsText(rule.hits)});
      rows->SetChecked(row, rule.status != 0);
      ShowRuleProblem(rows, row, rule);
      rows->SetRowToolTip(row, QString::fromStdString(rule.description));
    }
  }
  refreshing_ = false;
}

void CBasicRulesPage::SwitchTab(int tab) {
  // The tab bar reports -1 when it has no current tab; IsTab turns that away.
  if (filling_ || !IsTab(tab)) return;
  ShowTab(tab);
  current_tab_ = tab;
}

// Updates the rows in place, so the selection survives. Without refreshing_, correcting the box of
// row 0 would run Synchronise, which would write the still outdated box of row 1 over its rule.
void CBasicRulesPage::Refresh() {
  refreshing_ = true;
  CListRowsModel* rows = list_->Rows();
  if (rows->rowCount() > 0 && IsTab(current_tab_)) {
    const std::vector<RuleRow> rules = rule_rows(RuleList::Basic);
    const std::vector<std::size_t>& links = slots_[std::size_t(current_tab_)].links;
    for (int row = 0; row < rows->rowCount() && row < int(links.size()); ++row) {
      const std::size_t link = links[std::size_t(row)];
      if (link >= rules.size()) continue;
      rows->SetChecked(row, rules[link].status != 0);
      rows->SetCounter(row, HitsText(rules[link].hits));
    }
  }
  refreshing_ = false;
}

// Run by clock_. It touches the counters alone and leaves the check boxes as they are shown.
void CBasicRulesPage::UpdateHits() {
  CListRowsModel* rows = list_->Rows();
  if (rows->rowCount() == 0 || !IsTab(current_tab_)) return;
  const std::vector<RuleRow> rules = rule_rows(RuleList::Basic);
  const std::vector<std::size_t>& links = slots_[std::size_t(current_tab_)].links;
  for (int row = 0; row < rows->rowCount() && row < int(links.size()); ++row) {
    const std::size_t link = links[std::size_t(row)];
    if (link < rules.size()) rows->SetCounter(row, HitsText(rules[link].hits));
  }
}

// The signal names a row, but all rows of the tab are compared, and selection or focus changes
// lead here too. Only a result of 1 from set_rule_status marks the page as modified.
void CBasicRulesPage::Synchronise() {
  if (filling_ || refreshing_ || !IsTab(current_tab_)) return;
  const CListRowsModel* rows = list_->Rows();
  const std::vector<std::size_t>& links = slots_[std::size_t(current_tab_)].links;
  for (int row = 0; row < rows->rowCount() && row < int(links.size()); ++row) {
    if (set_rule_status(RuleList::Basic, links[std::size_t(row)], rows->IsChecked(row) ? 1 : 0) == 1)
      MarkModified();
  }
}

void CBasicRulesPage::EditRule() {
  // A double click on empty space also ends up here; its first press cleared the selection, so the
  // row is -1.
  const int row = list_->SelectedRow();
  if (row < 0 || !IsTab(current_tab_)) return;
  const std::vector<std::size_t>& links = slots_[std::size_t(current_tab_)].links;
  const std::vector<RuleRow> rules = rule_rows(RuleList::Basic);
  if (std::size_t(row) >= links.size() || links[std::size_t(row)] >= rules.size()) return;
  CListRowsModel* rows = list_->Rows();
  CBasicRuleDialog dialog(this);
  dialog.SetRule(rules[links[std::size_t(row)]], rows->IsChecked(row));
  if (MessageBoxes::Exec(&dialog) != QDialog::Accepted) return;
  // Tested before either choice is applied: with no place chosen, the check box in the list stays
  // as it was too.
  const PlaceSet places = dialog.Places();
  if (places == 0) {
    // A rule that reads nothing refuses nothing: its check box says that.
    MessageBoxes::Show(this, BoxIcon::Error, QString::fromLatin1(kApplicationName),
                       MessageCatalog::Text(kTextChooseAPlace));
    return;
  }
  // Through the row's check box, as a click on it goes: the rule follows
  // and the change is marked once.
  if (dialog.Enabled() != rows->IsChecked(row)) rows->SetChecked(row, dialog.Enabled());
  if (set_rule_places(RuleList::Basic, links[std::size_t(row)], places) != 1) return;
  MarkModified();
  // Setting a cell's text is an item change as well. The places are already stored and marked, so
  // Synchronise is kept out.
  refreshing_ = true;
  rows->SetText(row, kPlacesColumn, PlacesText(places));
  refreshing_ = false;
}

void CBasicRulesPage::ShowContextMenu(const QPoint& global_position) {
  // A press on empty space has cleared the selection, so no menu opens there.
  if (list_->SelectedRow() < 0) return;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("PopRuleMenu"));
  QAction* edit = menu.addAction(MessageCatalog::Text(find_command(kCmdEdit)->entry));
  if (MessageBoxes::ExecMenu(&menu, global_position) == edit) EditRule();
}

// The hit counter gets its width first and the others share the rest as 1/6, 1/2 and 1/3, less 2
// pixels each. A width of 700 with 100 for the hits gives 98, 298, 198 and 100, together 6 less
// than the list. In a list narrower than the counter the shares turn negative, and
// CCheckedListCtrl::SetColumnWidths raises them to 0.
void CBasicRulesPage::SetColumnWidths(int width) {
  const int hits = HitsColumnWidth(list_);
  const int rest = width - hits;
  list_->SetColumnWidths({rest / 6 - 2, rest / 2 - 2, rest / 3 - 2, hits});
}

}  // namespace bastivo
