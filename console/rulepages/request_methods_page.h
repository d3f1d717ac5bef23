// The request methods page: one row per entry of the method rules, checked
// while the method is let through. A click on a box puts the method in force
// or out of it at once, in the configuration the engine reads.
#pragma once

#include "console/base/page.h"
#include "console/rulepages/checked_list_ctrl.h"

namespace bastivo {

class CRequestMethodsPage : public CPage {
  Q_OBJECT

 public:
  explicit CRequestMethodsPage(QWidget* parent = nullptr);
  ~CRequestMethodsPage() override;

  // Rebuilds the rows from the method rules.
  void Refresh() override;

  CCheckedListCtrl* List() const { return list_; }

 private:
  void Synchronise();
  void SetColumnWidths(int width);

  CCheckedListCtrl* list_;
  // Set while the page fills its own rows; their item changes are not the
  // administrator's.
  bool filling_ = false;
};

}  // namespace bastivo
