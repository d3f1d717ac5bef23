// Step 6: the basic rules, one tab per rule group as on the basic rules page.
// Each tab's links carry the wizard's own copy of their rules' status, taken
// when the step is first shown; the rows edit the copies, and only Finish
// puts the copies into the rules.
#pragma once

#include <QTabBar>
#include <vector>

#include "console/rulepages/basic_rules_page.h"
#include "console/rulepages/checked_list_ctrl.h"
#include "console/wizard/wizard_page.h"
#include "control/rule_edits.h"

namespace bastivo {

class CWizardRulesPage : public CWizardPage {
  Q_OBJECT

 public:
  explicit CWizardRulesPage(QWidget* parent = nullptr);

  void initializePage() override;
  bool WriteAtFinish() override;
  QString Summary() const override;

  QTabBar* Tabs() const { return tabs_; }
  CCheckedListCtrl* List() const { return list_; }
  int CurrentTab() const { return current_tab_; }

 private:
  // The rules of one tab and the wizard's copies of their status.
  struct Tab {
    TabSlot slot;
    QString group_name;
    std::vector<QString> rule_names;
    std::vector<int> copies;
    std::vector<QString> descriptions;  // each row's tool tip
  };

  void ShowTab(int tab);
  void SwitchTab(int tab);
  // The shown rows' check marks into the copies of the tab they belong to.
  void StoreRows();
  bool IsTab(int tab) const { return tab >= 0 && tab < int(tabs_data_.size()); }

  QTabBar* tabs_;
  CCheckedListCtrl* list_;
  std::vector<Tab> tabs_data_;
  int current_tab_ = 0;
  bool filling_ = false;
};

}  // namespace bastivo
