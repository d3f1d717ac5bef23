// The wizard in the console: the Wizard command of the main window (every
// run counted, saved and logged; the rule pages refreshed after Finish), the
// first start of the console from a fresh base directory with the running
// engine refusing an attack the wizard's level put in force, and the
// screenshots of the wizard's pages.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

#include "config/config_xml.h"
#include "base/list.h"
#include "config/site_config.h"
#include "rules/rule_entry.h"
#include "console/base/commands.h"
#include "console/console_app.h"
#include "console/engine_runner.h"
#include "console/main_dialog.h"
#include "console/rulepages/basic_rules_page.h"
#include "console/rulepages/file_types_page.h"
#include "console/wizard/wizard_level_page.h"
#include "console/wizard/wizard_list_pages.h"
#include "console/wizard/wizard_rules_page.h"
#include "console/wizard/wizard_site_page.h"
#include "console/wizard/wizard_texts.h"
#include "control/config_access.h"
#include "control/engine_control.h"
#include "tests/console/support/console_test.h"
#include "tests/console/wizard/wizard_test_util.h"
#include "tests/support/net.h"
#include "tests/support/origin.h"

using namespace bastivo;
using namespace bastivo::test;

namespace {

// Runs the wizard as part of the whole console and checks each result where it ends up: in the
// shared configuration, in config.xml, on the rule pages, in the operation log and in the running
// engine's answers. A WizardDriver is set up first and waits in the dialog handler; a command, the
// start-up or RunWizard then raises the wizard and the driver's steps click through it. OnDisk
// afterwards loads the saved file into a record of its own, so a value that only changed in memory
// cannot pass for a saved one.
void ClickCheckBox(CCheckedListCtrl* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->CheckBoxRect(row).center());
}

// The cast is unchecked and relies on kPageLevel naming a page of this type.
CWizardLevelPage* LevelPage(CWizardFrame& frame) { return static_cast<CWizardLevelPage*>(frame.Page(kPageLevel)); }

// Drives the next wizard run that comes through the dialog seam, however it
// is started (a command, the start-up).
class WizardDriver {
 public:
  // The handler captures this, so the driver must stay alive and in place until the wizard has
  // run. Create it before the action that raises the dialog.
  explicit WizardDriver(std::function<void(CWizardFrame&)> steps) : steps_(std::move(steps)) {
    MessageBoxes::SetDialogHandler([this](QDialog* dialog) {
      // Counts every dialog, not only wizards, so a check for one run also shows that no other
      // dialog came through.
      ++runs;
      auto* frame = qobject_cast<CWizardFrame*>(dialog);
      if (!frame) return int(QDialog::Rejected);
      frame->show();
      steps_(*frame);
      // Screenshots stops on the last page without pressing Finish, and this is what ends its run.
      if (frame->isVisible()) frame->reject();
      return frame->result();
    });
  }
  ~WizardDriver() { MessageBoxes::SetDialogHandler({}); }
  int runs = 0;

 private:
  std::function<void(CWizardFrame&)> steps_;
};

// Fills a record separate from site_config(). The caller must release it with config_free.
SiteConfig* Reload(const QString& base, SiteConfig& out) {
  config_init(&out, base.toUtf8().constData());
  config_load("config.xml", out);
  return &out;
}

// The site's record as config.xml holds it.
struct OnDisk {
  SiteConfig config;
  // The file is read once, here, so build a new object after each save that is to be checked.
  explicit OnDisk(const QString& base) { Reload(base, config); }
  ~OnDisk() { config_free(&config); }
  // Keeps the order of the list, so with SampleFilters index 3 is r3, which starts as (3, 0).
  std::vector<std::pair<int, int>> BasicRules() {
    std::vector<std::pair<int, int>> out;  // (group, status)
    for (const RuleEntry& rule : list_entries<RuleEntry>(config.basic_rules)) out.emplace_back(rule.group, rule.status);
    return out;
  }
};

}  // namespace

