// The log viewer pages over real log files: paging through 60 records, the
// items-per-page dialog, empty and shrinking files, lines whose fields hold
// blanks, copying rows as written, column widths, and the model's contract.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QCheckBox>
#include <chrono>

#include "console/base/nav_node.h"
#include "console/logview/log_pages.h"
#include "console/commands.h"
#include "console/engine_runner.h"
#include "console/main_dialog.h"
#include "control/config_access.h"
#include "control/console_support.h"
#include "control/engine_control.h"
#include "tests/console/settings/engine_base_dir.h"
#include "tests/console/settings/page_shots.h"
#include "tests/support/origin.h"
#include "tests/support/process.h"
#include "tests/console/support/console_test.h"

using namespace bastivo;

namespace {

QByteArray AccessLine(int n) {
  return QStringLiteral("10.0.0.%1 - - [17/Dec/2026 09:%2:00 ] \"GET /page%3.html HTTP/1.1 \" 200\n")
      .arg(n % 250)
      .arg(n % 60, 2, 10, QLatin1Char('0'))
      .arg(n)
      .toLatin1();
}

QByteArray AccessLines(int count) {
  QByteArray out;
  for (int i = 1; i <= count; ++i) out += AccessLine(i);
  return out;
}

const QString kAccessFile = QStringLiteral("logfiles/access/ac261217_090000.log");

QTableView* View(QWidget* page) { return page->findChild<QTableView*>(QStringLiteral("log_view")); }
QAbstractItemModel* Model(QWidget* page) { return View(page)->model(); }
QString Cell(QWidget* page, int row, int column) {
  return Model(page)->index(row, column).data().toString();
}
QStringList Headers(QWidget* page) {
  QStringList out;
  for (int c = 0; c < Model(page)->columnCount(); ++c) out << Model(page)->headerData(c, Qt::Horizontal).toString();
  return out;
}

// Every column title has the room it needs.
void CheckHeadersFit(QWidget* page) {
  QHeaderView* header = View(page)->horizontalHeader();
  for (int c = 0; c < header->count(); ++c) {
    const QString title = Model(page)->headerData(c, Qt::Horizontal).toString();
    QVERIFY2(header->fontMetrics().horizontalAdvance(title) < header->sectionSize(c), qPrintable(title));
  }
}

// Answers the items-per-page dialog: shows it, types each text in turn and
// presses OK (or Cancel for a null text) until the dialog closes. Records
// what the dialog showed.
struct DialogAnswer {
  QStringList texts;
  QString opened_with, title, group, label;
  int tries = 0;
  // Width left beside the title for the title bar's icon and buttons.
  int title_room = 0;

  void Install() {
    MessageBoxes::SetDialogHandler([this](QDialog* dialog) {
      dialog->show();
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("items_edit"));
      opened_with = edit->text();
      title = dialog->windowTitle();
      title_room = dialog->width() - dialog->fontMetrics().horizontalAdvance(title);
      group = dialog->findChild<QGroupBox*>(QStringLiteral("items_group"))->title();
      label = dialog->findChild<QLabel*>()->text();
      for (const QString& text : texts) {
        ++tries;
        const char* button = text.isNull() ? "cancel_button" : "ok_button";
        if (!text.isNull()) {
          edit->selectAll();
          if (text.isEmpty()) {
            QTest::keyClick(edit, Qt::Key_Delete);
          } else {
            QTest::keyClicks(edit, text);
          }
        }
        QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        if (!dialog->isVisible()) break;
      }
      return dialog->result();
    });
  }
  ~DialogAnswer() { MessageBoxes::SetDialogHandler({}); }
};

}  // namespace

class LogPagesTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { base_ = std::make_unique<test::EngineBaseDir>(); }
  void cleanup() { base_.reset(); }

  void SixtyRecordsMakeThreePages() {
    base_->Write(kAccessFile, AccessLines(60));
    CAccessLogPage page;
    QAbstractItemModelTester tester(Model(&page), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy paging(&page, &CPage::PagingChanged);
    page.Refresh();
    QCOMPARE(page.RecordCount(), std::size_t(60));
    QCOMPARE(Model(&page)->rowCount(), 25);
    QVERIFY(page.HasItems());
    QVERIFY(!page.CanGoBack());
    QVERIFY(page.CanGoForward());
    QCOMPARE(Cell(&page, 0, 5), QString("/page1.html"));

    page.LastPage();
    QCOMPARE(page.CurrentPage(), 2);
    QCOMPARE(Model(&page)->rowCount(), 10);
    QCOMPARE(Cell(&page, 0, 5), QString("/page51.html"));
    QCOMPARE(Cell(&page, 9, 5), QString("/page60.html"));
    QVERIFY(page.CanGoBack());
    QVERIFY(!page.CanGoForward());

    page.NextPage();  // on the last page it stays there
    QCOMPARE(page.CurrentPage(), 2);
    QCOMPARE(Model(&page)->rowCount(), 10);

    page.PreviousPage();
    QCOMPARE(page.CurrentPage(), 1);
    QCOMPARE(Cell(&page, 0, 5), QString("/page26.html"));
    QVERIFY(page.CanGoForward());
    page.NextPage();
    QCOMPARE(page.CurrentPage(), 2);
    page.FirstPage();
    page.PreviousPage();  // not below the first page
    QCOMPARE(page.CurrentPage(), 0);
    QCOMPARE(Model(&page)->rowCount(), 25);
    QCOMPARE(paging.count(), 7);
  }

  void ItemsPerPageDialog() {
    base_->Write(kAccessFile, AccessLines(60));
    CAccessLogPage page;
    page.LastPage();
    {
      DialogAnswer answer;
      answer.texts = {"10"};
      answer.Install();
      page.SetItemsPerPage();
      QCOMPARE(answer.opened_with, QString("25"));
      QCOMPARE(answer.title, QString("Bastivo - Setting of Item Numbers per Page"));
      QVERIFY2(answer.title_room >= 130, qPrintable(QString::number(answer.title_room)));
      QCOMPARE(answer.group, QString::fromUtf8("每页条目数量属性"));
      QCOMPARE(answer.label, QString::fromUtf8("条目数量:"));
    }
    QCOMPARE(page.ItemsPerPage(), 10);
    QCOMPARE(page.CurrentPage(), 0);
    QCOMPARE(Model(&page)->rowCount(), 10);
    QCOMPARE(Cell(&page, 0, 5), QString("/page1.html"));
    QCOMPARE(Cell(&page, 9, 5), QString("/page10.html"));
    page.LastPage();
    QCOMPARE(page.CurrentPage(), 5);

    test::BoxRecorder boxes;
    {
      // Opens at 25 again; an empty field and a number too large each say
      // what is wrong and keep it open; then 0 is accepted by the dialog
      // and refused by the page.
      DialogAnswer answer;
      answer.texts = {"", "99999999999", "10001", "0"};
      answer.Install();
      page.SetItemsPerPage();
      QCOMPARE(answer.opened_with, QString("25"));
      QCOMPARE(answer.tries, 4);
    }
    QCOMPARE(boxes.texts(), (QStringList{QString::fromUtf8("请输入每页显示的条目数量!"),
                                         QString::fromUtf8("每页显示的条目数量不能超过 10000!"),
                                         QString::fromUtf8("每页显示的条目数量不能超过 10000!"),
                                         QString::fromUtf8("每页显示的最大用户数量设置错误!")}));
    for (const BoxCall& call : boxes.calls()) QCOMPARE(call.icon, BoxIcon::Error);
    QCOMPARE(page.ItemsPerPage(), 10);
    QCOMPARE(page.CurrentPage(), 5);
    boxes.Clear();
    {
      DialogAnswer answer;
      answer.texts = {"10000"};  // the largest is taken
      answer.Install();
      page.SetItemsPerPage();
    }
    QCOMPARE(page.ItemsPerPage(), 10000);
    QCOMPARE(page.CurrentPage(), 0);
    QCOMPARE(Model(&page)->rowCount(), 60);
    {
      DialogAnswer answer;
      answer.texts = {QString()};  // cancelled
      answer.Install();
      page.SetItemsPerPage();
    }
    QCOMPARE(page.ItemsPerPage(), 10000);
    QCOMPARE(boxes.calls().size(), 0);
  }

  void EmptyOrMissingFileGivesNoRowsAndNoPaging() {
    CAccessLogPage missing;  // no access file at all yet
    QCOMPARE(Model(&missing)->rowCount(), 0);
    QVERIFY(!missing.HasItems());
    QVERIFY(!missing.CanGoForward());
    QVERIFY(!missing.CanGoBack());

    base_->Write(kAccessFile, "");
    CAccessLogPage page;
    page.Refresh();
    QCOMPARE(Model(&page)->rowCount(), 0);
    QVERIFY(!page.HasItems());
    QVERIFY(!page.CanGoForward());
    QVERIFY(!page.CanGoBack());
    page.LastPage();
    QCOMPARE(page.CurrentPage(), 0);
  }

  void RefreshRereadsAndAShrunkFileShowsNothingUntilTheFirstPage() {
    base_->Write(kAccessFile, AccessLines(60));
    CAccessLogPage page;
    page.LastPage();
    base_->Write(kAccessFile, AccessLines(20));
    page.Refresh();
    QCOMPARE(page.RecordCount(), std::size_t(20));
    QCOMPARE(page.CurrentPage(), 2);
    QCOMPARE(Model(&page)->rowCount(), 0);
    page.FirstPage();
    QCOMPARE(Model(&page)->rowCount(), 20);

    // The engine's next file is the one shown from the next refresh on.
    base_->Write(QStringLiteral("logfiles/access/ac261217_100000.log"), AccessLine(99));
    page.Refresh();
    QCOMPARE(page.RecordCount(), std::size_t(1));
    QCOMPARE(Cell(&page, 0, 5), QString("/page99.html"));
  }

  void FieldsAreShownAsWritten() {
    base_->Write(kAccessFile, "10.1.2.3 - alice [17/Dec/2026 09:05:03 ] \"GET /private/a.html HTTP/1.1 \" 200\n");
    base_->Write(QStringLiteral("logfiles/attack/at261217_090000.log"),
                 "10.1.2.4 - - [17/Dec/2026 09:05:04 ] \"GET /q?id=1%20union%20select HTTP/1.1 \" 403 "
                 "BASIC:union select\n");
    with_config([](SiteConfig& c) { set_text(c.site_name, "My  Shop  Site"); });
    write_operation_entry("BasicSetting");

    CAccessLogPage access;
    QCOMPARE(Headers(&access), (QStringList{"#", QString::fromUtf8("IP地址"), QString::fromUtf8("日期"),
                                            QString::fromUtf8("时间"), QString::fromUtf8("请求方法"),
                                            QString::fromUtf8("URL字符串"), QString::fromUtf8("协议"),
                                            QString::fromUtf8("响应码")}));
    QCOMPARE(Cell(&access, 0, 0), QString());
    QVERIFY(!Model(&access)->index(0, 0).data(Qt::DecorationRole).isNull());
    const QStringList access_row{"10.1.2.3", "17/Dec/2026", "09:05:03", "GET", "/private/a.html", "HTTP/1.1", "200"};
    for (int c = 1; c <= 7; ++c) QCOMPARE(Cell(&access, 0, c), access_row.at(c - 1));  // no user name

    CAttackLogPage attack;
    QCOMPARE(Model(&attack)->columnCount(), 9);
    QCOMPARE(Headers(&attack).last(), QString::fromUtf8("拒绝原因"));
    QCOMPARE(Cell(&attack, 0, 5), QString("/q?id=1%20union%20select"));
    QCOMPARE(Cell(&attack, 0, 7), QString("403"));
    QCOMPARE(Cell(&attack, 0, 8), QString("BASIC:union select"));

    COperationLogPage operation;
    QCOMPARE(Headers(&operation), (QStringList{"#", QString::fromUtf8("日期"), QString::fromUtf8("时间"),
                                               QString::fromUtf8("类型"), QString::fromUtf8("操作"),
                                               QString::fromUtf8("站点名称")}));
    const int last = Model(&operation)->rowCount() - 1;
    QVERIFY(last >= 1);
    QCOMPARE(Cell(&operation, last, 3), QString("System"));
    QCOMPARE(Cell(&operation, last, 4), QString("BasicSetting"));
    QCOMPARE(Cell(&operation, last, 5), QString("My  Shop  Site"));
  }

  void CopyPutsTheSelectedLinesOnTheClipboard() {
    base_->Write(kAccessFile, AccessLines(5));
    CAccessLogPage page;
    page.resize(800, 400);
    page.show();
    QTableView* view = View(&page);
    view->selectionModel()->select(Model(&page)->index(3, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->select(Model(&page)->index(1, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString::fromLatin1(AccessLine(2) + AccessLine(4)));
  }

  void ColumnWidthsFollowTheWidth() {
    base_->Write(kAccessFile, AccessLines(3));
    CAttackLogPage page;
    const int percents[] = {3, 15, 10, 10, 10, 20, 8, 14, 10};
    for (int width : {1000, 600}) {
      page.resize(width, 300);
      page.show();
      QVERIFY(QTest::qWaitForWindowExposed(&page));
      const int client = View(&page)->viewport()->width();
      QHeaderView* header = View(&page)->horizontalHeader();
      for (int c = 0; c < 9; ++c) QCOMPARE(header->sectionSize(c), client * percents[c] / 100);
    }
  }

  // Last: the engine runs once in this process. The whole console: the main
  // window, the engine runner, real requests on loopback, real log files.
  void EngineInTheConsoleProcessFillsThePages() {
    using namespace std::chrono_literals;
    test::Origin origin;
    test::FirewallOptions options;
    options.site_name = "Bastivo demo site";
    options.backend_port = origin.port();
    options.listen_port = test::free_port();
    options.access_log = false;  // switched on below, through the page
    options.system_log = true;
    options.static_filters = test::default_method_filter() +
                             "  <filter type=\"group\">\n"
                             "   <rule name=\"sql\" id=\"1\"/>\n"
                             "  </filter>\n"
                             "  <filter type=\"file\" enable=\"1\">\n"
                             "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"valid\"/>\n"
                             "  </filter>\n"
                             "  <filter type=\"basic\">\n"
                             "   <rule name=\"or 1=1\" keyword=\"or.1=1\" status=\"valid\" group=\"1\"/>\n"
                             "  </filter>\n";
    base_.reset();
    base_ = std::make_unique<test::EngineBaseDir>(test::firewall_config_xml(options).c_str());

    // The console as it runs: the main window with the engine runner, no
    // background service (the test's desktop has no bus).
    CEngineRunner runner;
    CMainDialog window(&runner, true);
    window.Initialize();
    test::ShowNodeAt1280x800(window, kNodeLogOptions);
    CPage* log_options = window.NodePage(kNodeLogOptions);
    QVERIFY(!log_options->findChild<QCheckBox*>("access_log_check")->isChecked());
    log_options->findChild<QCheckBox*>("access_log_check")->click();
    log_options->findChild<QPushButton*>("apply_button")->click();

    QSignalSpy started(&runner, &CEngineRunner::StartFinished);
    window.RunCommand(kCmdStart);
    QVERIFY(started.wait(10000));
    QCOMPARE(started.at(0).at(0).toBool(), true);
    QVERIFY(test::wait_for_port(options.listen_port, 5s));
    const char* const accepted[] = {"/", "/index.html", "/shop/cart?item=12", "/images/logo.png", "/about.html"};
    for (const char* target : accepted) {
      test::RawClient client(options.listen_port);
      QVERIFY(client.send_all(std::string("GET ") + target + " HTTP/1.1\r\nHost: shop\r\n\r\n"));
      QCOMPARE(client.read_response().status, 200);
    }
    const char* const refused[] = {"DELETE /index.html HTTP/1.1", "GET /backup/site.bak HTTP/1.1",
                                   "GET /login?user=x+or+1=1 HTTP/1.1", "PUT /upload HTTP/1.1"};
    for (const char* line : refused) {
      test::RawClient client(options.listen_port);
      QVERIFY(client.send_all(std::string(line) + "\r\nHost: shop\r\n\r\n"));
      client.read_until_close(5s);
    }

    // Showing a log node refreshes its page.
    test::ShowNodeAt1280x800(window, kNodeAccessLog);
    CPage* access = window.NodePage(kNodeAccessLog);
    QCOMPARE(Model(access)->rowCount(), 5);
    QCOMPARE(Cell(access, 1, 1), QString("127.0.0.1"));
    QCOMPARE(Cell(access, 1, 4), QString("GET"));
    QCOMPARE(Cell(access, 1, 5), QString("/index.html"));
    QCOMPARE(Cell(access, 1, 7), QString("200"));
    CheckHeadersFit(access);
    test::SaveShot(window.grab().toImage(), "access_log");

    test::ShowNodeAt1280x800(window, kNodeAttackLog);
    CPage* attack = window.NodePage(kNodeAttackLog);
    QCOMPARE(Model(attack)->rowCount(), 4);
    QCOMPARE(Cell(attack, 0, 4), QString("DELETE"));
    QCOMPARE(Cell(attack, 0, 8), QString("METHOD"));
    QCOMPARE(Cell(attack, 1, 5), QString("/backup/site.bak"));
    QCOMPARE(Cell(attack, 1, 8), QString("FILE_TYPE"));
    QCOMPARE(Cell(attack, 2, 8), QString("BASIC:or 1=1"));
    QCOMPARE(Cell(attack, 3, 4), QString("PUT"));
    CheckHeadersFit(attack);
    test::SaveShot(window.grab().toImage(), "attack_log");

    test::ShowNodeAt1280x800(window, kNodeOperationLog);
    CPage* operation = window.NodePage(kNodeOperationLog);
    QStringList operations;
    for (int row = 0; row < Model(operation)->rowCount(); ++row) operations << Cell(operation, row, 4);
    QCOMPARE(operations, (QStringList{"Initial", "LogOptions", "StartService"}));
    QCOMPARE(Cell(operation, 0, 5), QString("Bastivo demo site"));
    CheckHeadersFit(operation);
    test::SaveShot(window.grab().toImage(), "operation_log");

    QSignalSpy stopped(&runner, &CEngineRunner::StopFinished);
    window.RunCommand(kCmdStop);
    QVERIFY(stopped.wait(10000));
    QVERIFY(!engine_is_running());
  }

 private:
  std::unique_ptr<test::EngineBaseDir> base_;
};

BASTIVO_CONSOLE_TEST_MAIN(LogPagesTest)
#include "log_pages_test.moc"
