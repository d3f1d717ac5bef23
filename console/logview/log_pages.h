// The three log viewer pages: each a paged list of the current file of its
// log, differing in the file, the split of a line and the columns.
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
