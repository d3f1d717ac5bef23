/*
 * Presents one basic rule as a form and hands back the two choices that can be made in it: whether
 * the rule is in force and which places it reads. The constructor builds an empty form, so SetRule
 * has to run before the dialog is shown. Enabled and Places then read the widgets directly.
 * Nothing here writes to a rule, so a caller that ignores the dialog's result would apply
 * cancelled choices.
 */
#include "console/rulepages/basic_rule_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "console/rulepages/places_box.h"
#include "console/rulepages/rule_page_support.h"
#include "console/rulepages/rulepages_texts.h"

namespace bastivo {

// An empty detector is what makes a rule a pattern rule; otherwise the keyword is not looked at.
// The comparison is exact, so "sql" gets its catalogue text with " (sql)" behind it, while "SQL"
// matches no entry and comes back as "SQL".
QString RuleCheckText(const RuleRow& rule) {
  if (rule.detector.empty()) return QString::fromStdString(rule.keyword);
  const QString spelled = QString::fromStdString(rule.detector);
  static constexpr struct {
    const char* name;
    RulePageTextId text;
  } kDetectors[] = {{"sql", kTextDetectorSql},
                    {"html", kTextDetectorHtml},
                    {"shell", kTextDetectorShell},
                    {"path", kTextDetectorPath}};
  for (const auto& d : kDetectors) {
    if (rule.detector == d.name) return MessageCatalog::Text(d.text) + QStringLiteral(" (") + spelled + QLatin1Char(')');
  }
  return spelled;
}

QString RuleViewText(RuleView view) {
  switch (view) {
    case RuleView::decoded: return MessageCatalog::Text(kTextViewDecoded);
    case RuleView::both: return MessageCatalog::Text(kTextViewBoth);
    // Leaves the switch for the return below, which also gives a value outside the three
    // enumerators a text.
    case RuleView::raw: break;
  }
  return MessageCatalog::Text(kTextViewRaw);
}

CBasicRuleDialog::CBasicRuleDialog(QWidget* parent)
    : QDialog(parent),
      name_(new QLabel(this)),
      description_(new QLabel(this)),
      kind_(new QLabel(this)),
      check_(new QLineEdit(this)),
      view_(new QLabel(this)),
      places_(new CPlacesBox(this)),
      enable_(new QCheckBox(MessageCatalog::Text(kTextRuleEnable), this)),
      ok_(new QPushButton(MessageCatalog::Text(kTextDialogOk), this)),
      cancel_(new QPushButton(MessageCatalog::Text(kTextDialogCancel), this)) {
  setObjectName(QStringLiteral("basicRuleDialog"));
  setWindowTitle(MessageCatalog::Text(kTextRuleDialogTitle));
  name_->setObjectName(QStringLiteral("ruleNameLabel"));
  description_->setObjectName(QStringLiteral("ruleDescriptionLabel"));
  kind_->setObjectName(QStringLiteral("ruleKindLabel"));
  check_->setObjectName(QStringLiteral("ruleCheckEdit"));
  view_->setObjectName(QStringLiteral("ruleViewLabel"));
  enable_->setObjectName(QStringLiteral("enableCheck"));
  ok_->setObjectName(QStringLiteral("okButton"));
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  description_->setWordWrap(true);
  description_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A pattern is long and a detector's name short: one read-only line
  // holds either, and can be scrolled and copied.
  check_->setReadOnly(true);

  // The fields were created as children of the dialog; laying them out in the group box makes them
  // its children, and Qt deletes them along with it.
  auto* group = new QGroupBox(MessageCatalog::Text(kTextRuleDialogGroup), this);
  auto* fields = new QFormLayout(group);
  fields->addRow(MessageCatalog::Text(kTextRuleName), name_);
  fields->addRow(MessageCatalog::Text(kTextDialogDescription), description_);
  auto* check = new QHBoxLayout;
  check->addWidget(kind_);
  // The stretch of 1 gives the line edit all the spare width, and the kind label keeps its natural
  // one.
  check->addWidget(check_, 1);
  fields->addRow(MessageCatalog::Text(kTextRuleChecksWith), check);
  fields->addRow(MessageCatalog::Text(kTextDetailsView), view_);
  fields->addRow(enable_);
  fields->addRow(places_);

  LayOutRuleDialog(this, group, ok_, cancel_);
  setMinimumWidth(520);
}

// The force state comes as its own argument instead of from rule.status, because the page passes
// what the row's check box shows.
void CBasicRuleDialog::SetRule(const RuleRow& rule, bool in_force) {
  name_->setText(QString::fromStdString(rule.name));
  description_->setText(QString::fromStdString(rule.description));
  kind_->setText(MessageCatalog::Text(rule.detector.empty() ? kTextRulePattern : kTextRuleDetector));
  check_->setText(RuleCheckText(rule));
  // Setting the text leaves the cursor at its end, which would scroll a long pattern to its tail;
  // position 0 shows its beginning.
  check_->setCursorPosition(0);
  // A detector decodes what it reads itself: view does not apply to it.
  view_->setText(rule.detector.empty() ? RuleViewText(rule.view) : QStringLiteral("-"));
  enable_->setChecked(in_force);
  places_->SetPlaces(rule.places);
}

bool CBasicRuleDialog::Enabled() const { return enable_->isChecked(); }
// An empty set is passed on as 0 without complaint; CBasicRulesPage::EditRule turns it down before
// writing anything.
PlaceSet CBasicRuleDialog::Places() const { return places_->Places(); }

}  // namespace bastivo
