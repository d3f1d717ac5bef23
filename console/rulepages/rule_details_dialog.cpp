/*
 * Shows one rule in widgets filled by SetRule and hands back the places ticked by the user.
 * SetRule must run before the dialog is shown, and the caller reads Places afterwards. The dialog
 * keeps no reference to the rule and stores nothing itself, so a cancelled dialog changes nothing
 * as long as the caller ignores Places.
 */
#include "console/rulepages/rule_details_dialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "console/rulepages/places_box.h"
#include "console/rulepages/rule_page_support.h"
#include "console/rulepages/rulepages_texts.h"

namespace bastivo {

// There is no default label, so a compiler that checks switches can point out a newly added view.
// Until it gets a case, such a value falls through to the raw text, as RuleView::raw does.
QString RuleViewText(RuleView view) {
  switch (view) {
    case RuleView::decoded: return MessageCatalog::Text(kTextViewDecoded);
    case RuleView::both: return MessageCatalog::Text(kTextViewBoth);
    case RuleView::raw: break;
  }
  return MessageCatalog::Text(kTextViewRaw);
}

// The widgets start as children of the dialog; the form layout then moves its fields into the
// group, and LayOutRuleDialog passes the two buttons to the button box. Qt's parent chain deletes
// them all, so the class needs no destructor.
CRuleDetailsDialog::CRuleDetailsDialog(QWidget* parent)
    : QDialog(parent),
      name_(new QLabel(this)),
      description_(new QLabel(this)),
      view_(new QLabel(this)),
      pattern_(new QLineEdit(this)),
      places_(new CPlacesBox(this)),
      ok_(new QPushButton(MessageCatalog::Text(kTextDialogOk), this)),
      cancel_(new QPushButton(MessageCatalog::Text(kTextDialogCancel), this)) {
  setObjectName(QStringLiteral("ruleDetailsDialog"));
  setWindowTitle(MessageCatalog::Text(kTextDetailsTitle));
  name_->setObjectName(QStringLiteral("ruleNameLabel"));
  description_->setObjectName(QStringLiteral("ruleDescriptionLabel"));
  view_->setObjectName(QStringLiteral("ruleViewLabel"));
  pattern_->setObjectName(QStringLiteral("rulePatternEdit"));
  ok_->setObjectName(QStringLiteral("okButton"));
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  description_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  description_->setWordWrap(true);
  // A pattern is often longer than any dialog: one read-only line that can
  // be scrolled and copied, never changed here.
  pattern_->setReadOnly(true);

  auto* group = new QGroupBox(MessageCatalog::Text(kTextDetailsGroup), this);
  auto* fields = new QFormLayout(group);
  fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  fields->addRow(MessageCatalog::Text(kTextDetailsName), name_);
  fields->addRow(MessageCatalog::Text(kTextDialogDescription), description_);
  fields->addRow(MessageCatalog::Text(kTextDetailsView), view_);
  fields->addRow(MessageCatalog::Text(kTextDetailsPattern), pattern_);
  // Added without a label, the box spans both columns of the form.
  fields->addRow(places_);

  LayOutRuleDialog(this, group, ok_, cancel_);
  setMinimumWidth(560);
}

void CRuleDetailsDialog::SetRule(const RuleRow& rule) {
  name_->setText(QString::fromStdString(rule.name));
  description_->setText(QString::fromStdString(rule.description));
  view_->setText(RuleViewText(rule.view));
  pattern_->setText(QString::fromStdString(rule.keyword));
  // setText leaves the cursor at the end, which would show the tail of a long pattern; position 0
  // scrolls back to its start.
  pattern_->setCursorPosition(0);
  places_->SetPlaces(rule.places);
}

// Reads the boxes as they stand at the call, whether or not OK was pressed.
PlaceSet CRuleDetailsDialog::Places() const { return places_->Places(); }

}  // namespace bastivo
