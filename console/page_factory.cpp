/*
 * Turns a node number into a newly allocated page under the given parent. make_page picks the
 * class, then CreateNodePage hides the result and makes sure it has an object name.
 */
#include "console/page_factory.h"

#include "console/base/nav_node.h"
#include "console/logview/log_pages.h"
#include "console/overview_pages.h"
#include "console/rulepages/basic_rules_page.h"
#include "console/rulepages/buffer_length_page.h"
#include "console/rulepages/file_types_page.h"
#include "console/rulepages/request_methods_page.h"
#include "console/settings/advanced_setting_page.h"
#include "console/settings/basic_setting_page.h"
#include "console/settings/log_options_page.h"

namespace bastivo {

namespace {

CPage* make_page(int node, QWidget* parent) {
  switch (node) {
    case kNodeSite:
      return new CSiteOverviewPage(parent);
    case kNodeBasicSetting:
      return new CBasicSettingPage(parent);
    case kNodeAdvancedSetting:
      return new CAdvancedSettingPage(parent);
    case kNodeSecurityRules:
      return new CRulesOverviewPage(parent);
    case kNodeRequestMethods:
      return new CRequestMethodsPage(parent);
    case kNodeBufferLength:
      return new CBufferLengthPage(parent);
    case kNodeFileTypes:
      return new CFileTypesPage(parent);
    case kNodeBasicRules:
      return new CBasicRulesPage(parent);
    case kNodeSystemLog:
      return new CLogOverviewPage(parent);
    case kNodeLogOptions:
      return new CLogOptionsPage(parent);
    case kNodeOperationLog:
      return new COperationLogPage(parent);
    case kNodeAttackLog:
      return new CAttackLogPage(parent);
    case kNodeAccessLog:
      return new CAccessLogPage(parent);
    default:
      // A number without a case still gets a plain page, so CreateNodePage can use the result
      // without a null check.
      return new CPage(parent);
  }
}

}  // namespace

CPage* CreateNodePage(int node, QWidget* parent) {
  CPage* page = make_page(node, parent);
  // Qt shows child widgets along with their parent unless they were hidden explicitly, so without
  // this call every page would appear at once.
  page->hide();
  // A name set by the page's constructor wins, as with siteOverviewPage; an unnamed page for node
  // 5 becomes nodePage5.
  if (page->objectName().isEmpty()) page->setObjectName(QStringLiteral("nodePage%1").arg(node));
  return page;
}

}  // namespace bastivo
