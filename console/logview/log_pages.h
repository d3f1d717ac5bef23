// The three log viewer pages: each a paged list of a file of its log (the
// newest unless an earlier one is chosen) with its search, differing in the
// files, the split of a line, the columns and the column that takes the
// width the others leave (the URL, the deny reason, the site name).
#pragma once

#include "console/logview/log_page.h"

namespace bastivo {

class CAccessLogPage : public CLogPage {
  Q_OBJECT

 public:
  explicit CAccessLogPage(QWidget* parent = nullptr);
};

class CAttackLogPage : public CLogPage {
  Q_OBJECT

 public:
  explicit CAttackLogPage(QWidget* parent = nullptr);
};

class COperationLogPage : public CLogPage {
  Q_OBJECT

 public:
  explicit COperationLogPage(QWidget* parent = nullptr);
};

}  // namespace bastivo
