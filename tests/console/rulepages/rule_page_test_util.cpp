/*
 * Builds the configuration the rule page tests run on and turns a row and column into a mouse
 * click. LoadConfig writes a config.xml with the given filters into the test's directory and
 * replaces the process-wide configuration with it, so a page created or refreshed afterwards reads
 * these rules. The click helpers aim at rectangles taken from the list, so the list has to be laid
 * out, in practice shown, before they are used.
 */
#include "tests/console/rulepages/rule_page_test_util.h"

#include <QTemporaryDir>
#include <QTest>

#include "config/config_xml.h"
#include "config/site_config.h"
#include "console/rulepages/checked_list_ctrl.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace bastivo::test {

std::string SampleFilters() {
  // This goes into the XML as it stands, so the angle bracket in the script keyword is written as
  // an entity. The doubled backslashes are for C++ alone: the file gets one, before the dot.
  return "  <filter type=\"method\">\n"
         "   <rule keyword=\"GET\" status=\"valid\" description=\"read\"/>\n"
         "   <rule keyword=\"POST\" status=\"invalid\" description=\"submit\"/>\n"
         "   <rule keyword=\"HEAD\" status=\"valid\"/>\n"
         "  </filter>\n"
         "  <filter type=\"buffer\">\n"
         "   <rule name=\"Url\" status=\"valid\" description=\"target\" length=\"100\"/>\n"
         "   <rule name=\"Cookie\" status=\"invalid\" length=\"80\"/>\n"
         "   <rule name=\"Query\" status=\"valid\" length=\"65535\"/>\n"
         "  </filter>\n"
         "  <filter type=\"group\">\n"
         "   <rule name=\"SQL\" status=\"valid\" id=\"1\"/>\n"
         "   <rule name=\"XSS\" status=\"valid\" id=\"2\"/>\n"
         "   <rule name=\"XSS again\" status=\"valid\" id=\"2\"/>\n"
         "   <rule name=\"Other\" status=\"valid\" id=\"8\"/>\n"
         "  </filter>\n"
         "  <filter type=\"file\" enable=\"1\">\n"
         "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"valid\" description=\"backup\"/>\n"
         "   <rule name=\".mdb\" keyword=\"\\.mdb$\" status=\"invalid\" description=\"database\"/>\n"
         "  </filter>\n"
         "  <filter type=\"basic\">\n"
         "   <rule name=\"union\" keyword=\"union\" status=\"invalid\" group=\"1\"/>\n"
         "   <rule name=\"script\" keyword=\"&lt;script\" status=\"invalid\" group=\"2\"/>\n"
         "   <rule name=\"onload\" keyword=\"onload=\" status=\"valid\" group=\"2\"/>\n"
         "   <rule name=\"probe\" keyword=\"/probe\" status=\"valid\" group=\"8\"/>\n"
         "   <rule name=\"orphan\" keyword=\"/orphan\" status=\"valid\" group=\"99\"/>\n"
         "  </filter>\n";
}

void LoadConfig(const QTemporaryDir& dir, const std::string& filters) {
  FirewallOptions options;
  options.static_filters = filters;
  options.listen_port = 8000;
  const std::string base = dir.path().toStdString();
  QVERIFY(write_file(base + "/config.xml", firewall_config_xml(options)));
  // The configuration from the previous load is released before config_init sets the same object
  // up again for this directory.
  config_free(&site_config());
  config_init(&site_config(), base.c_str());
  config_load("config.xml", site_config());
  // Cleared last, so that a later 1 comes from what the test did and not from loading.
  set_modified(0);
}

QPoint CellPoint(const CCheckedListCtrl* list, int row, int column) {
  return list->visualRect(list->Rows()->index(row, column)).center();
}

void ClickCell(CCheckedListCtrl* list, int row, int column) {
  // The viewport gets the click because visualRect gives viewport coordinates, and item views take
  // their mouse events there.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellPoint(list, row, column));
}

void ClickCheckBox(CCheckedListCtrl* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->CheckBoxRect(row).center());
}

}  // namespace bastivo::test
