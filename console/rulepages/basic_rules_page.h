// The basic rules page: one tab per rule group, and below the tabs the rules
// of the chosen group, checked while in force, with where each looks and how
// many requests each refused since the engine last started. A double click
// on a rule, or Edit in its pop-up menu, shows what the rule checks with
// (its pattern and view, or the detector it runs) and lets it be put in or
// out of force and its places be changed there. The wizard's last step uses
// the same arrangement (TabSlot, BuildTabSlots).
#pragma once

#include <QTabBar>
#include <cstddef>
#include <vector>

#include "console/base/page.h"
#include "console/rulepages/checked_list_ctrl.h"
#include "control/rule_edits.h"

namespace bastivo {

class CShownTicker;

// A tab: its group and the basic rules shown on it, as positions in the
// basic rule list, in list order.
struct TabSlot {
  std::size_t group = 0;  // position of the group entry
  int group_id = 0;
  std::vector<std::size_t> links;
};

// One slot per group, in group order; each rule is linked to the first slot
// whose group id equals the rule's group. A rule of no known group is on no
// tab (and keeps its status); of two groups with one id the second is empty.
// Every group gets a slot, however many there are.
std::vector<TabSlot> BuildTabSlots(const std::vector<RuleRow>& groups, const std::vector<RuleRow>& rules);

class CBasicRulesPage : public CPage {
  Q_OBJECT

 public:
  static constexpr int kPlacesColumn = 2;
  static constexpr int kHitsColumn = 3;

  explicit CBasicRulesPage(QWidget* parent = nullptr);
  ~CBasicRulesPage() override;

  // Re-reads the check marks of the shown tab's rows from their rules.
  void Refresh() override;
  void UpdateHits();
  // Opens the rule dialog on the selected row (nothing without one) and
  // applies what was chosen there.
  void EditRule();

  int CurrentTab() const { return current_tab_; }
  QTabBar* Tabs() const { return tabs_; }
  CCheckedListCtrl* List() const { return list_; }
  const std::vector<TabSlot>& Slots() const { return slots_; }
  CShownTicker* HitsClock() const { return clock_; }

 private:
  void BuildTabs();
  void ShowTab(int tab);
  void SwitchTab(int tab);
  void Synchronise();
  void SetColumnWidths(int width);
  void ShowContextMenu(const QPoint& global_position);
  bool IsTab(int tab) const { return tab >= 0 && tab < int(slots_.size()); }

  QTabBar* tabs_;
  CCheckedListCtrl* list_;
  CShownTicker* clock_;
  std::vector<TabSlot> slots_;
  int current_tab_ = 0;
  // Set while the page builds its tabs / writes rows itself; item changes
  // then are not the administrator's.
  bool filling_ = false;
  bool refreshing_ = false;
};

}  // namespace bastivo
