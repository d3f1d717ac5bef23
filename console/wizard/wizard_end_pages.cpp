/*
 * Builds the two pages that frame the wizard's path, one with fixed texts and one with a read-only
 * box. The box stays empty until the frame calls SetSummary, which it does each time the finish
 * page becomes the current one.
 */
#include "console/wizard/wizard_end_pages.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "console/wizard/wizard_texts.h"

namespace bastivo {

CWizardWelcomePage::CWizardWelcomePage(QWidget* parent) : CWizardPage(kPageWelcome, kPageSite, parent) {
  setObjectName(QStringLiteral("welcomePage"));
  UseWhiteBackground();
  AddText(MessageCatalog::Text(kTextWelcome));
  Body()->addStretch();
  AddText(MessageCatalog::Text(kTextWelcomeContinue));
}

// The -1 is QWizard's value for no following page.
CWizardFinishPage::CWizardFinishPage(QWidget* parent)
    : CWizardPage(kPageFinish, -1, parent), box_(new QPlainTextEdit(this)) {
  setObjectName(QStringLiteral("finishPage"));
  UseWhiteBackground();
  AddText(MessageCatalog::Text(kTextFinish));
  box_->setObjectName(QStringLiteral("summaryBox"));
  box_->setReadOnly(true);
  box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Summaries indent their list lines with a tab, drawn here four spaces wide.
  box_->setTabStopDistance(box_->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 4);
  Body()->addWidget(box_, 1);
}

void CWizardFinishPage::SetSummary(const QString& summary) {
  QString shown = summary;
  // Works on a copy, so the frame's own summary keeps its \r\n line ends.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  box_->setPlainText(shown);
}

}  // namespace bastivo
