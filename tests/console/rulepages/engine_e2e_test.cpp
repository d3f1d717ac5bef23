// The rule pages in the running console: the main window with the engine
// started by its runner in this process, a real backend and real sockets on
// loopback. A check box or a new file type changes what the engine lets
// through at once, without a restart, and the refusing rule's count grows.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QMenu>

#include "console/base/message_box.h"
#include "console/base/nav_node.h"
#include "console/engine_runner.h"
#include "console/main_dialog.h"
#include "console/rulepages/basic_rules_page.h"
#include "console/rulepages/file_type_dialog.h"
#include "console/rulepages/file_types_page.h"
#include "console/rulepages/request_methods_page.h"
#include "control/engine_control.h"
#include "control/log_directories.h"
#include "control/rule_edits.h"
#include "tests/console/rulepages/rule_page_test_util.h"
#include "tests/console/support/console_test.h"
#include "tests/support/net.h"
#include "tests/support/origin.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <QCheckBox>
#include <QLineEdit>

using namespace bastivo;
using namespace bastivo::test;

namespace {

const char kFilters[] =
    "  <filter type=\"method\">\n"
    "   <rule keyword=\"GET\" status=\"valid\" description=\"read\"/>\n"
    "   <rule keyword=\"POST\" status=\"valid\"/>\n"
    "  </filter>\n"
    "  <filter type=\"buffer\"/>\n"
    "  <filter type=\"group\">\n"
    "   <rule name=\"probes\" status=\"valid\" id=\"1\"/>\n"
    "  </filter>\n"
    "  <filter type=\"file\" enable=\"1\">\n"
    "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"valid\"/>\n"
    "  </filter>\n"
    "  <filter type=\"basic\">\n"
    "   <rule name=\"probe_path\" keyword=\"/probe\" status=\"valid\" group=\"1\"/>\n"
    "  </filter>\n";

// The status of a GET of target: 403 refusals close the connection after
// the fixed body, anything else is read as a response.
int GetStatus(uint16_t port, const std::string& target) {
  RawClient client(port);
  if (!client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")) return -1;
  return client.read_response().status;
}

std::string AttackLog(const std::string& base) {
  std::string all;
  for (const std::string& name : list_dir(base + "/logfiles/attack"))
    all += read_file(base + "/logfiles/attack/" + name).value_or("");
  return all;
}

}  // namespace

class EngineEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void PagesChangeWhatTheRunningEnginePasses() {
    Origin origin;
    QVERIFY(origin.port() != 0);
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    FirewallOptions options;
    options.backend_port = origin.port();
    options.listen_port = free_port();
    options.static_filters = kFilters;
    QVERIFY(write_file(base + "/config.xml", firewall_config_xml(options)));
    QCOMPARE(create_log_directories(base), 0);
    engine_initialize(base.c_str());

    CEngineRunner runner;
    CMainDialog window(&runner, true);
    window.Initialize();
    QSignalSpy started(&runner, &CEngineRunner::StartFinished);
    runner.StartEngine();
    QVERIFY(started.wait(15000));
    QVERIFY(started.at(0).at(0).toBool());
    QVERIFY(wait_for_port(options.listen_port, Millis(5000)));
    const uint16_t port = options.listen_port;
    QCOMPARE(GetStatus(port, "/index.html"), 200);

    // GET out of force and back, through the page's check box.
    window.ShowNode(kNodeRequestMethods);
    auto* methods = qobject_cast<CRequestMethodsPage*>(window.NodePage(kNodeRequestMethods));
    QVERIFY(methods);
    QVERIFY(methods->isVisible());
    QCOMPARE(methods->List()->Rows()->Text(0, 1), QString("GET"));
    ClickCheckBox(methods->List(), 0);
    QCOMPARE(GetStatus(port, "/index.html"), 403);
    QVERIFY(AttackLog(base).find("METHOD") != std::string::npos);
    ClickCheckBox(methods->List(), 0);
    QCOMPARE(GetStatus(port, "/index.html"), 200);

    // A new file type, asked for from the page's context menu: the main
    // window forwards the command back to the page, the dialog adds .asp.
    window.ShowNode(kNodeFileTypes);
    auto* types = qobject_cast<CFileTypesPage*>(window.NodePage(kNodeFileTypes));
    QVERIFY(types);
    QCOMPARE(GetStatus(port, "/x.asp"), 200);
    MessageBoxes::SetMenuHandler([](QMenu* menu) { return menu->actions().value(0); });
    MessageBoxes::SetDialogHandler([](QDialog* dialog) {
      auto* file_type = qobject_cast<CFileTypeDialog*>(dialog);
      if (!file_type) return int(QDialog::Rejected);
      file_type->ExtensionEdit()->setText("asp");
      file_type->EnableBox()->setChecked(true);
      return int(QDialog::Accepted);
    });
    types->ShowContextMenu(types->mapToGlobal(QPoint(10, 10)));
    MessageBoxes::SetMenuHandler({});
    MessageBoxes::SetDialogHandler({});
    QCOMPARE(types->List()->Rows()->Text(1, 1), QString(".asp"));
    QCOMPARE(GetStatus(port, "/x.asp"), 403);
    QCOMPARE(GetStatus(port, "/y.asp"), 403);
    // The page's clock shows the refusals.
    QTRY_COMPARE_WITH_TIMEOUT(types->List()->Rows()->Text(1, CFileTypesPage::kHitsColumn), QString("2"), 5000);

    // A basic rule refuses, its count grows; switched off, the attack
    // passes.
    window.ShowNode(kNodeBasicRules);
    auto* basic = qobject_cast<CBasicRulesPage*>(window.NodePage(kNodeBasicRules));
    QVERIFY(basic);
    QCOMPARE(basic->List()->Rows()->Text(0, 1), QString("probe_path"));
    QCOMPARE(GetStatus(port, "/probe"), 403);
    QTRY_COMPARE_WITH_TIMEOUT(basic->List()->Rows()->Text(0, CBasicRulesPage::kHitsColumn), QString("1"), 5000);
    QCOMPARE(GetStatus(port, "/probe"), 403);
    QTRY_COMPARE_WITH_TIMEOUT(basic->List()->Rows()->Text(0, CBasicRulesPage::kHitsColumn), QString("2"), 5000);
    ClickCheckBox(basic->List(), 0);
    QCOMPARE(rule_rows(RuleList::Basic).at(0).status, 0);
    QCOMPARE(GetStatus(port, "/probe"), 200);
    QCOMPARE(rule_rows(RuleList::Basic).at(0).hits, uint64_t(2));

    QSignalSpy stopped(&runner, &CEngineRunner::StopFinished);
    runner.StopEngine();
    QVERIFY(stopped.wait(15000));
    engine_quit();
  }
};

BASTIVO_CONSOLE_TEST(EngineEndToEndTest)
#include "engine_e2e_test.moc"
