/*
 * Offers the security levels as radio buttons and keeps the chosen one in level_, which decides
 * the next page, the summary text and what is applied at Finish. The buttons, their notes and the
 * summary all come from one table. Nothing reaches the configuration before the frame calls
 * WriteAtFinish.
 */
#include "console/wizard/wizard_level_page.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "console/wizard/wizard_texts.h"

namespace bastivo {

namespace {

// Ties a level to its texts and to the object names of its two widgets.
struct LevelFacts {
  SecurityLevel level;
  WizardTextId button;
  WizardTextId note;
  WizardTextId summary;
  const char* name;
  const char* note_name;
};

// The order here is the order on the page. A new level needs a row, or it gets no button and an
// empty summary.
constexpr LevelFacts kLevels[] = {
    {SecurityLevel::High, kRadioHigh, kNoteHigh, kSummaryLevelHigh, "highButton", "highNote"},
    {SecurityLevel::Normal, kRadioNormal, kNoteNormal, kSummaryLevelNormal, "normalButton", "normalNote"},
    {SecurityLevel::Low, kRadioLow, kNoteLow, kSummaryLevelLow, "lowButton", "lowNote"},
    {SecurityLevel::Custom, kRadioCustom, kNoteCustom, kSummaryLevelCustom, "customButton", "customNote"},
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
    // The level's number serves as the button's id, which lets idClicked and LevelButton convert
    // between the two without a lookup.
    buttons_->addButton(button, int(facts.level));
    Body()->addWidget(button);
    // Under its button, indented as far as the button's text begins.
    auto* note = new QLabel(MessageCatalog::Text(facts.note), this);
    note->setObjectName(QString::fromLatin1(facts.note_name));
    note->setWordWrap(true);
    note->setBuddy(button);
    note->setContentsMargins(button->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, button) +
                                 button->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, button),
                             0, 0, 6);
    Body()->addWidget(note);
  }
  Body()->addStretch();
  // idClicked answers clicks, not setChecked, so this line does not set level_. The button checked
  // here must match level_'s initial value in the header.
  LevelButton(SecurityLevel::Normal)->setChecked(true);
  connect(buttons_, &QButtonGroup::idClicked, this, [this](int id) { level_ = SecurityLevel(id); });
}

// The cast holds because the group is given radio buttons only. A level without a row gives null.
QRadioButton* CWizardLevelPage::LevelButton(SecurityLevel level) const {
  return static_cast<QRadioButton*>(buttons_->button(int(level)));
}

// A preset skips steps 3 to 6, which are then not on the visited path and neither write nor add to
// the summary.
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
