// The pages of the three branch nodes: the branch's children as large icons;
// a double click on one navigates to it as a click in the tree would.
#pragma once

#include <array>

#include "console/base/page.h"

class QListWidget;

namespace bastivo {

class CTrafficCharts;

class COverviewPage : public CPage {
  Q_OBJECT

 public:
  // children: the four target nodes, in row order.
  COverviewPage(const std::array<int, 4>& children, QWidget* parent);

  QListWidget* List() const { return list_; }

 private:
  QListWidget* list_;
};

// Node 0: basic setting, advanced setting, security rules, system log; under
// them, the live charts of the site's traffic.
class CSiteOverviewPage : public COverviewPage {
  Q_OBJECT
 public:
  explicit CSiteOverviewPage(QWidget* parent = nullptr);

  CTrafficCharts* Charts() const { return charts_; }

 private:
  CTrafficCharts* charts_;
};

// Node 3: request methods, buffer length, file types, basic rules.
class CRulesOverviewPage : public COverviewPage {
  Q_OBJECT
 public:
  explicit CRulesOverviewPage(QWidget* parent = nullptr);
};

// Node 8: log options, operation log, attack log, access log.
class CLogOverviewPage : public COverviewPage {
  Q_OBJECT
 public:
  explicit CLogOverviewPage(QWidget* parent = nullptr);
};

}  // namespace bastivo
