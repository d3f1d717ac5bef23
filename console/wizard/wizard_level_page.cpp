#include "console/wizard/wizard_level_page.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/wizard/wizard_texts.h"

namespace bastivo {

namespace {

struct LevelFacts {
  SecurityLevel level;
  WizardTextId button;
  WizardTextId summary;
  const char* name;
};

constexpr LevelFacts kLevels[] = {
    {SecurityLevel::High, kRadioHigh, kSummaryLevelHigh, "highButton"},
    {SecurityLevel::Normal, kRadioNormal, kSummaryLevelNormal, "normalButton"},
    {SecurityLevel::Low, kRadioLow, kSummaryLevelLow, "lowButton"},
    {SecurityLevel::Custom, kRadioCustom, kSummaryLevelCustom, "customButton"},
};

}  // namespace

CWizardLevelPage::CWizardLevelPage(QWidget* parent)
    : CWizardPage(kPageLevel, kPageMethods, parent), buttons_(new QButtonGroup(this)) {
  setObjectName(QStringLiteral("levelPage"));
  AddText(MessageCatalog::Text(kTextLevel));
  AddText(MessageCatalog::Text(kTextLevelCustom));
  Body()->addSpacing(12);
  for (const LevelFacts& facts : kLevels) {
    auto* button = new QRadioButton(MessageCatalog::Text(facts.button), this);
    button->setObjectName(QString::fromLatin1(facts.name));
    buttons_->addButton(button, int(facts.level));
    Body()->addWidget(button);
  }
  Body()->addStretch();
  LevelButton(SecurityLevel::Normal)->setChecked(true);
  connect(buttons_, &QButtonGroup::idClicked, this, [this](int id) { level_ = SecurityLevel(id); });
}

QRadioButton* CWizardLevelPage::LevelButton(SecurityLevel level) const {
  return static_cast<QRadioButton*>(buttons_->button(int(level)));
}

int CWizardLevelPage::nextId() const { return level_ == SecurityLevel::Custom ? kPageMethods : kPageFinish; }

bool CWizardLevelPage::WriteAtFinish() {
  // Custom writes nothing itself: steps 3 to 6 carry its choices.
  apply_security_level(level_);
  return true;
}

QString CWizardLevelPage::Summary() const {
  for (const LevelFacts& facts : kLevels)
    if (facts.level == level_) return MessageCatalog::Text(facts.summary) + QStringLiteral("\r\n\r\n");
  return QString();
}

}  // namespace bastivo
