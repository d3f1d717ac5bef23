#include "console/page_factory.h"

#include "console/base/nav_node.h"
#include "console/overview_pages.h"

namespace bastivo {

namespace {

CPage* make_page(int node, QWidget* parent) {
  switch (node) {
    case kNodeSite:
      return new CSiteOverviewPage(parent);
    case kNodeSecurityRules:
      return new CRulesOverviewPage(parent);
    case kNodeSystemLog:
      return new CLogOverviewPage(parent);
    default:
      return new CPage(parent);
  }
}

}  // namespace

CPage* CreateNodePage(int node, QWidget* parent) {
  CPage* page = make_page(node, parent);
  page->hide();
  if (page->objectName().isEmpty()) page->setObjectName(QStringLiteral("nodePage%1").arg(node));
  return page;
}

}  // namespace bastivo
