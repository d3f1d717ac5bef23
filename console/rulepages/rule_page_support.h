// What the rule pages share: the modified flag, numbers typed into cells,
// column widths from percentages, the marks of rules whose pattern did not
// compile, and the per-rule refusal counters (their clock is CShownTicker).
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <initializer_list>

#include "console/base/shown_ticker.h"
#include "control/rule_edits.h"

class QDialog;
class QGroupBox;
class QPushButton;
class QWidget;

namespace bastivo {

class CListRowsModel;

// set_modified(1), under the configuration's lock like every other edit.
void MarkModified();

// The number a text starts with, read as the C library's atoi reads it
// (blanks, a sign, digits; 0 when there are none), except that a number too
// large for an int stops at INT_MAX (INT_MIN) instead of being undefined.
int LeadingNumber(const QString& text);

// One width per column: w * percent / 100 - minus, integer division.
struct ColumnShare {
  int percent;
  int minus;
};
QList<int> ShareWidths(int width, std::initializer_list<ColumnShare> shares);

// The hits column's width in the list's font; pages take it from the client
// width before the remaining columns share the rest.
int HitsColumnWidth(const QWidget* list);

// Shows on its row why a rule never matches: a pattern that did not compile,
// a detector that cannot be used (nothing for a sound rule).
void ShowRuleProblem(CListRowsModel* rows, int row, const RuleRow& rule);

// The rule dialogs' frame: the group of fields above, OK (the default) and
// Cancel below, accepting and rejecting the dialog.
void LayOutRuleDialog(QDialog* dialog, QGroupBox* fields, QPushButton* ok, QPushButton* cancel);

// The hits column's text.
inline QString HitsText(uint64_t hits) { return QString::number(hits); }

}  // namespace bastivo
