// Step 2: the security level. A preset level jumps from here straight to the
// finish page; Custom leads through steps 3 to 6.
#pragma once

#include "console/wizard/wizard_page.h"
#include "control/security_levels.h"

class QButtonGroup;
class QRadioButton;

namespace bastivo {

class CWizardLevelPage : public CWizardPage {
  Q_OBJECT

 public:
  explicit CWizardLevelPage(QWidget* parent = nullptr);

  int nextId() const override;
  bool WriteAtFinish() override;
  QString Summary() const override;

  SecurityLevel Level() const { return level_; }
  QRadioButton* LevelButton(SecurityLevel level) const;

 private:
  QButtonGroup* buttons_;
  SecurityLevel level_ = SecurityLevel::Normal;
};

}  // namespace bastivo
