// The first and the last page of the wizard: the welcome page, and the
// finish page with the summary of the path the administrator took.
#pragma once

#include "console/wizard/wizard_page.h"

class QPlainTextEdit;

namespace bastivo {

class CWizardWelcomePage : public CWizardPage {
  Q_OBJECT

 public:
  explicit CWizardWelcomePage(QWidget* parent = nullptr);
};

class CWizardFinishPage : public CWizardPage {
  Q_OBJECT

 public:
  explicit CWizardFinishPage(QWidget* parent = nullptr);

  // Shows the summary in the box (its line ends as the box draws them).
  void SetSummary(const QString& summary);
  QPlainTextEdit* SummaryBox() const { return box_; }

 private:
  QPlainTextEdit* box_;
};

}  // namespace bastivo
