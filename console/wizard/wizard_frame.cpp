#include "console/wizard/wizard_frame.h"

#include <QAbstractButton>
#include <algorithm>

#include "console/base/message_box.h"
#include "console/wizard/wizard_end_pages.h"
#include "console/wizard/wizard_level_page.h"
#include "console/wizard/wizard_list_pages.h"
#include "console/wizard/wizard_rules_page.h"
#include "console/wizard/wizard_site_page.h"
#include "console/wizard/wizard_texts.h"

namespace bastivo {

CWizardFrame::CWizardFrame(QWidget* parent) : QWizard(parent) {
  setObjectName(QStringLiteral("wizardFrame"));
  setWizardStyle(QWizard::ClassicStyle);
  // Independent pages: going back keeps a page's controls as they were left
  // and a page reads the configuration only the first time it is shown. The
  // button options keep Next on the finish page and Finish on the others,
  // each disabled where it does not apply.
  setOptions(QWizard::IndependentPages | QWizard::HaveNextButtonOnLastPage |
             QWizard::HaveFinishButtonOnEarlyPages);
  setButtonText(QWizard::BackButton, MessageCatalog::Text(kButtonBack));
  setButtonText(QWizard::NextButton, MessageCatalog::Text(kButtonNext));
  setButtonText(QWizard::FinishButton, MessageCatalog::Text(kButtonFinish));
  setButtonText(QWizard::CancelButton, MessageCatalog::Text(kButtonCancel));

  setPage(kPageWelcome, new CWizardWelcomePage);
  setPage(kPageSite, new CWizardSitePage);
  setPage(kPageLevel, new CWizardLevelPage);
  setPage(kPageMethods, new CWizardMethodsPage);
  setPage(kPageBuffers, new CWizardBufferPage);
  setPage(kPageFileTypes, new CWizardFileTypesPage);
  setPage(kPageRules, new CWizardRulesPage);
  setPage(kPageFinish, new CWizardFinishPage);
  setStartId(kPageWelcome);
  // One width for every page, the widest list's, so that the frame does not
  // jump as the administrator goes on; the strip and the margins beside it.
  int widest = 0;
  for (int id : pageIds()) widest = std::max(widest, page(id)->minimumSizeHint().width());
  setMinimumWidth(widest + Page(kPageWelcome)->pixmap(QWizard::WatermarkPixmap).width() + 48);
  connect(this, &QWizard::currentIdChanged, this, &CWizardFrame::OnCurrentIdChanged);
}

CWizardPage* CWizardFrame::Page(int page_id) const { return static_cast<CWizardPage*>(page(page_id)); }

QString CWizardFrame::AssembleSummary() const {
  QString summary;
  for (int id : visitedIds()) summary += Page(id)->Summary();
  return summary;
}

void CWizardFrame::OnCurrentIdChanged(int id) {
  CWizardPage* shown = Page(id);
  if (!shown) return;
  setWindowTitle(shown->FrameTitle());
  if (id == kPageFinish) {
    summary_ = AssembleSummary();
    static_cast<CWizardFinishPage*>(shown)->SetSummary(summary_);
  }
}

void CWizardFrame::accept() {
  for (int id : visitedIds()) {
    if (!Page(id)->WriteAtFinish()) return;
  }
  QWizard::accept();
}

bool RunWizard(QWidget* parent) {
  CWizardFrame frame(parent);
  return MessageBoxes::Exec(&frame) == QDialog::Accepted;
}

}  // namespace bastivo
