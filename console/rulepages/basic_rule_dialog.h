// The basic rule dialog: what one rule is and what it checks with (its
// pattern and the view the pattern reads, or the detector it runs), whether
// it is in force and where in a request it looks. Only the last two can be
// changed (whether it is in force as the rule's check box changes it); the
// page applies them after OK. No rule is added or removed here.
#pragma once

#include <QDialog>

#include "control/rule_edits.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace bastivo {

class CPlacesBox;

// Which view a rule's pattern reads, in words.
QString RuleViewText(RuleView view);

// What a rule checks with, as the dialog shows it: a detector by its name
// in words and as config.xml spells it ("SQL 语法分析 (sql)"), a name that is
// no detector as it stands; a pattern as its source.
QString RuleCheckText(const RuleRow& rule);

class CBasicRuleDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CBasicRuleDialog(QWidget* parent = nullptr);

  void SetRule(const RuleRow& rule, bool in_force);
  bool Enabled() const;
  PlaceSet Places() const;

  QLabel* NameLabel() const { return name_; }
  QLabel* DescriptionLabel() const { return description_; }
  QLabel* KindLabel() const { return kind_; }
  QLineEdit* CheckEdit() const { return check_; }
  QLabel* ViewLabel() const { return view_; }
  CPlacesBox* PlacesBox() const { return places_; }
  QCheckBox* EnableBox() const { return enable_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  QLabel* name_;
  QLabel* description_;
  QLabel* kind_;
  QLineEdit* check_;
  QLabel* view_;
  CPlacesBox* places_;
  QCheckBox* enable_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace bastivo
