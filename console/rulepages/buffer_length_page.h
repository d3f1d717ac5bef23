// The buffer length page: one row per entry of the buffer rules, checked
// while the limit is in force, with the limit in bytes edited in place. An
// accepted length lands in its cell as typed and, through the item change it
// makes, in the rule's value at once.
#pragma once

#include "console/base/page.h"
#include "console/rulepages/editable_list_ctrl.h"

namespace bastivo {

class CBufferLengthPage : public CPage {
  Q_OBJECT

 public:
  // The column whose cells are edited: the length limit.
  static constexpr int kLengthColumn = 2;
  static constexpr int kMinLength = 1;
  static constexpr int kMaxLength = 65535;

  explicit CBufferLengthPage(QWidget* parent = nullptr);
  ~CBufferLengthPage() override;

  // Rebuilds the rows from the buffer rules.
  void Refresh() override;

  CEditableListCtrl* List() const { return list_; }

 private:
  void EndLabelEdit(int row, int column, bool has_text, const QString& text);
  void Synchronise();
  void SetColumnWidths(int width);

  CEditableListCtrl* list_;
  bool filling_ = false;
};

}  // namespace bastivo
