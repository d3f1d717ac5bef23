/*
 * Defines three log pages purely by what each hands to the CLogPage constructor: the log kind, the
 * node, the columns with their starting shares of the width, and the index of the column that
 * takes the remaining width. Reading, paging and searching all happen in the base class.
 */
#include "console/logview/log_pages.h"

#include "console/base/nav_node.h"
#include "console/logview/logview_texts.h"

namespace bastivo {

// The 5 is the zero-based position of the URL column and must change if a column is put in before
// it. The shares add up to 100.
CAccessLogPage::CAccessLogPage(QWidget* parent)
    : CLogPage(LogKind::Access, kNodeAccessLog,
               {{kTextColumnNumber, 3},
                {kTextColumnAddress, 15},
                {kTextColumnDate, 10},
                {kTextColumnTime, 10},
                {kTextColumnMethod, 10},
                {kTextColumnUrl, 30},
                {kTextColumnProtocol, 8},
                {kTextColumnStatus, 14}},
               5, parent) {
  setObjectName(QStringLiteral("access_log_page"));
}

// The reason column is last, at index 8.
CAttackLogPage::CAttackLogPage(QWidget* parent)
    : CLogPage(LogKind::Attack, kNodeAttackLog,
               {{kTextColumnNumber, 3},
                {kTextColumnAddress, 15},
                {kTextColumnDate, 10},
                {kTextColumnTime, 10},
                {kTextColumnMethod, 10},
                {kTextColumnUrl, 20},
                {kTextColumnProtocol, 8},
                {kTextColumnStatus, 14},
                {kTextColumnReason, 10}},
               8, parent) {
  setObjectName(QStringLiteral("attack_log_page"));
}

// Index 5 is the site name.
COperationLogPage::COperationLogPage(QWidget* parent)
    : CLogPage(LogKind::Operation, kNodeOperationLog,
               {{kTextColumnNumber, 3},
                {kTextColumnDate, 10},
                {kTextColumnTime, 10},
                {kTextColumnType, 30},
                {kTextColumnOperation, 30},
                {kTextColumnSiteName, 17}},
               5, parent) {
  setObjectName(QStringLiteral("operation_log_page"));
}

}  // namespace bastivo
