// Steps 3 to 5: the request methods, the buffer length limits and the file
// types, each a checked list read from its rule list when the step is first
// shown. The rows are the wizard's own until Finish writes their check marks
// (and step 4's lengths) back into the rules, row i into entry i.
#pragma once

#include "console/rulepages/checked_list_ctrl.h"
#include "console/rulepages/editable_list_ctrl.h"
#include "console/wizard/wizard_page.h"
#include "control/rule_edits.h"

namespace bastivo {

class CWizardListPage : public CWizardPage {
  Q_OBJECT

 public:
  CCheckedListCtrl* List() const { return list_; }
  bool WriteAtFinish() override;

 protected:
  // list: the rule list whose status the check marks are. The list control
  // is made by the page (a plain or an editable one) and handed over here.
  CWizardListPage(int page_id, int next_id, RuleList rules, CCheckedListCtrl* list, QWidget* parent);
  void SetColumns(const QStringList& headers, const QList<int>& widths);

  RuleList rules_;
  CCheckedListCtrl* list_;
};

class CWizardMethodsPage : public CWizardListPage {
  Q_OBJECT

 public:
  explicit CWizardMethodsPage(QWidget* parent = nullptr);
  void initializePage() override;
  QString Summary() const override;
};

class CWizardBufferPage : public CWizardListPage {
  Q_OBJECT

 public:
  static constexpr int kLengthColumn = 2;

  explicit CWizardBufferPage(QWidget* parent = nullptr);
  CEditableListCtrl* EditableList() const { return static_cast<CEditableListCtrl*>(list_); }
  void initializePage() override;
  bool WriteAtFinish() override;
  QString Summary() const override;

  // Step 4's rule for a typed length: shorter than 6 characters, its number
  // from 1 to 65535.
  static bool AcceptsLength(const QString& text);

 private:
  void EndLabelEdit(int row, int column, bool has_text, const QString& text);
};

class CWizardFileTypesPage : public CWizardListPage {
  Q_OBJECT

 public:
  explicit CWizardFileTypesPage(QWidget* parent = nullptr);
  void initializePage() override;
  QString Summary() const override;
};

}  // namespace bastivo