// Each test works on its own temporary base directory, because the configuration, the working
// directory and the dialog handler belong to the whole process. The fixture is declared first so
// that it is destroyed last, after the window and the runner that use it.
class WizardConsoleTest : public QObject {
  Q_OBJECT

 private slots:
  // Picks the High level and then cancels: the only difference allowed is the start count, from 3
  // to 4, and that count must reach the file.
  void WizardCommandCountsSavesAndLogsEvenWhenCancelled() {
    LoadedSite site{SampleFilters(), 3};
    CEngineRunner runner;
    CMainDialog dialog(&runner, true);
    dialog.Initialize();
    QAction* action = dialog.Action(kCmdWizard);
    QVERIFY(action && action->isEnabled());
    QCOMPARE(action->toolTip(), Utf8("配置向导"));
    dialog.ShowNode(kNodeBasicSetting);
    // Set beforehand so that the check at the end shows that saving the count did not clear the
    // user's pending change.
    set_modified(1);
    const ConfigSnapshot before = Snapshot();
    WizardDriver driver([](CWizardFrame& frame) {
      ToLevelPage(frame);
      LevelPage(frame)->LevelButton(SecurityLevel::High)->click();
      Click(frame, QWizard::NextButton);
      Click(frame, QWizard::CancelButton);
    });
    action->trigger();
    QCOMPARE(driver.runs, 1);
    // Comparing whole snapshots also catches a rule status or buffer length that the cancelled
    // level might have touched.
    ConfigSnapshot expected = before;
    expected.start_count = 4;
    QVERIFY(Snapshot() == expected);
    QCOMPARE(OnDisk(site.Path()).config.start_count, 4u);
    QCOMPARE(site.Operations().last(), QString("Wizard my shop"));
    QCOMPARE(is_modified(), 1);
    QCOMPARE(dialog.CurrentNode(), int(kNodeBasicSetting));
  }

  void FinishedWizardRefreshesTheRulePages() {
    LoadedSite site{SampleFilters(), 3};
    CEngineRunner runner;
    CMainDialog dialog(&runner, true);
    dialog.Initialize();
    auto* rules_page = qobject_cast<CBasicRulesPage*>(dialog.NodePage(kNodeBasicRules));
    auto* file_page = qobject_cast<CFileTypesPage*>(dialog.NodePage(kNodeFileTypes));
    QVERIFY(rules_page && file_page);
    // Only the basic rules page is brought up, so the test covers a refresh of the page on show
    // and of one that is not.
    dialog.ShowNode(kNodeBasicRules);
    rules_page->Tabs()->setCurrentIndex(2);  // overflow: r3, out of force
    QVERIFY(!rules_page->List()->Rows()->IsChecked(0));
    QVERIFY(!file_page->List()->Rows()->IsChecked(1));  // .mdb allowed
    WizardDriver driver([](CWizardFrame& frame) {
      ToLevelPage(frame);
      LevelPage(frame)->LevelButton(SecurityLevel::Custom)->click();
      // From the level page with Custom chosen, three steps reach the file types page; one more
      // leads to the rules page.
      for (int step = 0; step < 3; ++step) Click(frame, QWizard::NextButton);
      ClickCheckBox(static_cast<CWizardFileTypesPage*>(frame.Page(kPageFileTypes))->List(), 1);
      Click(frame, QWizard::NextButton);
      auto* rules = static_cast<CWizardRulesPage*>(frame.Page(kPageRules));
      rules->Tabs()->setCurrentIndex(2);
      // Tab 2 lists group 3, whose only rule is r3, so row 0 is the rule the console page showed
      // unchecked.
      ClickCheckBox(rules->List(), 0);
      Click(frame, QWizard::NextButton);
      Click(frame, QWizard::FinishButton);
    });
    dialog.RunCommand(kCmdWizard);
    QCOMPARE(driver.runs, 1);
    QVERIFY(rules_page->List()->Rows()->IsChecked(0));
    QVERIFY(file_page->List()->Rows()->IsChecked(1));
    OnDisk disk(site.Path());
    QCOMPARE(disk.config.start_count, 4u);
    // The rules are stored as r1, r2a, r2b, r3, so index 3 is r3, now with status 1 instead of 0.
    QCOMPARE(disk.BasicRules()[3], (std::pair<int, int>{3, 1}));
    // Switching tabs on the page afterwards keeps what the wizard wrote.
    rules_page->Tabs()->setCurrentIndex(0);
    rules_page->Tabs()->setCurrentIndex(2);
    QCOMPARE(Statuses(RuleList::Basic)[3], 1);
  }

