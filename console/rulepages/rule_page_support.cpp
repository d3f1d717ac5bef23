/*
 * Small helpers that keep no state of their own: some compute numbers and widths from their
 * arguments, the others act on the configuration, list model or dialog they reach.
 */
#include "console/rulepages/rule_page_support.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <climits>

#include "control/config_access.h"
#include "console/rulepages/list_rows_model.h"
#include "console/rulepages/rulepages_texts.h"

namespace bastivo {

void MarkModified() {
  with_config([](SiteConfig&) { set_modified(1); });
}

int LeadingNumber(const QString& text) {
  int i = 0;
  const int n = int(text.size());
  while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The wide type holds one digit more than an int can: the check after each digit stops the loop
  // before value itself could overflow. "-2147483648" also leaves through that check, with INT_MIN
  // as the correct result, and " 12ab" gives 12.
  long long value = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i].unicode() - '0');
    if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
  }
  return int(negative ? -value : value);
}

QList<int> ShareWidths(int width, std::initializer_list<ColumnShare> shares) {
  QList<int> widths;
  // The division drops the fraction before minus is taken off: 15 percent of 403 is 60.45, so with
  // minus 1 the column gets 59.
  for (const ColumnShare& share : shares) widths << width * share.percent / 100 - share.minus;
  return widths;
}

int HitsColumnWidth(const QWidget* list) {
  const QFontMetrics metrics(list->font());
  // Wide enough for the translated header or seven digits, whichever is longer, plus 16 pixels.
  return std::max(metrics.horizontalAdvance(MessageCatalog::Text(kTextHitsHeader)), metrics.horizontalAdvance("0000000")) + 16;
}

void ShowRuleProblem(CListRowsModel* rows, int row, const RuleRow& rule) {
  const RulePageTextId why = rule.detector.empty() ? kTextPatternError : kTextDetectorError;
  // The row is set in either case: an empty string is passed for a rule without an error, so a
  // mark from an earlier call is replaced.
  rows->SetRowProblem(row, rule.compile_error.empty()
                               ? QString()
                               : MessageCatalog::Text(why) + QString::fromStdString(rule.compile_error));
}

// The dialog must not have a layout yet, since Qt refuses a second one. The button box takes
// ownership of both buttons, and their roles decide which of its two signals a click raises.
void LayOutRuleDialog(QDialog* dialog, QGroupBox* fields, QPushButton* ok, QPushButton* cancel) {
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancel, QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(fields);
  layout->addWidget(buttons);
}

}  // namespace bastivo
