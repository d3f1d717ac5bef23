// The rule details dialog of the basic rules page: what one keyword rule is
// (its name, its description, which view of a value its pattern reads) and
// where in a request it looks. Only the places can be changed; the page
// applies them after OK. No rule is added or removed here.
#pragma once

#include <QDialog>

#include "control/rule_edits.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace bastivo {

class CPlacesBox;

// Which view a rule's pattern reads, in words.
QString RuleViewText(RuleView view);

class CRuleDetailsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CRuleDetailsDialog(QWidget* parent = nullptr);

  void SetRule(const RuleRow& rule);
  PlaceSet Places() const;

  QLabel* NameLabel() const { return name_; }
  QLabel* DescriptionLabel() const { return description_; }
  QLabel* ViewLabel() const { return view_; }
  QLineEdit* PatternEdit() const { return pattern_; }
  CPlacesBox* PlacesBox() const { return places_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  QLabel* name_;
  QLabel* description_;
  QLabel* view_;
  QLineEdit* pattern_;
  CPlacesBox* places_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace bastivo