  // The window is built with false where the other tests here pass true. The run still counts in
  // memory, from 3 to 4, and is still logged, but the file must stay the same byte for byte.
  void NoSaveAfterAFailedLoad() {
    LoadedSite site{SampleFilters(), 3};
    const QByteArray file = site.ConfigBytes();
    CEngineRunner runner;
    CMainDialog dialog(&runner, false);
    dialog.Initialize();
    WizardDriver driver([](CWizardFrame& frame) { Click(frame, QWizard::CancelButton); });
    dialog.RunCommand(kCmdWizard);
    QCOMPARE(driver.runs, 1);
    QCOMPARE(Snapshot().start_count, 4u);
    QCOMPARE(site.ConfigBytes(), file);
    QCOMPARE(site.Operations().last(), QString("Wizard my shop"));
  }

  void FirstStartRunsTheWizardAndTheEngineRefusesAtOnce() {
    // A fresh base directory with the shipped configuration (start_count 0),
    // in front of a real origin, with the overflow and format string group
    // out of force so that only the wizard's High level can bring it back.
    QTemporaryDir base;
    Origin origin;
    const uint16_t listen_port = free_port();
    QFile shipped(BASTIVO_SOURCE_DIR "/data/config.xml");
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QString xml = QString::fromUtf8(shipped.readAll());
    QVERIFY(xml.contains("start_count=\"0\""));
    // Works only if the shipped text matches exactly. If it did not, the port would stay 8080 and
    // the later comparison with the origin's port would fail.
    xml.replace("port=\"8080\" listen_port=\"8000\"",
                QString("port=\"%1\" listen_port=\"%2\"").arg(origin.port()).arg(listen_port));
    QStringList lines = xml.split('\n');
    int group3 = 0;
    for (QString& line : lines) {
      // Works line by line, so it needs a rule's group and status on the same line. The counter
      // takes in every line of group 3, whatever its status was.
      if (line.contains("group=\"3\"")) {
        line.replace("status=\"valid\"", "status=\"invalid\"");
        ++group3;
      }
    }
    // Without a rule in group 3 the later refusal would prove nothing about the wizard's level.
    QVERIFY(group3 > 0);
    QFile config(base.filePath("config.xml"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(lines.join('\n').toUtf8());
    config.close();

    QStringList titles;
    WizardDriver driver([&titles](CWizardFrame& frame) {
      // The title is taken on the first page and again on the last, to show that the run went from
      // end to end.
      titles << frame.windowTitle();
      Click(frame, QWizard::NextButton);
      auto* site_page = static_cast<CWizardSitePage*>(frame.Page(kPageSite));
      site_page->DomainEdit()->setText("shop.example");
      Click(frame, QWizard::NextButton);
      LevelPage(frame)->LevelButton(SecurityLevel::High)->click();
      Click(frame, QWizard::NextButton);
      titles << frame.windowTitle();
      Click(frame, QWizard::FinishButton);
    });
    CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
    QCOMPARE(app.Startup({"bastivo", "--base-dir", base.path()}), 0);
    QCOMPARE(driver.runs, 1);
    QCOMPARE(titles, (QStringList{Utf8("Bastivo 向导 - 欢迎！"), Utf8("Bastivo 向导 - 成功结束！")}));
    {
      OnDisk disk(base.path());
      QCOMPARE(disk.config.start_count, 1u);
      QCOMPARE(disk.config.site_url, std::string("shop.example"));
      QCOMPARE(int(disk.config.site_port), int(origin.port()));
      QCOMPARE(disk.config.site_ip, 0x7F000001u);
      int in_force = 0;
      for (const auto& [group, status] : disk.BasicRules()) {
        // High puts groups 1 to 7 in force and leaves the rest out: a rule of group 3 must have
        // status 1, one of group 8 status 0.
        QCOMPARE(status, group >= 1 && group <= 7 ? 1 : 0);
        in_force += status;
      }
      // A sum above the number of group 3 rules shows that rules of other groups are in force too.
      QVERIFY(in_force > group3);
    }
    // The spy must exist before the start is requested, or the signal could be missed.
    QSignalSpy started(app.Runner(), &CEngineRunner::StartFinished);
    app.Runner()->StartEngine();
    // Keeps the event loop running while it waits, up to ten seconds, so that the result can be
    // delivered.
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    QCOMPARE(started.first().first().toBool(), true);

    RawClient attack;
    QCOMPARE(attack.try_connect(listen_port, Millis(3000)), 0);
    // %25 decodes to a percent sign, so the query reads %n%n%n%n, a run of format specifiers.
    QVERIFY(attack.send_all("GET /?q=%25n%25n%25n%25n HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n"));
    const HttpResponse refused = attack.read_response(Millis(5000));
    QCOMPARE(refused.status, 403);
    RawClient plain;
    QCOMPARE(plain.try_connect(listen_port, Millis(3000)), 0);
    // The same request with a harmless value must reach the origin, which shows that the 403 came
    // from the query and not from the site setup.
    QVERIFY(plain.send_all("GET /?q=plain HTTP/1.1\r\nHost: shop.example\r\nConnection: close\r\n\r\n"));
    QCOMPARE(plain.read_response(Millis(5000)).status, 200);

    // The shutdown finishes later, through the event loop, so wait for it before the origin and
    // the base directory go out of scope.
    app.Shutdown(false);
    QTRY_VERIFY_WITH_TIMEOUT(app.ShutdownDone(), 10000);
  }

  // An empty base directory is a first start, not a file that failed to
  // load: it gets the shipped defaults, the wizard's choices are saved with
  // them, and the engine then serves the site (it used to refuse every
  // request, with nothing saved and no page able to add a method).
  void FirstStartOnAnEmptyBaseDirectorySavesAUsableConfiguration() {
    QTemporaryDir base;
    Origin origin;
    const uint16_t listen_port = free_port();
    BoxRecorder boxes;
    // With no file to edit beforehand, the origin's address and both ports are typed into the site
    // page.
    WizardDriver driver([&](CWizardFrame& frame) {
      Click(frame, QWizard::NextButton);
      auto* site_page = static_cast<CWizardSitePage*>(frame.Page(kPageSite));
      site_page->DomainEdit()->setText("shop.example");
      site_page->AddressEdit()->setText("127.0.0.1");
      site_page->SitePortEdit()->setText(QString::number(origin.port()));
      site_page->PublicPortEdit()->setText(QString::number(listen_port));
      Click(frame, QWizard::NextButton);
      // Leaves the level page without a click, so the preselected level applies and the next page
      // is already the last.
      Click(frame, QWizard::NextButton);
      Click(frame, QWizard::FinishButton);
    });
    CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
    QCOMPARE(app.Startup({"bastivo", "--base-dir", base.path()}), 0);
    QCOMPARE(driver.runs, 1);
    // No recorded text means that the start-up raised no message box about the absent file.
    QCOMPARE(boxes.texts(), QStringList());
    QVERIFY(QFileInfo::exists(base.filePath("config.xml")));
    {
      OnDisk disk(base.path());
      QCOMPARE(disk.config.start_count, 1u);
      QCOMPARE(disk.config.site_url, std::string("shop.example"));
      QCOMPARE(int(disk.config.site_port), int(origin.port()));
      QCOMPARE(int(disk.config.listen_port), int(listen_port));
      QStringList allowed;
      for (const RuleEntry& rule : list_entries<RuleEntry>(disk.config.method_rules))
        if (rule.status == 1) allowed << QString::fromStdString(rule.name);
      // The comparison includes the order of the methods in the file, not only which ones are
      // allowed.
      QCOMPARE(allowed, (QStringList{"GET", "POST", "HEAD"}));
      int in_force = 0;
      for (const auto& [group, status] : disk.BasicRules()) in_force += status;
      QVERIFY(in_force > 0);  // the Normal level over the shipped rules
    }
    QSignalSpy started(app.Runner(), &CEngineRunner::StartFinished);
    app.Runner()->StartEngine();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    QCOMPARE(started.first().first().toBool(), true);
    // Each request closes its connection, so each gets a new client. Together they cover a plain
    // page, a query string and a POST.
    for (const char* request : {"GET / HTTP/1.1", "GET /shop?item=12 HTTP/1.1", "POST /cart HTTP/1.1"}) {
      RawClient client;
      QCOMPARE(client.try_connect(listen_port, Millis(3000)), 0);
      QVERIFY(client.send_all(std::string(request) + "\r\nHost: shop.example\r\nConnection: close\r\n\r\n"));
      QVERIFY2(client.read_response(Millis(5000)).status == 200, request);
    }
    app.Shutdown(false);
    QTRY_VERIFY_WITH_TIMEOUT(app.ShutdownDone(), 10000);
  }

  // Loads the shared record directly instead of through LoadedSite, so it frees that record itself
  // before loading and after the run.
  void Screenshots() {
    // The pages as a user sees them, on the shipped rule set; written to
    // BASTIVO_SCREENSHOT_DIR when it is set (docs/screenshots).
    QTemporaryDir base;
    QVERIFY(QFile::copy(BASTIVO_SOURCE_DIR "/data/config.xml", base.filePath("config.xml")));
    QVERIFY(QDir::setCurrent(base.path()));
    config_free(&site_config());
    config_init(&site_config(), base.path().toUtf8().constData());
    config_load("config.xml", site_config());
    // The working directory is now the temporary base, so a relative setting is resolved against
    // the start directory: docs/shots from /src gives /src/docs/shots. An absolute path is kept as
    // it is.
    const QString out_dir =
        QDir(StartDirectory()).absoluteFilePath(qEnvironmentVariable("BASTIVO_SCREENSHOT_DIR", QDir::tempPath()));
    QList<QImage> shots;
    WizardDriver driver([&shots](CWizardFrame& frame) {
      shots << frame.grab().toImage();
      Click(frame, QWizard::NextButton);
      auto* site = static_cast<CWizardSitePage*>(frame.Page(kPageSite));
      site->DomainEdit()->setText("shop.example");
      site->AddressEdit()->setText("192.168.1.10");
      shots << frame.grab().toImage();
      Click(frame, QWizard::NextButton);
      shots << frame.grab().toImage();
      LevelPage(frame)->LevelButton(SecurityLevel::Custom)->click();
      // Four steps from the level page pass the other custom pages and stop on the rules page.
      for (int step = 0; step < 4; ++step) Click(frame, QWizard::NextButton);
      static_cast<CWizardRulesPage*>(frame.Page(kPageRules))->Tabs()->setCurrentIndex(2);
      shots << frame.grab().toImage();
      Click(frame, QWizard::NextButton);
      shots << frame.grab().toImage();
    });
    RunWizard(nullptr);
    config_free(&site_config());
    // A mismatch leaves the test here, before the loop indexes five pictures.
    QCOMPARE(shots.size(), 5);
    // The names follow the order of the grabs: step2 is the level page and step6 the rules page.
    const char* names[] = {"wizard-welcome.png", "wizard-step1.png", "wizard-step2.png", "wizard-step6.png",
                           "wizard-finish.png"};
    for (int i = 0; i < 5; ++i) {
      QVERIFY(!shots[i].isNull());
      QVERIFY(shots[i].save(QDir(out_dir).filePath(names[i])));
    }
  }
};

// Creates a static object that registers the test before main() runs, so the shared main() needs
// no mention of this class.
BASTIVO_CONSOLE_TEST(WizardConsoleTest)

#include "wizard_console_test.moc"
