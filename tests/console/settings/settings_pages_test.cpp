// The basic, advanced and log options pages against a real configuration:
// every Apply check with its message, what is stored when a later check
// fails, the change flag behind the Apply button, the operation log entries,
// the log rotation and detection-only operation surviving a save and
// restart, and the status bar and tray telling a firewall that only detects
// from one that refuses.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <tuple>

#include "base/ipv4.h"
#include "console/base/commands.h"
#include "console/engine_runner.h"
#include "console/settings/advanced_setting_page.h"
#include "console/settings/basic_setting_page.h"
#include "console/settings/log_options_page.h"
#include "console/tray.h"
#include "control/config_access.h"
#include "control/config_file.h"
#include "control/engine_status.h"
#include "tests/console/settings/engine_base_dir.h"
#include "tests/console/settings/page_shots.h"
#include "tests/console/support/console_test.h"
#include "tests/support/net.h"

using namespace bastivo;

namespace {

// Finds a widget at any depth below page by its object name and type. qFatal ends the whole test
// program when there is none, so callers use the result without a null check, and a renamed widget
// shows up by its name.
template <class T>
T* Child(QWidget* page, const char* name) {
  T* child = page->findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

QLineEdit* Edit(QWidget* page, const char* name) { return Child<QLineEdit>(page, name); }

// Replaces a field's text the way a user does: select all, then type (or
// paste, for what a key click cannot carry).
void Type(QLineEdit* edit, const QString& text) {
  // With the old text selected, the first key or the insert replaces it, and Delete alone leaves
  // the field empty.
  edit->selectAll();
  bool ascii = true;
  // A single character from 0x80 up sends the whole text through insert, which still passes it by
  // the field's validator.
  for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
  if (text.isEmpty()) {
    QTest::keyClick(edit, Qt::Key_Delete);
  } else if (ascii) {
    QTest::keyClicks(edit, text);
  } else {
    edit->insert(text);
  }
}

// click does nothing on a disabled button, so a test that expects Apply to act also depends on the
// page having enabled it.
void ClickApply(QWidget* page) { Child<QPushButton>(page, "apply_button")->click(); }

bool ApplyEnabled(QWidget* page) { return Child<QPushButton>(page, "apply_button")->isEnabled(); }

// Plain copies of the basic settings, so that a test can compare them after with_config has
// returned.
struct Stored {
  std::string name, url;
  uint32_t ip;
  uint16_t site_port, listen_port;
};

Stored StoredBasic() {
  return with_config([](SiteConfig& c) { return Stored{c.site_name, c.site_url, c.site_ip, c.site_port, c.listen_port}; });
}

const QString kCaption = QString::fromLatin1(kApplicationName);

}  // namespace

// Every test function, and every row of one with data, gets its own base directory and a newly
// initialised engine. Most tests type into a page, click Apply and compare what it left behind:
// the record read through with_config, the modified flag and the entries in operation.log. A
// BoxRecorder has to exist before the click whose message it is to catch. Pages read the record
// when they are built, so a test prepares the record first, and pages are gone before the engine
// is restarted.
class SettingsPagesTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    base_ = std::make_unique<test::EngineBaseDir>();
    // Cleared after the engine is initialised, so that a 1 found later comes from the test itself.
    set_modified(0);
  }
  // Runs after a failed test as well. The destructor quits the engine and goes back to the
  // previous working directory before the temporary directory is removed.
  void cleanup() { base_.reset(); }

  void BasicPageShowsTheConfigurationAndLoadingCountsAsAChange() {
    CBasicSettingPage page;
    QCOMPARE(Edit(&page, "site_name_edit")->text(), QString("Shop"));
    QCOMPARE(Edit(&page, "site_url_edit")->text(), QString("shop.example"));
    QCOMPARE(Edit(&page, "site_ip_edit")->text(), QString("127.0.0.1"));
    QCOMPARE(Edit(&page, "site_port_edit")->text(), QString("8080"));
    QCOMPARE(Edit(&page, "listen_port_edit")->text(), QString("8000"));
    QCOMPARE(Child<QGroupBox>(&page, "basic_group")->title(), QString::fromUtf8("基本信息设置"));
    QCOMPARE(Child<QPushButton>(&page, "apply_button")->text(), QString::fromUtf8("应用(&A)"));
    QStringList labels;
    for (QLabel* label : page.findChildren<QLabel*>()) labels << label->text();
    for (const char* wanted : {"站点名称:", "服务器域名:", "Web服务器IP地址:", "Web服务器侦听端口:", "对外侦听端口:"}) {
      QVERIFY2(labels.contains(QString::fromUtf8(wanted)), wanted);
    }
    // Two different questions: filling the fields has already enabled Apply, while
    // HasUnappliedEdits compares the fields with what is in force and finds no difference.
    QVERIFY(ApplyEnabled(&page));
    QVERIFY(!page.HasUnappliedEdits());

    // Pressed without a change, Apply has nothing to put in force: no
    // entry, nothing to save.
    test::BoxRecorder boxes;
    ClickApply(&page);
    QVERIFY(boxes.calls().isEmpty());
    QVERIFY(!ApplyEnabled(&page));
    QCOMPARE(is_modified(), 0);
    QCOMPARE(base_->OperationEntries("BasicSetting"), 0);

    // A port written with a leading zero is the port in force.
    Type(Edit(&page, "listen_port_edit"), "08000");
    // Apply follows the text, which has changed; HasUnappliedEdits follows the value, and 08000 is
    // still port 8000.
    QVERIFY(ApplyEnabled(&page));
    QVERIFY(!page.HasUnappliedEdits());

    // Typing a change: Apply stores it, logs it and marks it for Save.
    QTest::keyClicks(Edit(&page, "site_name_edit"), "s");
    QVERIFY(page.HasUnappliedEdits());
    QVERIFY(ApplyEnabled(&page));
    ClickApply(&page);
    QVERIFY(!ApplyEnabled(&page));
    QVERIFY(!page.HasUnappliedEdits());
    QCOMPARE(is_modified(), 1);
    QCOMPARE(base_->OperationEntries("BasicSetting"), 1);
    // The keys go in behind the loaded name, so Shop becomes Shops, and the entry carries the new
    // name.
    QVERIFY(base_->Read("logfiles/operation.log").contains("[ BasicSetting ] [ Shops ]"));
    // Reloading is a change again, even with the same values.
    page.Refresh();
    QVERIFY(ApplyEnabled(&page));
  }

  void BasicPageNamesAreCountedInCharacters() {
    struct Case {
      const char* what;
      QString name, url;
      QString message;  // empty: accepted
    };
    // U+4E2D takes three bytes in UTF-8, so a limit of 64 counted in bytes would refuse this name.
    const QString cjk64 = QString(64, QChar(0x4E2D));
    const Case cases[] = {
        {"65 characters", QString(65, 'n'), "shop.example", QString::fromUtf8("站点名称长度不合法!")},
        {"empty name", "", "shop.example", QString::fromUtf8("站点名称长度不合法!")},
        {"64 Chinese characters, 192 bytes", cjk64, "shop.example", QString()},
        {"valid name, empty domain", "Other", "", QString::fromUtf8("域名长度不合法!")},
        {"65-character domain", "Other", QString(65, 'd'), QString::fromUtf8("域名长度不合法!")},
    };
    for (const Case& c : cases) {
      // Reset first: with the assignment alone the new directory would be set up and the engine
      // initialised before the old destructor quits the engine and restores the previous working
      // directory. These cases share one run of init, so each has to make its own start.
      base_.reset();
      base_ = std::make_unique<test::EngineBaseDir>();
      set_modified(0);
      CBasicSettingPage page;
      Type(Edit(&page, "site_name_edit"), c.name);
      Type(Edit(&page, "site_url_edit"), c.url);
      test::BoxRecorder boxes;
      ClickApply(&page);
      const Stored stored = StoredBasic();
      if (c.message.isEmpty()) {
        QVERIFY2(boxes.calls().isEmpty(), c.what);
        QCOMPARE(QString::fromStdString(stored.name), c.name);
        QCOMPARE(is_modified(), 1);
        continue;
      }
      QCOMPARE(boxes.texts(), QStringList{c.message});
      QCOMPARE(boxes.calls().at(0).icon, BoxIcon::Error);
      QCOMPARE(boxes.calls().at(0).caption, kCaption);
      // A name that passed is stored even though the domain failed.
      const bool name_passed = c.message != QString::fromUtf8("站点名称长度不合法!");
      // In the two domain cases the record now holds Other, yet the flag and the operation log
      // below are untouched: those two follow only when the whole page has been accepted.
      QCOMPARE(QString::fromStdString(stored.name), name_passed ? c.name : QString("Shop"));
      QCOMPARE(stored.url, std::string("shop.example"));
      QCOMPARE(is_modified(), 0);
      QCOMPARE(base_->OperationEntries("BasicSetting"), 0);
      // What was typed stays, ready for another try.
      QCOMPARE(Edit(&page, "site_name_edit")->text(), c.name);
      QVERIFY(ApplyEnabled(&page));
    }
  }

  void BasicPageAddressText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("192.168.1.10") << "192.168.1.10" << true;
    QTest::newRow("0.0.0.0") << "0.0.0.0" << true;
    QTest::newRow("three numbers") << "192.168.1" << false;
    QTest::newRow("number above 255") << "192.168.1.256" << false;
    QTest::newRow("empty number") << "192..1.10" << false;
    QTest::newRow("letter at the end") << "192.168.1.1a" << false;
    QTest::newRow("letter in front") << "a192.168.1.1" << false;
    QTest::newRow("five numbers") << "1.2.3.4.5" << false;
    QTest::newRow("empty") << "" << false;
  }
  void BasicPageAddressText() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    CBasicSettingPage page;
    // Name, address and port change together to show the order in which Apply works: the name is
    // stored before the address is checked, the port after it. A refused address therefore leaves
    // the name Renamed beside the port 8080.
    Type(Edit(&page, "site_name_edit"), "Renamed");
    Type(Edit(&page, "site_ip_edit"), text);
    Type(Edit(&page, "site_port_edit"), "9090");
    test::BoxRecorder boxes;
    ClickApply(&page);
    const Stored stored = StoredBasic();
    QCOMPARE(stored.name, std::string("Renamed"));
    if (accepted) {
      QVERIFY(boxes.calls().isEmpty());
      uint32_t expected = 0;
      QVERIFY(parse_ipv4_dotted_quad(text.toStdString(), expected));
      QCOMPARE(stored.ip, expected);
      QCOMPARE(stored.site_port, uint16_t(9090));
    } else {
      QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8("Web服务器IP地址不合法!")});
      QCOMPARE(stored.ip, 0x7F000001u);
      QCOMPARE(stored.site_port, uint16_t(8080));  // later steps never ran
    }
    // Checks one address against a number written out here and not against the parser used above:
    // 192, 168, 1 and 10 are C0, A8, 01 and 0A in hexadecimal.
    if (text == "192.168.1.10") QCOMPARE(stored.ip, 0xC0A8010Au);
  }

  void BasicPagePorts_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("stored");  // -1: refused
    // Both port fields go through the same six texts, with the field's name in front of the row's
    // name to tell them apart. The ends 1 and 65535 are accepted, and their neighbours 0 and 65536
    // are refused.
    for (const char* field : {"site_port_edit", "listen_port_edit"}) {
      const QByteArray f(field);
      QTest::newRow(f + " 0") << field << "0" << -1;
      QTest::newRow(f + " 1") << field << "1" << 1;
      QTest::newRow(f + " 65535") << field << "65535" << 65535;
      QTest::newRow(f + " 65536") << field << "65536" << -1;
      QTest::newRow(f + " empty") << field << "" << -1;
      QTest::newRow(f + " twenty digits") << field << "99999999999999999999" << -1;
    }
  }
  void BasicPagePorts() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, stored);
    // Picks everything that differs between the two fields: the stored port to look at, the
    // message, and the value from the base configuration, 8080 or 8000, that a refusal leaves in
    // place.
    const bool site = field == "site_port_edit";
    CBasicSettingPage page;
    Type(Edit(&page, field.toLatin1().constData()), text);
    test::BoxRecorder boxes;
    ClickApply(&page);
    const Stored now = StoredBasic();
    const uint16_t port = site ? now.site_port : now.listen_port;
    if (stored >= 0) {
      QVERIFY(boxes.calls().isEmpty());
      QCOMPARE(int(port), stored);
      QCOMPARE(base_->OperationEntries("BasicSetting"), 1);
      return;
    }
    QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8(site ? "Web服务器侦听范围不合法, 请输入1 ~ 65535之间的整数!"
                                                               : "对外侦听范围不合法, 请输入1 ~ 65535之间的整数!")});
    QCOMPARE(int(port), site ? 8080 : 8000);
    QCOMPARE(base_->OperationEntries("BasicSetting"), 0);
    QCOMPARE(is_modified(), 0);
  }

  // A backend the configuration names by host name or IPv6 address is shown
  // as written and kept while its field is not edited; what is typed there
  // is an IPv4 address.
  void BasicPageKeepsABackendGivenByNameOrIPv6_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("host name") << "backend.internal";
    QTest::newRow("IPv6") << "::1";
    QTest::newRow("IPv6 in brackets") << "[2001:db8::20]";
  }
  void BasicPageKeepsABackendGivenByNameOrIPv6() {
    QFETCH(QString, host);
    // Written into the record before the page is built, since the page loads its fields then. A
    // backend given by name has its text in site_host and 0 in site_ip.
    with_config([&](SiteConfig& c) {
      c.site_host = host.toStdString();
      c.site_ip = 0;
    });
    CBasicSettingPage page;
    QCOMPARE(Edit(&page, "site_ip_edit")->text(), host);
    QVERIFY(!page.HasUnappliedEdits());
    Type(Edit(&page, "site_name_edit"), "Renamed");
    test::BoxRecorder boxes;
    ClickApply(&page);
    QVERIFY(boxes.calls().isEmpty());
    // Apply went through with backend.internal or an IPv6 address still in the field: a text equal
    // to the one in force is not checked as an IPv4 address.
    QCOMPARE(with_config([](SiteConfig& c) { return c.site_host; }), host.toStdString());
    QCOMPARE(StoredBasic().name, std::string("Renamed"));

    // Anything else typed there must be an IPv4 address.
    Type(Edit(&page, "site_ip_edit"), host + "x");
    ClickApply(&page);
    QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8("Web服务器IP地址不合法!")});
    QCOMPARE(with_config([](SiteConfig& c) { return c.site_host; }), host.toStdString());

    Type(Edit(&page, "site_ip_edit"), "10.0.0.7");
    ClickApply(&page);
    QCOMPARE(boxes.calls().size(), 1);
    // An accepted IPv4 address empties site_host, so the name does not remain beside the new
    // site_ip, and the field shows the address after the next Refresh.
    QCOMPARE(with_config([](SiteConfig& c) { return c.site_host; }), std::string());
    QCOMPARE(StoredBasic().ip, 0x0A000007u);
    page.Refresh();
    QCOMPARE(Edit(&page, "site_ip_edit")->text(), QString("10.0.0.7"));
  }

  // The firewall's own address at a port it listens on would have it forward
  // every request to itself: refused before the address is stored.
  void BasicPageRefusesTheFirewallItselfAsBackend_data() {
    QTest::addColumn<bool>("ssl");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("refused");
    // The base configuration listens on 8000, so the backend's loopback address becomes a loop as
    // soon as its port is 8000 too.
    QTest::newRow("loopback at the public port") << false << "127.0.0.1" << "8000" << true;
    QTest::newRow("another loopback address") << false << "127.0.0.9" << "8000" << true;
    QTest::newRow("the usual backend") << false << "127.0.0.1" << "8080" << false;
    // ssl_enable changes the port that counts as the firewall's own: 443 is refused here, although
    // listen_port in the record is still 8000.
    QTest::newRow("with TLS, at 443") << true << "127.0.0.1" << "443" << true;
    // With TLS on, a stored configuration serves HTTPS alone.
    QTest::newRow("with TLS, at the plain port") << true << "127.0.0.1" << "8000" << false;
    QTest::newRow("kept IPv6 loopback") << false << "::1" << "8000" << false;
  }
  void BasicPageRefusesTheFirewallItselfAsBackend() {
    QFETCH(bool, ssl);
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(bool, refused);
    with_config([&](SiteConfig& c) {
      c.ssl_enable = ssl ? 1 : 0;
      // An IPv6 backend is kept as the configuration gives it.
      if (address.contains(':')) {
        c.site_host = address.toStdString();
        c.site_ip = 0;
      }
    });
    CBasicSettingPage page;
    // In the IPv6 row the address field stays untouched, because what is typed there has to be an
    // IPv4 address.
    if (!address.contains(':')) Type(Edit(&page, "site_ip_edit"), address);
    Type(Edit(&page, "site_port_edit"), port);
    test::BoxRecorder boxes;
    ClickApply(&page);
    const Stored stored = StoredBasic();
    if (!refused) {
      QVERIFY(boxes.calls().isEmpty());
      QCOMPARE(QString::number(stored.site_port), port);
      return;
    }
    QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8("Web服务器不能是防火墙自己的地址和端口 (%1:%2): "
                                                          "防火墙会把每个请求转发给它自己!")
                                            .arg(address, port)});
    QCOMPARE(boxes.calls().at(0).icon, BoxIcon::Error);
    // Neither half of the refused pair is stored: address and port are still those of the base
    // configuration.
    QCOMPARE(stored.ip, 0x7F000001u);
    QCOMPARE(stored.site_port, uint16_t(8080));
    QCOMPARE(base_->OperationEntries("BasicSetting"), 0);
  }

  // The body limit and the choice for bodies past it: shown from the
  // configuration, taken by Apply when the limit lies between 1 and a
  // quarter of the body budget (which only config.xml sets), refused with
  // the range otherwise.
  void BasicPageBodySettings_data() {
    QTest::addColumn<QString>("limit");
    QTest::addColumn<int>("choice");
    QTest::addColumn<qulonglong>("budget");
    QTest::addColumn<int>("stored");  // -1: refused
    QTest::newRow("default limit, pass") << "131072" << 1 << qulonglong(kDefaultBodyBudget) << 131072;
    QTest::newRow("one byte") << "1" << 0 << qulonglong(kDefaultBodyBudget) << 1;
    // The quarter itself is still allowed: 16777216 passes, and 16777217 in the next row does not.
    QTest::newRow("a quarter of the budget") << "16777216" << 0 << qulonglong(kDefaultBodyBudget) << 16777216;
    QTest::newRow("past a quarter") << "16777217" << 0 << qulonglong(kDefaultBodyBudget) << -1;
    // A quarter of this budget, 2 to the 40th, is 2 to the 38th and far above the typed limit, so
    // the refusal comes from an upper end that does not depend on the budget.
    QTest::newRow("past the largest") << "1073741825" << 0 << (qulonglong(1) << 40) << -1;
    QTest::newRow("zero") << "0" << 0 << qulonglong(kDefaultBodyBudget) << -1;
    QTest::newRow("empty") << "" << 0 << qulonglong(kDefaultBodyBudget) << -1;
  }
  void BasicPageBodySettings() {
    QFETCH(QString, limit);
    QFETCH(int, choice);
    QFETCH(qulonglong, budget);
    QFETCH(int, stored);
    with_config([&](SiteConfig& c) { c.body_budget = budget; });
    CBasicSettingPage page;
    QCOMPARE(Edit(&page, "body_limit_edit")->text(), QString("131072"));
    auto* over = Child<QComboBox>(&page, "body_over_limit_choice");
    QCOMPARE(over->currentIndex(), 0);
    QCOMPARE(over->itemText(0), QString::fromUtf8("拒绝 (413)"));
    QCOMPARE(over->itemText(1), QString::fromUtf8("放行, 超出部分不检查"));
    QCOMPARE(Child<QGroupBox>(&page, "body_group")->title(), QString::fromUtf8("请求体检查"));
    Type(Edit(&page, "body_limit_edit"), limit);
    over->setCurrentIndex(choice);
    QVERIFY(page.HasUnappliedEdits() || limit == "131072");
    test::BoxRecorder boxes;
    ClickApply(&page);
    // Both values are copied in one call, so that they belong to the same state of the record.
    const auto [limit_now, over_now] =
        with_config([](SiteConfig& c) { return std::pair(c.body_limit, c.body_over_limit); });
    if (stored >= 0) {
      QVERIFY(boxes.calls().isEmpty());
      QCOMPARE(qlonglong(limit_now), qlonglong(stored));
      QCOMPARE(int(over_now), choice);
      QCOMPARE(base_->OperationEntries("BasicSetting"), 1);
      QVERIFY(!page.HasUnappliedEdits());
      return;
    }
    // The message names the largest limit for the budget of this row, so the expected text is
    // computed and not written out.
    const uint32_t most = body_limit_max(budget);
    QCOMPARE(boxes.texts(),
             QStringList{QString::fromUtf8("请求体检查上限不合法, 请输入1 ~ %1之间的整数!").arg(most)});
    QCOMPARE(limit_now, kDefaultBodyLimit);
    QCOMPARE(base_->OperationEntries("BasicSetting"), 0);
  }

  void BasicPageShowsWhatChangedBehindItOnRefresh() {
    CBasicSettingPage page;
    // What a wizard run does: change the record, then the page is shown
    // again.
    with_config([](SiteConfig& c) {
      c.site_port = 81;
      c.listen_port = 8081;
    });
    // The fields hold their own copies of the settings, so a change in the record shows after the
    // page has been reloaded.
    page.Refresh();
    QCOMPARE(Edit(&page, "site_port_edit")->text(), QString("81"));
    QCOMPARE(Edit(&page, "listen_port_edit")->text(), QString("8081"));
  }

  void AdvancedPageIdleTime_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("stored");  // -1: refused
    // The range is 5 to 3600 seconds with both ends included; 4 and 3601 are the nearest values
    // outside it.
    QTest::newRow("4") << "4" << -1;
    QTest::newRow("5") << "5" << 5;
    QTest::newRow("3600") << "3600" << 3600;
    QTest::newRow("3601") << "3601" << -1;
    QTest::newRow("empty") << "" << -1;
  }
  void AdvancedPageIdleTime() {
    QFETCH(QString, text);
    QFETCH(int, stored);
    CAdvancedSettingPage page;
    QCOMPARE(Edit(&page, "idle_time_edit")->text(), QString("30"));
    QVERIFY(Child<QCheckBox>(&page, "file_filter_check")->isChecked());
    QVERIFY(ApplyEnabled(&page));  // loading the field was a change
    Type(Edit(&page, "idle_time_edit"), text);
    // The box changes together with the time. When the time is refused, the filter must still be
    // 1: this page checks before it stores anything, whereas the basic page has stored the name by
    // the time its address is refused.
    Child<QCheckBox>(&page, "file_filter_check")->click();
    test::BoxRecorder boxes;
    ClickApply(&page);
    const uint16_t filter = with_config([](SiteConfig& c) { return c.file_filter_enable; });
    if (stored >= 0) {
      QVERIFY(boxes.calls().isEmpty());
      QCOMPARE(get_ttl(), stored);
      QCOMPARE(filter, uint16_t(0));
      QCOMPARE(is_modified(), 1);
      QCOMPARE(base_->OperationEntries("AdvancedSetting"), 1);
      QVERIFY(!ApplyEnabled(&page));
      return;
    }
    QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8("最大闲置时间不合法! 请输入5 ~ 3600之间的整数, 单位为秒!")});
    QCOMPARE(boxes.calls().at(0).icon, BoxIcon::Error);
    QCOMPARE(get_ttl(), 30);
    QCOMPARE(filter, uint16_t(1));  // nothing stored
    QCOMPARE(is_modified(), 0);
    QCOMPARE(base_->OperationEntries("AdvancedSetting"), 0);
    QVERIFY(ApplyEnabled(&page));
  }

  // The DoS group shows what is in force and puts what is typed in force
  // at once, under the configuration's lock, and Save keeps it.
  void AdvancedPageShowsAndAppliesTheDosSettings() {
    base_.reset();
    // The XML declaration has to be the very first text of the document, hence no line break after
    // the opening of the raw string.
    base_ = std::make_unique<test::EngineBaseDir>(R"(<?xml version="1.0"?>
<site name="Shop" url="shop.example" ip="127.0.0.1" port="8080" listen_port="8000" ttl="30">
 <dos-protect enable="1"><ip max="600" damp="30" timeout="60"/></dos-protect>
 <log><file type="system" name="operation.log" enable="1"/></log>
</site>
)");
    {
      // The page has a block of its own, so that it is destroyed before Restart quits the engine
      // below.
      CAdvancedSettingPage page;
      QVERIFY(Child<QGroupBox>(&page, "dos_group")->isEnabled());
      QCOMPARE(Child<QGroupBox>(&page, "dos_group")->title(), QString::fromUtf8("DoS攻击保护属性"));
      QVERIFY(Child<QCheckBox>(&page, "dos_check")->isChecked());
      QCOMPARE(Edit(&page, "dos_max_edit")->text(), QString("600"));
      QCOMPARE(Edit(&page, "dos_damp_edit")->text(), QString("30"));
      QCOMPARE(Edit(&page, "dos_timeout_edit")->text(), QString("60"));
      QVERIFY(!page.HasUnappliedEdits());

      Type(Edit(&page, "dos_max_edit"), "50");
      Type(Edit(&page, "dos_damp_edit"), "120");
      Type(Edit(&page, "dos_timeout_edit"), "300");
      QVERIFY(page.HasUnappliedEdits());
      ClickApply(&page);
      // The table's numbers are reached through the record's dos_table, so all four values are
      // copied inside the callback, and in one call.
      const auto in_force = with_config([](SiteConfig& c) {
        return std::tuple{c.dos_enable, c.dos_table->max, c.dos_table->damp, c.dos_table->timeout};
      });
      // The literals have the types of the fields, 50u for the unsigned max, because both tuples
      // must have the same type to be compared.
      QCOMPARE(in_force, (std::tuple{1, 50u, 120, 300}));
      QCOMPARE(base_->OperationEntries("AdvancedSetting"), 1);
      QCOMPARE(is_modified(), 1);

      // Switching the protection off keeps its numbers: the saved file has enable 0 and still the
      // 50, 120 and 300 typed above, and a page opened after the restart shows the 50.
      Child<QCheckBox>(&page, "dos_check")->click();
      ClickApply(&page);
      QCOMPARE(with_config([](SiteConfig& c) { return c.dos_enable; }), 0);
      QVERIFY(save_configuration() > 0);
    }
    const QByteArray saved = base_->Read("config.xml");
    QVERIFY2(saved.contains("<dos-protect enable=\"0\">"), saved.constData());
    QVERIFY2(saved.contains("<ip max=\"50\" damp=\"120\" timeout=\"300\"/>"), saved.constData());
    base_->Restart();
    CAdvancedSettingPage page;
    QVERIFY(!Child<QCheckBox>(&page, "dos_check")->isChecked());
    QCOMPARE(Edit(&page, "dos_max_edit")->text(), QString("50"));
  }

  // Each DoS setting is refused out of its range, with its own message,
  // and then nothing of the page is stored; switched off, a 0 is kept.
  void AdvancedPageDosSettingsAreChecked_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("damp");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QString>("message");  // empty: stored
    const QString max = QString::fromUtf8("单位时间最大访问次数不合法! 请输入1 ~ 4294967295之间的整数!");
    const QString damp = QString::fromUtf8("IP地址抑制时间不合法! 请输入1 ~ 2147483647之间的整数, 单位为秒!");
    const QString timeout = QString::fromUtf8("表项超时时间不合法! 请输入1 ~ 2147483647之间的整数, 单位为秒!");
    // 4294967295 is the largest unsigned 32-bit number and 2147483647 the largest signed one;
    // 4294967296 and 2147483648 below are one more than that.
    QTest::newRow("largest") << true << "4294967295" << "2147483647" << "2147483647" << "";
    QTest::newRow("max 0") << true << "0" << "30" << "60" << max;
    QTest::newRow("max too large") << true << "4294967296" << "30" << "60" << max;
    QTest::newRow("max empty") << true << "" << "30" << "60" << max;
    QTest::newRow("damp 0") << true << "600" << "0" << "60" << damp;
    QTest::newRow("damp too large") << true << "600" << "2147483648" << "60" << damp;
    QTest::newRow("timeout 0") << true << "600" << "30" << "0" << timeout;
    QTest::newRow("timeout empty") << true << "600" << "30" << "" << timeout;
    QTest::newRow("off with zeros") << false << "0" << "0" << "0" << "";
    // Switching off lifts the lower end of the ranges and not the upper one: the zeros of the row
    // above are stored, while a number too large is still refused.
    QTest::newRow("off, too large") << false << "600" << "30" << "99999999999" << timeout;
  }
  void AdvancedPageDosSettingsAreChecked() {
    QFETCH(bool, on);
    QFETCH(QString, max);
    QFETCH(QString, damp);
    QFETCH(QString, timeout);
    QFETCH(QString, message);
    CAdvancedSettingPage page;
    // A valid time in every row. If a DoS setting is refused, it must still be 30 afterwards,
    // which shows that the DoS checks come before the first store.
    Type(Edit(&page, "idle_time_edit"), "40");
    // A click toggles the box, so it is clicked only when it is not yet in the wanted state.
    if (Child<QCheckBox>(&page, "dos_check")->isChecked() != on) Child<QCheckBox>(&page, "dos_check")->click();
    Type(Edit(&page, "dos_max_edit"), max);
    Type(Edit(&page, "dos_damp_edit"), damp);
    Type(Edit(&page, "dos_timeout_edit"), timeout);
    test::BoxRecorder boxes;
    ClickApply(&page);
    if (message.isEmpty()) {
      QVERIFY(boxes.calls().isEmpty());
      QCOMPARE(get_ttl(), 40);
      QCOMPARE(with_config([](SiteConfig& c) { return c.dos_table->max; }), max.toUInt());
      QVERIFY(!page.HasUnappliedEdits());
      return;
    }
    QCOMPARE(boxes.texts(), QStringList{message});
    QCOMPARE(boxes.calls().at(0).icon, BoxIcon::Error);
    QCOMPARE(get_ttl(), 30);
    QCOMPARE(with_config([](SiteConfig& c) { return c.dos_enable; }), 0);
    QCOMPARE(base_->OperationEntries("AdvancedSetting"), 0);
    QVERIFY(page.HasUnappliedEdits());
  }

  void AdvancedPageDetectOnlyIsAppliedAndSaved() {
    const QString help = QString::fromUtf8(
        "违反规则的请求以DETECT:为前缀记录到攻击日志中, 然后照常转发给Web服务器; DoS攻击保护和身份认证仍然生效. "
        "此项设置在下次启动防火墙服务时生效.");
    // Ticked, applied and saved with the Save command; then, after a
    // restart, shown ticked, unticked and saved again.
    for (const bool on : {true, false}) {
      // A new window for each pass, so that the second one reads the box from the configuration
      // that Restart has loaded and not from widgets left over.
      CMainDialog window(nullptr, true);
      window.Initialize();
      window.ShowNode(kNodeAdvancedSetting);
      CPage* page = window.NodePage(kNodeAdvancedSetting);
      auto* box = Child<QCheckBox>(page, "detect_only_check");
      QCOMPARE(Child<QGroupBox>(page, "detect_group")->title(), QString::fromUtf8("检测模式属性"));
      QCOMPARE(box->text(), QString::fromUtf8("仅检测模式: 只记录攻击, 不拦截请求"));
      QCOMPARE(Child<QLabel>(page, "detect_only_help")->text(), help);
      // The first pass finds the box clear and the second finds it ticked, each time the opposite
      // of what the click below makes of it.
      QCOMPARE(box->isChecked(), !on);
      // Cleared once the pages are built, so that the 1 checked below is the work of Apply.
      set_modified(0);
      box->click();
      QVERIFY(ApplyEnabled(page));
      // Not stored before Apply.
      QCOMPARE(with_config([](SiteConfig& c) { return c.detect_only; }), uint8_t(on ? 0 : 1));
      ClickApply(page);
      QCOMPARE(with_config([](SiteConfig& c) { return c.detect_only; }), uint8_t(on ? 1 : 0));
      QCOMPARE(with_config([](SiteConfig& c) { return c.file_filter_enable; }), uint16_t(1));  // left as it was
      QCOMPARE(is_modified(), 1);
      QVERIFY(!ApplyEnabled(page));

      test::BoxRecorder boxes;
      window.RunCommand(kCmdSave);
      QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8("配置已经成功保存!")});
      const QByteArray saved = base_->Read("config.xml");
      QCOMPARE(saved.contains("<policy type=\"static\" detect_only=\"1\">"), on);
      // The attribute is left out altogether when the setting is off: after the second pass the
      // word is nowhere in the file.
      QCOMPARE(saved.contains("detect_only"), on);
      // The window lives until the end of the pass, so its pages have to be destroyed by hand
      // before the engine is restarted.
      window.DestroyPages();
      base_->Restart();
      QCOMPARE(with_config([](SiteConfig& c) { return c.detect_only; }), uint8_t(on ? 1 : 0));
    }
    // One entry from each pass: the operation log keeps what it has across the restarts.
    QCOMPARE(base_->OperationEntries("AdvancedSetting"), 2);
  }

  void StatusAndTraySayWhenTheRunningEngineOnlyDetects() {
    const QString plain_tip = QString::fromUtf8("Quillon - Web应用防火墙");
    const QString detect_text = QString::fromUtf8("仅检测模式: 攻击只记录, 不拦截");
    const QString stopped = QString::fromUtf8("Quillon防火墙服务已停止.");
    for (const bool detect_only : {false, true}) {
      with_config([&](SiteConfig& c) {
        // The engine really listens in this test, so it needs a port that nothing else on the
        // machine is using.
        c.listen_port = test::free_port();
        c.detect_only = detect_only ? 1 : 0;
      });
      // Declared before the window that keeps a pointer to it, and so destroyed after it.
      CEngineRunner runner;
      CMainDialog window(&runner, true);
      window.Initialize();
      CSystemTray tray;
      auto* mode = Child<QLabel>(&window, "engineModeText");
      auto* lamp = Child<QLabel>(&window, "runningLamp");
      QVERIFY(!mode->isVisible());
      QCOMPARE(lamp->toolTip(), stopped);
      QCOMPARE(tray.Icon()->toolTip(), plain_tip);

      // The spy has to be there before StartEngine in order to record the signal. Its first
      // argument tells whether the start succeeded, and the wait gives up after 15 seconds.
      QSignalSpy started(&runner, &CEngineRunner::StartFinished);
      runner.StartEngine();
      QVERIFY(started.wait(15000));
      QVERIFY(started.at(0).at(0).toBool());
      QCOMPARE(engine_status().detect_only, detect_only);
      QVERIFY(lamp->property("lit").toBool());
      QCOMPARE(mode->isVisible(), detect_only);
      QCOMPARE(mode->text(), detect_text);
      QCOMPARE(lamp->toolTip(), QString::fromUtf8(detect_only ? "Quillon防火墙服务正在以仅检测模式运行: "
                                                                "违反规则的请求只记录为攻击并照常转发, 不会被拦截."
                                                              : "Quillon防火墙服务正在运行."));
      QCOMPARE(Child<QLabel>(&window, "stoppedLamp")->toolTip(), lamp->toolTip());
      // The tip is compared once the icon has been added, when it has to show the running state;
      // after the stop UpdateToolTip is called for the same purpose. In detection only the tip
      // gets a second line.
      tray.AddIcon();
      QCOMPARE(tray.Icon()->toolTip(), detect_only ? plain_tip + QLatin1Char('\n') + detect_text : plain_tip);
      tray.RemoveIcon();

      if (detect_only) {
        test::ShowNodeAt1280x800(window, kNodeAdvancedSetting);
        QCOMPARE(test::CutTexts(window.statusBar()), QStringList());
        test::SaveShot(window.grab().toImage(), "detect_only_status");
        // Unticked while it runs: the run keeps detecting until the next
        // start, and the status goes on saying so.
        CPage* page = window.NodePage(kNodeAdvancedSetting);
        Child<QCheckBox>(page, "detect_only_check")->click();
        ClickApply(page);
        QCOMPARE(with_config([](SiteConfig& c) { return c.detect_only; }), uint8_t(0));
        // Brings the lamps up to date at once. They follow engine_status, which describes the run
        // that is going on, and not the record, where detect_only is 0 by now.
        window.SetEngineLamps();
        QVERIFY(mode->isVisible());
        QVERIFY(engine_status().detect_only);
      }

      QSignalSpy finished(&runner, &CEngineRunner::StopFinished);
      runner.StopEngine();
      QVERIFY(finished.wait(15000));
      // The text goes with the run that it described; the record plays no part here either.
      QVERIFY(!mode->isVisible());
      QCOMPARE(lamp->toolTip(), stopped);
      tray.UpdateToolTip();
      QCOMPARE(tray.Icon()->toolTip(), plain_tip);
    }
  }

  void LogOptionsSizeFieldClampsAndFollowsTheChoice() {
    CLogOptionsPage page;
    QLineEdit* size = Edit(&page, "size_edit");
    // Shipped configurations keep no rotation (hourly).
    QVERIFY(Child<QRadioButton>(&page, "rotation_radio_0")->isChecked());
    // The field has a size ready although the stored choice is hourly, and it stays disabled until
    // the size choice is taken.
    QCOMPARE(size->text(), QString("8"));
    QVERIFY(!size->isEnabled());
    QVERIFY(!ApplyEnabled(&page));  // the size field's load is no change

    Child<QRadioButton>(&page, "rotation_radio_5")->click();
    QVERIFY(size->isEnabled());
    QVERIFY(Child<QLabel>(&page, "size_unit")->isEnabled());
    QVERIFY(Child<QToolButton>(&page, "size_up")->isEnabled());
    QVERIFY(ApplyEnabled(&page));

    // The field corrects itself while it is being typed into: 4 is within 1 to 32 and stands, then
    // 40 becomes 32. In the same way 0 becomes 1.
    Type(size, "40");
    QCOMPARE(size->text(), QString("32"));
    Type(size, "0");
    QCOMPARE(size->text(), QString("1"));
    // The buttons stop at the ends and do not wrap round: down at 1 stays 1, and up at 32 stays
    // 32.
    Child<QToolButton>(&page, "size_down")->click();
    QCOMPARE(size->text(), QString("1"));
    Type(size, "32");
    Child<QToolButton>(&page, "size_up")->click();
    QCOMPARE(size->text(), QString("32"));

    // Choices 0 to 4 have no size, so each of them must disable the field together with its unit
    // and its buttons.
    for (int choice = 0; choice < 5; ++choice) {
      Child<QRadioButton>(&page, qPrintable(QString("rotation_radio_%1").arg(choice)))->click();
      QVERIFY(!size->isEnabled());
      QVERIFY(!Child<QLabel>(&page, "size_unit")->isEnabled());
      QVERIFY(!Child<QToolButton>(&page, "size_down")->isEnabled());
    }
  }

  void LogOptionsStoresTheChoice_data() {
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("megabytes");
    QTest::addColumn<uint>("stored");
    // log_rotation carries two kinds of value in one number: 0 to 4 are the choices without a
    // size, and a size is stored in bytes, so 8 MB is 8 * 1048576 = 8388608 and 32 MB is 33554432.
    QTest::newRow("每小时") << 0 << "" << 0u;
    QTest::newRow("每天") << 1 << "" << 1u;
    QTest::newRow("每周") << 2 << "" << 2u;
    QTest::newRow("每月") << 3 << "" << 3u;
    QTest::newRow("不限制文件大小") << 4 << "" << 4u;
    QTest::newRow("8 MB") << 5 << "8" << 8388608u;
    QTest::newRow("32 MB") << 5 << "32" << 33554432u;
  }
  void LogOptionsStoresTheChoice() {
    QFETCH(int, choice);
    QFETCH(QString, megabytes);
    QFETCH(uint, stored);
    with_config([](SiteConfig& c) { c.log_rotation = 4194304; });  // a choice none of the rows keeps by chance
    CLogOptionsPage page;
    Child<QRadioButton>(&page, qPrintable(QString("rotation_radio_%1").arg(choice)))->click();
    // In the two size rows the size choice is already checked, because the 4194304 set above is
    // itself a size of 4 MB; there it is the typed number that makes the change.
    if (!megabytes.isEmpty()) Type(Edit(&page, "size_edit"), megabytes);
    ClickApply(&page);
    QCOMPARE(with_config([](SiteConfig& c) { return c.log_rotation; }), stored);
    QCOMPARE(is_modified(), 1);
    QVERIFY(!ApplyEnabled(&page));
    QCOMPARE(base_->OperationEntries("LogOptions"), 1);
  }

  // A size the field cannot take (above 32 MB, or no whole number of
  // megabytes) is shown as near as it can be and kept to the byte until the
  // administrator edits the field; Apply for another setting and Save write
  // it back as it was.
  void LogOptionsKeepsAStoredSizeUnlessItIsEdited_data() {
    QTest::addColumn<uint>("stored");
    QTest::addColumn<QString>("shown");
    // 104857600 / 1048576 is 100, which is shown although typing stops at 32. 1500000 / 1048576 is
    // about 1.43 and is shown as 1.
    QTest::newRow("100 MB") << 104857600u << "100";
    QTest::newRow("1500000 bytes") << 1500000u << "1";
    QTest::newRow("8 MB") << 8388608u << "8";
  }
  void LogOptionsKeepsAStoredSizeUnlessItIsEdited() {
    QFETCH(uint, stored);
    QFETCH(QString, shown);
    with_config([&](SiteConfig& c) { c.log_rotation = stored; });
    {
      CLogOptionsPage page;
      QVERIFY(Child<QRadioButton>(&page, "rotation_radio_5")->isChecked());
      QCOMPARE(Edit(&page, "size_edit")->text(), shown);
      // Loading must neither clamp the 100 nor count as a change; otherwise the next Apply would
      // replace the stored size.
      QVERIFY(!ApplyEnabled(&page));
      // Another setting is changed, so that Apply has something to store while the size is left
      // alone.
      Child<QCheckBox>(&page, "access_log_check")->click();
      // Away to another choice and back is no edit of the size.
      Child<QRadioButton>(&page, "rotation_radio_1")->click();
      Child<QRadioButton>(&page, "rotation_radio_5")->click();
      ClickApply(&page);
      QCOMPARE(with_config([](SiteConfig& c) { return c.log_rotation; }), stored);
      QCOMPARE(with_config([](SiteConfig& c) { return c.access_log_enable; }), uint8_t(0));
      QVERIFY(save_configuration() > 0);
      // Compared with the closing quote, so that a longer number beginning with the same digits
      // does not match.
      QVERIFY(base_->Read("config.xml").contains(QByteArray("log_rotation=\"") + QByteArray::number(stored) + "\""));

      // Edited, the field's value counts, clamped as typed.
      Type(Edit(&page, "size_edit"), "16");
      ClickApply(&page);
      // 16 * 1048576 = 16777216: once the field has been edited, the odd number of bytes is gone
      // and the size is a whole number of megabytes.
      QCOMPARE(with_config([](SiteConfig& c) { return c.log_rotation; }), 16777216u);
      QVERIFY(save_configuration() > 0);
    }
    base_->Restart();
    CLogOptionsPage page;
    QCOMPARE(Edit(&page, "size_edit")->text(), QString("16"));
  }

  void LogOptionsSwitchesAndTheOperationLogEntry() {
    CLogOptionsPage page;
    // The paths shown are the log directories inside this test's base directory, each with its
    // closing slash.
    QCOMPARE(Edit(&page, "operation_path_edit")->text(), base_->Path("logfiles/"));
    QCOMPARE(Edit(&page, "access_path_edit")->text(), base_->Path("logfiles/access/"));
    QCOMPARE(Edit(&page, "attack_path_edit")->text(), base_->Path("logfiles/attack/"));
    QVERIFY(Edit(&page, "operation_path_edit")->isReadOnly());

    Child<QCheckBox>(&page, "access_log_check")->click();
    QVERIFY(ApplyEnabled(&page));
    ClickApply(&page);
    QCOMPARE(with_config([](SiteConfig& c) { return c.access_log_enable; }), uint8_t(0));
    // The operation log was still on during this Apply, so the entry was made; the count stays at
    // 1 when the next Apply switches that log off.
    QCOMPARE(base_->OperationEntries("LogOptions"), 1);

    // Switched off, the operation log takes no entry for the switch itself,
    // and its path is no longer shown.
    Child<QCheckBox>(&page, "operation_log_check")->click();
    ClickApply(&page);
    QCOMPARE(with_config([](SiteConfig& c) { return c.system_log_enable; }), uint8_t(0));
    QCOMPARE(base_->OperationEntries("LogOptions"), 1);
    QCOMPARE(is_modified(), 1);
    QCOMPARE(Edit(&page, "operation_path_edit")->text(), QString());

    // A second page loads from the record, so it shows what was stored and not what the widgets of
    // the first page still hold.
    CLogOptionsPage reopened;
    QVERIFY(!Child<QCheckBox>(&reopened, "operation_log_check")->isChecked());
    QVERIFY(!Child<QCheckBox>(&reopened, "access_log_check")->isChecked());
    QVERIFY(Child<QCheckBox>(&reopened, "attack_log_check")->isChecked());
    QCOMPARE(Edit(&reopened, "operation_path_edit")->text(), QString());
  }

  void LogOptionsRotationSurvivesSaveAndRestart() {
    {
      CLogOptionsPage page;
      Child<QRadioButton>(&page, "rotation_radio_2")->click();
      ClickApply(&page);
    }
    // Apply changes the record alone. Restart reads config.xml again, so a choice that was not
    // saved would be lost at this point.
    QVERIFY(save_configuration() > 0);
    base_->Restart();
    {
      CLogOptionsPage page;
      QVERIFY(Child<QRadioButton>(&page, "rotation_radio_2")->isChecked());
      QVERIFY(!Edit(&page, "size_edit")->isEnabled());
      Child<QRadioButton>(&page, "rotation_radio_5")->click();
      Type(Edit(&page, "size_edit"), "16");
      ClickApply(&page);
    }
    QVERIFY(save_configuration() > 0);
    QVERIFY(base_->Read("config.xml").contains("log_rotation=\"16777216\""));
    base_->Restart();
    CLogOptionsPage page;
    QVERIFY(Child<QRadioButton>(&page, "rotation_radio_5")->isChecked());
    QCOMPARE(Edit(&page, "size_edit")->text(), QString("16"));
    QVERIFY(Edit(&page, "size_edit")->isEnabled());
    // Loading the 16 enables the size field but counts as no edit, so Apply stays disabled.
    QVERIFY(!ApplyEnabled(&page));
  }

  // Leaving a page, or running Save, the wizard or Exit, with fields that
  // differ from what is in force asks whether to apply them: Cancel stays
  // (the tree too), Discard shows what is in force, Apply puts them in force
  // unless a field is refused.
  void LeavingAPageWithEditsNotAppliedAsks() {
    CMainDialog window(nullptr, true);
    window.Initialize();
    test::BoxRecorder boxes;
    // Nothing typed: no question anywhere.
    for (int node : {kNodeBasicSetting, kNodeAdvancedSetting, kNodeLogOptions, kNodeBasicSetting, kNodeSite}) {
      QVERIFY(window.ShowNode(node));
    }
    QVERIFY(boxes.calls().isEmpty());

    window.ShowNode(kNodeBasicSetting);
    CPage* basic = window.NodePage(kNodeBasicSetting);
    Type(Edit(basic, "site_name_edit"), "Other");
    // Each tree item carries its node number under Qt::UserRole. Making an item current goes the
    // way of a user's click: the tree has already moved its selection when the question comes, and
    // has to move it back after Cancel.
    auto select_in_tree = [&](int node) {
      for (QTreeWidgetItemIterator it(window.Tree()); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toInt() == node) window.Tree()->setCurrentItem(*it);
      }
    };
    auto selected_node = [&] { return window.Tree()->currentItem()->data(0, Qt::UserRole).toInt(); };
    const QString question = QString::fromUtf8("“基本设置”页面的修改尚未应用.\r\n是否立即应用这些修改?");

    // Cancel, from a click in the tree.
    select_in_tree(kNodeAdvancedSetting);
    // No answer has been set, and the question then ends as with Cancel: page, tree and typed text
    // stay as they were.
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls()[0].text, question);
    QCOMPARE(boxes.calls()[0].buttons, BoxButtons::ApplyDiscardCancel);
    QCOMPARE(window.CurrentNode(), int(kNodeBasicSetting));
    QCOMPARE(selected_node(), int(kNodeBasicSetting));
    QVERIFY(basic->isVisible());
    QCOMPARE(Edit(basic, "site_name_edit")->text(), QString("Other"));

    // Discard: the page shows what is in force again.
    boxes.Answer(BoxAnswer::Discard);
    QVERIFY(window.ShowNode(kNodeAdvancedSetting));
    // Discard reloads the fields and stores nothing, so both the field and the record read Shop.
    QCOMPARE(Edit(basic, "site_name_edit")->text(), QString("Shop"));
    QCOMPARE(StoredBasic().name, std::string("Shop"));

    // Apply with a refused field: its message, and the page stays.
    window.ShowNode(kNodeBasicSetting);
    Type(Edit(basic, "site_ip_edit"), "300.1.1.1");
    boxes.Answer(BoxAnswer::Apply);
    // Apply runs the page's own checks. 300 is above 255, so the address is refused, its message
    // follows the question as the last box, and ShowNode reports that the page was not left.
    QVERIFY(!window.ShowNode(kNodeLogOptions));
    QCOMPARE(boxes.texts().last(), QString::fromUtf8("Web服务器IP地址不合法!"));
    QCOMPARE(window.CurrentNode(), int(kNodeBasicSetting));

    // Apply: in force, logged, and on to the title strip's choice.
    Type(Edit(basic, "site_ip_edit"), "127.0.0.2");
    boxes.Answer(BoxAnswer::Apply);
    // A command leads away from the page as well and has to ask the same question as the tree and
    // ShowNode.
    window.RunCommand(kCmdInfoSystemLog);
    QCOMPARE(window.CurrentNode(), int(kNodeSystemLog));
    QCOMPARE(StoredBasic().ip, 0x7f000002u);
    // One entry in all: neither Discard nor the refused Apply has left any.
    QCOMPARE(base_->OperationEntries("BasicSetting"), 1);

    // Save saves what is typed only once it is in force.
    window.ShowNode(kNodeAdvancedSetting);
    Type(Edit(window.NodePage(kNodeAdvancedSetting), "idle_time_edit"), "40");
    boxes.Answer(BoxAnswer::Apply);
    // Clear drops the boxes recorded so far and not the answer set just before, which Save's
    // question still receives.
    boxes.Clear();
    window.RunCommand(kCmdSave);
    // The order matters: the question comes before the message that the configuration is saved, so
    // the file already has the 40 that was typed.
    QCOMPARE(boxes.texts(), (QStringList{QString::fromUtf8("“高级设置”页面的修改尚未应用.\r\n是否立即应用这些修改?"),
                                         QString::fromUtf8("配置已经成功保存!")}));
    QVERIFY(base_->Read("config.xml").contains("ttl=\"40\""));

    // Exit: Cancel on the question leaves the console running.
    Type(Edit(window.NodePage(kNodeAdvancedSetting), "idle_time_edit"), "50");
    QSignalSpy confirmed(&window, &CMainDialog::ExitConfirmed);
    // No new answer is set for this question, so it ends as Cancel: the exit is not confirmed, and
    // 40 stays in force while 50 is still in the field.
    boxes.Clear();
    window.RunCommand(kCmdExit);
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(confirmed.count(), 0);
    QCOMPARE(get_ttl(), 40);
    window.DestroyPages();
  }

  // A setting the running engine takes only when it starts (the public
  // port, detection only) says so on its page, and once applied while the
  // engine runs the status bar says a restart is pending, until one has
  // been made.
  void StatusBarSaysWhenARestartIsPending() {
    // Set before the engine starts, as this test runs it on a real port.
    with_config([](SiteConfig& c) { c.listen_port = test::free_port(); });
    CEngineRunner runner;
    CMainDialog window(&runner, true);
    window.Initialize();
    auto* note = Child<QLabel>(&window, "restartText");
    QCOMPARE(Child<QLabel>(window.NodePage(kNodeBasicSetting), "restart_note")->text(),
             QString::fromUtf8("对外侦听端口的修改在下次启动防火墙服务时生效; 其余设置立即生效."));
    QSignalSpy started(&runner, &CEngineRunner::StartFinished);
    runner.StartEngine();
    QVERIFY(started.wait(15000));
    QVERIFY(!window.RestartPending());

    // The backend's port is taken at once: nothing pending.
    window.ShowNode(kNodeBasicSetting);
    CPage* basic = window.NodePage(kNodeBasicSetting);
    Type(Edit(basic, "site_port_edit"), "8081");
    ClickApply(basic);
    QVERIFY(!window.RestartPending());
    // A second free port. The running engine stays on the port it was started with, so from this
    // Apply on a restart is pending.
    Type(Edit(basic, "listen_port_edit"), QString::number(test::free_port()));
    ClickApply(basic);
    QVERIFY(window.RestartPending());
    QCOMPARE(note->text(), QString::fromUtf8("需要重新启动防火墙服务才能生效: 对外侦听端口"));
    window.ShowNode(kNodeAdvancedSetting);
    Child<QCheckBox>(window.NodePage(kNodeAdvancedSetting), "detect_only_check")->click();
    ClickApply(window.NodePage(kNodeAdvancedSetting));
    // The note names every pending setting: the second one is added behind the first and does not
    // replace it.
    QCOMPARE(note->text(), QString::fromUtf8("需要重新启动防火墙服务才能生效: 对外侦听端口, 仅检测模式"));
    // With two settings pending the note is longer, and the status bar must still show it whole.
    test::ShowNodeAt1280x800(window, kNodeAdvancedSetting);
    QCOMPARE(test::CutTexts(window.statusBar()), QStringList());

    QSignalSpy stopped(&runner, &CEngineRunner::StopFinished);
    runner.StopEngine();
    QVERIFY(stopped.wait(15000));
    // Stopping is enough to clear the state, since with no engine running nothing is left that
    // holds the old settings.
    QVERIFY(!window.RestartPending());
    runner.StartEngine();
    // wait counts from its own call, so the signal of the first start, which the spy already
    // holds, does not satisfy it.
    QVERIFY(started.wait(15000));
    QVERIFY(!window.RestartPending());
    runner.StopEngine();
    QVERIFY(stopped.wait(15000));
  }

  // Tab runs from the tree through a page's fields in their order, Apply
  // last.
  void TabFollowsTheFields_data() {
    // order lists the object names of the widgets in the sequence in which Tab has to reach them,
    // beginning with the first one after the tree.
    QTest::addColumn<int>("node");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("basic") << int(kNodeBasicSetting)
                           << QStringList{"site_name_edit",  "site_url_edit",          "site_ip_edit",
                                          "site_port_edit",  "listen_port_edit",       "body_limit_edit",
                                          "body_over_limit_choice", "apply_button"};
    QTest::newRow("advanced") << int(kNodeAdvancedSetting)
                              << QStringList{"idle_time_edit", "file_filter_check", "detect_only_check",
                                             "dos_check",      "dos_max_edit",      "dos_damp_edit",
                                             "dos_timeout_edit", "apply_button"};
    QTest::newRow("log options") << int(kNodeLogOptions)
                                 << QStringList{"rotation_radio_0",    "size_edit",        "size_up",
                                                "size_down",           "operation_log_check", "operation_path_edit",
                                                "attack_log_check",    "attack_path_edit", "access_log_check",
                                                "access_path_edit"};
  }
  void TabFollowsTheFields() {
    QFETCH(int, node);
    QFETCH(QStringList, order);
    CMainDialog window(nullptr, true);
    window.Initialize();
    window.ShowNode(node);
    if (node == kNodeLogOptions) {
      // The size field takes part only with its choice, which also lights
      // Apply. Tab enters the periods at their first (the arrow keys move
      // among them).
      Child<QRadioButton>(window.NodePage(node), "rotation_radio_5")->click();
      // A disabled button gets no focus. Loading enables Apply on the other two pages, so their
      // rows contain it from the start; on this page it comes in after the click above.
      order << "apply_button";
    }
    // While no window of the application is active there is no focus widget, and the key clicks
    // below would have no target.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.Tree()->setFocus();
    QStringList visited;
    for (int i = 0; i < order.size(); ++i) {
      // Each Tab goes to the widget that has the focus at that moment, and the name is taken after
      // the move. There are as many steps as names expected, so an extra stop on the way pushes a
      // later name out of the list.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, order);
    window.DestroyPages();
  }

  // The question before an edit is lost and the menus with their
  // mnemonics, as they are on the screen (the real box, the real menu).
  void QuestionAndMenusAsShown() {
    CMainDialog window(nullptr, true);
    window.Initialize();
    test::ShowNodeAt1280x800(window, kNodeBasicSetting);
    Type(Edit(window.NodePage(kNodeBasicSetting), "listen_port_edit"), "8001");
    QStringList box_texts;
    // ShowNode below does not return while the real box is open. The timer fires in the box's own
    // event loop, where the box is the active modal widget, and closes it with Cancel; without it
    // the test would hang.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      QApplication::processEvents();
      for (QAbstractButton* button : box->buttons()) box_texts << button->text();
      QCOMPARE(test::CutTexts(box), QStringList());
      test::SaveShot(box->grab().toImage(), "apply_or_discard");
      box->button(QMessageBox::Cancel)->click();
    });
    // Cancel keeps the page, so ShowNode returns false. By then the timer's function has run and
    // filled box_texts.
    QVERIFY(!window.ShowNode(kNodeAdvancedSetting));
    QStringList expected{QString::fromUtf8("应用(&A)"), QString::fromUtf8("放弃修改(&D)"), QString::fromUtf8("取消")};
    // Both lists are sorted, so the order in which the box returns its buttons does not matter.
    expected.sort();
    box_texts.sort();
    QCOMPARE(box_texts, expected);
    // Drops the typed 8001. Otherwise the change to the next node would open the real box again,
    // this time with no timer to close it.
    window.NodePage(kNodeBasicSetting)->DiscardEdits();

    // The 站点 menu open under the menu bar, grabbed into the window.
    window.ShowNode(kNodeSite);
    QMenuBar* bar = window.menuBar();
    // Opens the menu as a window of its own, which a grab of the main window does not contain;
    // that is why it is painted into the picture below.
    bar->setActiveAction(bar->actions().first());
    QMenu* menu = bar->actions().first()->menu();
    QTRY_VERIFY(menu->isVisible());
    QApplication::processEvents();
    QImage shot = window.grab().toImage();
    {
      // The block ends the painter before the image is saved. The difference of the two global
      // corners is the menu's place in the window: with the window at 100, 50 and the menu at 104,
      // 80 it is drawn at 4, 30.
      QPainter painter(&shot);
      painter.drawPixmap(menu->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)), menu->grab());
    }
    test::SaveShot(shot, "menus");
    QTest::keyClick(menu, Qt::Key_Escape);
    window.DestroyPages();
  }

  void PagesShowEveryTextWholeInTheMainWindow() {
    with_config([](SiteConfig& c) {
      // Set before the window builds its pages, so that they load with a longer name, the size
      // choice taken and the DoS fields filled.
      set_text(c.site_name, "Bastivo demo site");
      c.log_rotation = 8388608;
      c.dos_enable = 1;
      c.dos_table->max = 600;
      c.dos_table->damp = 30;
      c.dos_table->timeout = 60;
    });
    CMainDialog window(nullptr, true);
    window.Initialize();
    const std::pair<int, const char*> nodes[] = {
        {kNodeBasicSetting, "basic_setting"}, {kNodeAdvancedSetting, "advanced_setting"}, {kNodeLogOptions, "log_options"}};
    for (const auto& [node, name] : nodes) {
      test::ShowNodeAt1280x800(window, node);
      CPage* page = window.NodePage(node);
      // CutTexts passes over hidden widgets, so for a page that is not visible it would return an
      // empty list and prove nothing.
      QVERIFY(page->isVisible());
      QCOMPARE(test::CutTexts(page), QStringList());
      const QImage image = window.grab().toImage();
      // A window whose contents need more room would have grown past the size asked for. The image
      // is measured in device pixels, so the check expects a scale factor of 1.
      QCOMPARE(image.size(), QSize(1280, 800));
      test::SaveShot(image, name);
    }
  }

 private:
  // Held by pointer so that a test can put another configuration in its place halfway through;
  // null between cleanup and the next init.
  std::unique_ptr<test::EngineBaseDir> base_;
};

BASTIVO_CONSOLE_TEST_MAIN(SettingsPagesTest)
#include "settings_pages_test.moc"
