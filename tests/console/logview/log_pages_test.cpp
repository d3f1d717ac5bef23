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
#include <QDateTimeEdit>
#include <QTimer>
#include <functional>
#include <QComboBox>
#include <QFile>
#include <QMenu>
#include <chrono>

#include "console/base/nav_node.h"
#include "console/base/shown_ticker.h"
#include "console/logview/log_pages.h"
#include "console/base/commands.h"
#include "console/logview/log_search_dialog.h"
#include "console/logview/log_search_job.h"
#include "console/engine_runner.h"
#include "console/main_dialog.h"
#include "control/config_access.h"
#include "control/engine_control.h"
#include "control/operation_log.h"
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

// Lines count from 1 while pages and rows count from 0. With 25 rows a page, row r of page p
// therefore shows /pageN.html with N = 25 * p + r + 1; row 0 of page 2 is /page51.html.
QByteArray AccessLines(int count) {
  QByteArray out;
  for (int i = 1; i <= count; ++i) out += AccessLine(i);
  return out;
}

// Tests that need a newer file write one whose name sorts higher, such as ac261217_100000.log, and
// the older one is ac261216_230000.log. Name order and the order of writing agree in them.
const QString kAccessFile = QStringLiteral("logfiles/access/ac261217_090000.log");

// Widgets are found by object name. findChild gives null for a name that is not there and Model
// goes through the result at once, so renaming the view in the page means changing it here too.
QTableView* View(QWidget* page) { return page->findChild<QTableView*>(QStringLiteral("log_view")); }
QAbstractItemModel* Model(QWidget* page) { return View(page)->model(); }
// Rows are those of the page shown, not of the file. A row or column outside the model gives an
// invalid index, whose data reads as an empty text, so a missing row shows up as a differing text.
// Columns of the access and attack logs: 1 address, 2 date, 3 time, 4 method, 5 URL, 6 protocol, 7
// response code; the attack log adds 8, the reason.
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
    // A failed QVERIFY2 returns from this helper alone. The test is marked as failed, but its
    // caller runs on.
    QVERIFY2(header->fontMetrics().horizontalAdvance(title) < header->sectionSize(c), qPrintable(title));
  }
}

// Answers the items-per-page dialog: shows it, types each text in turn and
// presses OK (or Cancel for a null text) until the dialog closes. Records
// what the dialog showed.
struct DialogAnswer {
  // A null QString() stands for Cancel and an empty "" for a field that was cleared. The handler
  // tells them apart with isNull, so the two must not be swapped in a list.
  QStringList texts;
  QString opened_with, title, group, label;
  // Counts the texts tried, a Cancel included. When it equals the size of texts, none before the
  // last one closed the dialog.
  int tries = 0;
  // Width left beside the title for the title bar's icon and buttons.
  int title_room = 0;

  // The handler captures this object, so it has to stay where it is until it is destroyed. There
  // is one handler for all dialogs: an answer must be gone before the next one is installed, or
  // its destructor would take away the newer handler. Hence the inner blocks in the tests.
  void Install() {
    MessageBoxes::SetDialogHandler([this](QDialog* dialog) {
      // The handler runs in place of exec, so nothing else has shown the dialog. Without this the
      // width would not be the laid out one, and the visibility check after the first button would
      // end the loop at once.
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
          // The field opens filled with a number. Selecting it lets the typed keys replace it
          // instead of adding to it.
          edit->selectAll();
          if (text.isEmpty()) {
            // Typing an empty text sends no key and would leave the old number standing, so the
            // selection is deleted.
            QTest::keyClick(edit, Qt::Key_Delete);
          } else {
            QTest::keyClicks(edit, text);
          }
        }
        QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        // A dialog that accepted the text or was cancelled has hidden itself, and the texts left
        // over are not tried. One that refused the text stays visible and gets the next.
        if (!dialog->isVisible()) break;
      }
      // A dialog that refused every text was not accepted, so its result still reads as Rejected.
      return dialog->result();
    });
  }
  ~DialogAnswer() { MessageBoxes::SetDialogHandler({}); }
};

// Answers the search dialog: steps fill it and press its buttons; the
// dialog's result is what it ended with (rejected when still open).
struct SearchAnswer {
  // Must be set before the search is started, since calling an empty std::function throws. The
  // handler looks it up when a dialog opens, so a test can put new steps in place between two
  // searches.
  std::function<void(CLogSearchDialog&)> steps;
  int opened = 0;
  // Unlike DialogAnswer this installs itself on construction. It captures this object as well, so
  // it must not be moved and the destructor clears the handler.
  SearchAnswer() {
    MessageBoxes::SetDialogHandler([this](QDialog* dialog) {
      ++opened;
      auto* search = qobject_cast<CLogSearchDialog*>(dialog);
      // Some other dialog is turned away without running the steps; the pages then behave as after
      // Cancel.
      if (!search) return int(QDialog::Rejected);
      search->show();
      steps(*search);
      // Closing it here gives the page a Cancel. A test that wants to know whether the dialog
      // stayed open has to note that inside its steps, because afterwards it is closed either way.
      if (search->isVisible()) search->reject();
      return search->result();
    });
  }
  ~SearchAnswer() { MessageBoxes::SetDialogHandler({}); }
};

// n from 1: every third line from 10.0.0.1, the others from 10.0.0.2.
QByteArray MixedLines(int count) {
  QByteArray out;
  for (int n = 1; n <= count; ++n) {
    out += QStringLiteral("10.0.0.%1 - - [17/Dec/2026 09:%2:00 ] \"GET /page%3.html HTTP/1.1 \" 200\n")
               .arg(n % 3 == 0 ? 1 : 2)
               .arg(n % 60, 2, 10, QLatin1Char('0'))
               .arg(n)
               .toLatin1();
  }
  return out;
}

// The number n fills both places marked %1, the last part of the address and the /q path, so a
// result can be traced to its line. Status and reason go in with a single arg call, which keeps
// the inserted status from being searched for further markers.
QByteArray AttackLine(int n, const char* status, const char* reason) {
  return QStringLiteral("192.0.2.%1 - - [17/Dec/2026 10:00:%2 ] \"GET /q%1 HTTP/1.1 \" %3 %4\n")
      .arg(n)
      .arg(n % 60, 2, 10, QLatin1Char('0'))
      .arg(QLatin1String(status), QLatin1String(reason))
      .toLatin1();
}

QString StripText(QWidget* page) { return page->findChild<QLabel*>("search_text")->text(); }

}  // namespace

// Qt Test runs the private slots in the order they are declared, which is what keeps the test that
// starts the engine at the end. A new test belongs before that one.
class LogPagesTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init before and cleanup after each test function, so a test starts with log
  // files and a configuration of its own and sees nothing another one wrote.
  void init() { base_ = std::make_unique<test::EngineBaseDir>(); }
  void cleanup() { base_.reset(); }

  void SixtyRecordsMakeThreePages() {
    base_->Write(kAccessFile, AccessLines(60));
    CAccessLogPage page;
    // The tester listens to the model's signals for the rest of the test. Rows changed without the
    // matching begin and end signals, or inconsistent indexes, are reported as a failure at the
    // moment of the paging step that caused them.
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
    // 60 records at 25 a page make pages of 25, 25 and 10 rows. The last has index 2 and begins at
    // record 2 * 25 + 1 = 51.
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
    // Seven calls were made since the spy was attached: Refresh, LastPage, NextPage, PreviousPage,
    // NextPage, FirstPage and PreviousPage. The two that had nowhere to go are among them and are
    // announced like the others.
    QCOMPARE(paging.count(), 7);
  }

  void ItemsPerPageDialog() {
    base_->Write(kAccessFile, AccessLines(60));
    CAccessLogPage page;
    // Leaves page 0 first, so that the return to page 0 after the change of the page size can be
    // seen.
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
    // 60 records at 10 a page make six pages, so the last index is 5.
    QCOMPARE(page.CurrentPage(), 5);

    test::BoxRecorder boxes;
    {
      // Opens at 25 again; an empty field and a number too large each say
      // what is wrong and keep it open; then 0 is accepted by the dialog
      // and refused by the page.
      DialogAnswer answer;
      // The second text does not fit a 32-bit number, and 10001 is one above the limit; both get
      // the same message. "0" passes the dialog and closes it, so all four texts are used and the
      // last box comes from the page.
      answer.texts = {"", "99999999999", "10001", "0"};
      answer.Install();
      page.SetItemsPerPage();
      // The page shows 10 rows by now. The dialog opens with the default of 25, not with the
      // number in use.
      QCOMPARE(answer.opened_with, QString("25"));
      QCOMPARE(answer.tries, 4);
    }
    QCOMPARE(boxes.texts(), (QStringList{QString::fromUtf8("请输入每页显示的条目数量!"),
                                         QString::fromUtf8("每页显示的条目数量不能超过 10000!"),
                                         QString::fromUtf8("每页显示的条目数量不能超过 10000!"),
                                         QString::fromUtf8("每页显示的最大用户数量设置错误!")}));
    for (const BoxCall& call : boxes.calls()) QCOMPARE(call.icon, BoxIcon::Error);
    // The refused 0 changes neither the page size nor the page shown; an accepted number would
    // have gone back to page 0.
    QCOMPARE(page.ItemsPerPage(), 10);
    QCOMPARE(page.CurrentPage(), 5);
    // Empties the record, so that the check at the end counts just the boxes of the accepted 10000
    // and of the Cancel.
    boxes.Clear();
    {
      DialogAnswer answer;
      answer.texts = {"10000"};  // the largest is taken
      answer.Install();
      page.SetItemsPerPage();
    }
    QCOMPARE(page.ItemsPerPage(), 10000);
    QCOMPARE(page.CurrentPage(), 0);
    // With 10000 to a page all 60 records stand on the first.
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
    // No Refresh is called on this page: the constructor has already loaded the log, which other
    // tests here rely on when they read rows straight after it.
    CAccessLogPage missing;  // no access file at all yet
    QCOMPARE(Model(&missing)->rowCount(), 0);
    QVERIFY(!missing.findChild<QComboBox*>("log_files")->isVisibleTo(&missing));  // nothing to choose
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
    // With no records there is no last page to go to. The index must stay 0 and not become -1.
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
    // Refresh keeps the page number although the file now ends before it: page 2 would begin at
    // record 51 of 20. It shows no rows until FirstPage leads back to records that exist.
    QCOMPARE(page.CurrentPage(), 2);
    QCOMPARE(Model(&page)->rowCount(), 0);
    page.FirstPage();
    QCOMPARE(Model(&page)->rowCount(), 20);

    // The engine's next file is the one shown from the next refresh on.
    base_->Write(QStringLiteral("logfiles/access/ac261217_100000.log"), AccessLine(99));
    page.Refresh();
    // No file was chosen by hand, so Refresh moves to the newer one and reads its single line
    // instead of the 20 before.
    QCOMPARE(page.RecordCount(), std::size_t(1));
    QCOMPARE(Cell(&page, 0, 5), QString("/page99.html"));
  }

  void FieldsAreShownAsWritten() {
    // The line names a user, alice, for whom the page has no column. The fields after it must not
    // shift because of it.
    base_->Write(kAccessFile, "10.1.2.3 - alice [17/Dec/2026 09:05:03 ] \"GET /private/a.html HTTP/1.1 \" 200\n");
    base_->Write(QStringLiteral("logfiles/attack/at261217_090000.log"),
                 "10.1.2.4 - - [17/Dec/2026 09:05:04 ] \"GET /q?id=1%20union%20select HTTP/1.1 \" 403 "
                 "BASIC:union select\n");
    // The doubled blanks are on purpose: the site name is the last field of an operation entry and
    // has to come through whole, not split or squeezed at its blanks.
    with_config([](SiteConfig& c) { set_text(c.site_name, "My  Shop  Site"); });
    write_operation_entry("BasicSetting");

    CAccessLogPage access;
    QCOMPARE(Headers(&access), (QStringList{"#", QString::fromUtf8("IP地址"), QString::fromUtf8("日期"),
                                            QString::fromUtf8("时间"), QString::fromUtf8("请求方法"),
                                            QString::fromUtf8("URL字符串"), QString::fromUtf8("协议"),
                                            QString::fromUtf8("响应码")}));
    // Column 0 carries an icon and no text, which is why the loop over the fields starts at column
    // 1.
    QCOMPARE(Cell(&access, 0, 0), QString());
    QVERIFY(!Model(&access)->index(0, 0).data(Qt::DecorationRole).isNull());
    const QStringList access_row{"10.1.2.3", "17/Dec/2026", "09:05:03", "GET", "/private/a.html", "HTTP/1.1", "200"};
    for (int c = 1; c <= 7; ++c) QCOMPARE(Cell(&access, 0, c), access_row.at(c - 1));  // no user name

    CAttackLogPage attack;
    QCOMPARE(Model(&attack)->columnCount(), 9);
    QCOMPARE(Headers(&attack).last(), QString::fromUtf8("拒绝原因"));
    // The URL stays encoded as the client sent it, with %20 for its blanks, while the reason holds
    // a real blank and still fills one cell.
    QCOMPARE(Cell(&attack, 0, 5), QString("/q?id=1%20union%20select"));
    QCOMPARE(Cell(&attack, 0, 7), QString("403"));
    QCOMPARE(Cell(&attack, 0, 8), QString("BASIC:union select"));

    COperationLogPage operation;
    QCOMPARE(Headers(&operation), (QStringList{"#", QString::fromUtf8("日期"), QString::fromUtf8("时间"),
                                               QString::fromUtf8("类型"), QString::fromUtf8("操作"),
                                               QString::fromUtf8("站点名称")}));
    // The entry written above is the newest and so the last row. At least one other entry stands
    // before it.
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

  // Each column as wide as what it shows; the attack page's reason takes
  // the rest, so it is cut last, and every cell's whole text is its tool
  // tip. Before there are rows, the shares of the width.
  void ColumnsFitTheirContentAndTheReasonTakesTheRest() {
    const QString reason = "BASIC:sqli_union_select_with_a_long_rule_name";
    base_->Write(QStringLiteral("logfiles/attack/at261217_090000.log"),
                 ("10.1.2.4 - - [17/Dec/2026 09:05:04 ] \"GET /q?id=1%20union%20select HTTP/1.1 \" 403 " + reason +
                  "\n")
                     .toUtf8());
    CAttackLogPage page;
    page.resize(1280, 400);
    page.show();
    // Column widths are settled by the layout of a window on screen, so they are not read before
    // it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QHeaderView* header = View(&page)->horizontalHeader();
    const QFontMetrics metrics(View(&page)->font());
    int sum = 0;
    for (int c = 0; c < 9; ++c) {
      sum += header->sectionSize(c);
      // The icon column has no text to measure, but its width still counts in the sum.
      if (c == 0) continue;
      const QString text = Cell(&page, 0, c);
      QVERIFY2(metrics.horizontalAdvance(text) < header->sectionSize(c), qPrintable(text));
      QCOMPARE(Model(&page)->index(0, c).data(Qt::ToolTipRole).toString(), text);
    }
    QCOMPARE(Cell(&page, 0, 8), reason);
    // The nine columns fill the view exactly: no gap at the right and nothing to scroll sideways
    // to.
    QCOMPARE(sum, View(&page)->viewport()->width());
    // The reason has more room than it needs; the others do not.
    QVERIFY(header->sectionSize(8) > metrics.horizontalAdvance(reason) + 100);
    QVERIFY(header->sectionSize(1) < metrics.horizontalAdvance("10.1.2.4") + 40);
    CheckHeadersFit(&page);

    // Narrower: the other columns keep their widths, the reason gives way.
    const int address = header->sectionSize(1);
    page.resize(700, 400);
    // The layout after a resize may come with a later event, so the check is repeated for a while
    // before it fails.
    QTRY_COMPARE(header->sectionSize(1), address);
    QVERIFY(header->sectionSize(8) < metrics.horizontalAdvance(reason));
  }

  // The last page follows the file the engine writes: new lines join its
  // rows, a page that fills moves on to the next; a page further back stays
  // where it is while the counts grow.
  void TheLastPageFollowsTheFile() {
    base_->Write(kAccessFile, AccessLines(20));
    CAccessLogPage page;
    page.resize(800, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The clock that calls for updates runs while the page is shown and stops when it is hidden,
    // as the end of the test checks. In between the test calls Follow itself and need not wait for
    // a tick.
    QVERIFY(page.FollowClock()->IsActive());
    QCOMPARE(page.PagingText(), QString::fromUtf8("第 1 页 / 共 1 页    共 20 条记录"));
    // A selected row shows how new lines get in: they have to be added to the rows present.
    // Resetting the model would drop the selection.
    View(&page)->selectRow(3);
    QSignalSpy paging(&page, &CPage::PagingChanged);
    // The numbering goes on from the lines already in the file, so /page23.html must appear in row
    // 22.
    auto append = [&](int from, int to) {
      QFile file(base_->Path(kAccessFile));
      QVERIFY(file.open(QIODevice::Append));
      for (int i = from; i <= to; ++i) file.write(AccessLine(i));
    };
    append(21, 23);
    page.Follow();
    QCOMPARE(Model(&page)->rowCount(), 23);
    QCOMPARE(Cell(&page, 22, 5), QString("/page23.html"));
    QCOMPARE(View(&page)->selectionModel()->selectedRows().size(), 1);  // kept
    QCOMPARE(paging.count(), 1);
    page.Follow();  // nothing new
    // Following a file that has not grown announces nothing; the count stays at the one signal
    // from before.
    QCOMPARE(paging.count(), 1);
    // Half a line, then the rest of it.
    QFile file(base_->Path(kAccessFile));
    QVERIFY(file.open(QIODevice::Append));
    const QByteArray line = AccessLine(24);
    file.write(line.left(12));
    file.flush();
    page.Follow();
    file.write(line.mid(12));
    file.close();
    page.Follow();
    QCOMPARE(Model(&page)->rowCount(), 24);
    QCOMPARE(Cell(&page, 23, 5), QString("/page24.html"));

    append(25, 30);  // page 1 fills: the page moves on
    page.Follow();
    QCOMPARE(page.CurrentPage(), 1);
    QCOMPARE(Model(&page)->rowCount(), 5);
    QCOMPARE(Cell(&page, 0, 5), QString("/page26.html"));
    QCOMPARE(page.PagingText(), QString::fromUtf8("第 2 页 / 共 2 页    共 30 条记录"));

    page.FirstPage();
    // Page 0 is no longer the last of two, so these 30 lines raise the record count without
    // touching the rows shown.
    append(31, 60);
    page.Follow();
    QCOMPARE(page.CurrentPage(), 0);
    QCOMPARE(Cell(&page, 0, 5), QString("/page1.html"));
    QCOMPARE(page.RecordCount(), std::size_t(60));
    QVERIFY(page.CanGoForward());
    page.hide();
    QVERIFY(!page.FollowClock()->IsActive());
  }

  // Every earlier file of the log is there to choose, newest first; a newer
  // file takes over while the newest was followed on its last page.
  void EarlierFilesAreReachable() {
    base_->Write(QStringLiteral("logfiles/access/ac261216_230000.log"), AccessLines(3));
    base_->Write(kAccessFile, AccessLine(100));
    CAccessLogPage page;
    auto* files = page.findChild<QComboBox*>("log_files");
    QVERIFY(files);
    QCOMPARE(files->count(), 2);
    QVERIFY(files->itemText(0).startsWith("ac261217_090000.log ("));
    QVERIFY(files->itemText(0).endsWith(QString::fromUtf8(", 最新)")));
    QVERIFY(files->itemText(1).startsWith("ac261216_230000.log ("));
    QVERIFY(files->isVisibleTo(&page));
    QCOMPARE(Cell(&page, 0, 5), QString("/page100.html"));

    files->setCurrentIndex(1);
    // QComboBox sends activated for a choice made by the user and not for setCurrentIndex, so the
    // signal the page waits for is sent by hand.
    emit files->activated(1);
    QCOMPARE(page.RecordCount(), std::size_t(3));
    QCOMPARE(Cell(&page, 0, 5), QString("/page1.html"));
    page.Refresh();  // the choice stays
    QCOMPARE(page.RecordCount(), std::size_t(3));

    // A newer file: the chosen older one stays shown.
    base_->Write(QStringLiteral("logfiles/access/ac261217_100000.log"), AccessLine(200));
    page.Follow();
    QCOMPARE(files->count(), 3);
    // The newer file goes in at the top of the list and the chosen one moves from index 1 to 2.
    // The selection has to follow the file and not the index.
    QCOMPARE(files->currentIndex(), 2);
    QCOMPARE(Cell(&page, 0, 5), QString("/page1.html"));

    // Back on the newest, on its last page: the next newer file is shown
    // as soon as it begins.
    files->setCurrentIndex(0);
    emit files->activated(0);
    QCOMPARE(Cell(&page, 0, 5), QString("/page200.html"));
    base_->Write(QStringLiteral("logfiles/access/ac261217_110000.log"), AccessLine(300));
    // The file followed has one record, so its only page is also the last one, and that is the
    // condition for changing over to a newer file.
    page.Follow();
    QCOMPARE(files->currentIndex(), 0);
    QCOMPARE(Cell(&page, 0, 5), QString("/page300.html"));

    // The operation log is one file: no choice.
    COperationLogPage operation;
    QVERIFY(!operation.findChild<QComboBox*>("log_files"));
  }

  void ContextMenuCopiesTheSelectionOrThePage() {
    base_->Write(kAccessFile, AccessLines(5));
    CAccessLogPage page;
    page.resize(800, 400);
    page.show();
    QStringList offered;
    QString choose;
    // Stands in for the menu: it notes what is offered and picks the entry whose text equals
    // choose, enabled or not. A null result means that nothing was picked.
    MessageBoxes::SetMenuHandler([&](QMenu* menu) -> QAction* {
      QAction* chosen = nullptr;
      offered.clear();
      for (QAction* action : menu->actions()) {
        offered << action->text() + (action->isEnabled() ? "" : " (off)");
        if (action->text() == choose) chosen = action;
      }
      return chosen;
    });
    // The clipboard is shared by all tests of the process and may still hold lines copied by an
    // earlier one.
    QApplication::clipboard()->clear();
    choose = QString::fromUtf8("复制");
    // Nothing is selected yet. The handler returns the disabled copy entry all the same, and the
    // clipboard must stay empty.
    page.ShowContextMenu(QPoint(10, 10));
    QCOMPARE(offered, (QStringList{QString::fromUtf8("复制 (off)"), QString::fromUtf8("全部复制")}));
    QCOMPARE(QApplication::clipboard()->text(), QString());
    View(&page)->selectRow(2);
    page.ShowContextMenu(QPoint(10, 10));
    QCOMPARE(QApplication::clipboard()->text(), QString::fromLatin1(AccessLine(3)));
    // Row 2 is still selected here, and copying all must take the five lines of the page
    // regardless.
    choose = QString::fromUtf8("全部复制");
    page.ShowContextMenu(QPoint(10, 10));
    QCOMPARE(QApplication::clipboard()->text(), QString::fromLatin1(AccessLines(5)));
    // The handler refers to local variables of this test and has to go before they do.
    MessageBoxes::SetMenuHandler({});
  }

  // The shipped configuration has the access log off: the page says so
  // instead of only staying empty.
  void AnAccessLogThatIsOffSaysSo() {
    QByteArray config = test::kBaseConfig;
    // The replacement must match the text of the base configuration to the letter. Otherwise it
    // changes nothing, the log stays on and the notice is not shown.
    config.replace("<file type=\"access\" name=\" \" enable=\"1\"/>", "<file type=\"access\" name=\" \" enable=\"0\"/>");
    // The first directory is given up before the second is made; an assignment alone would build
    // the new one while the old one still exists.
    base_.reset();
    base_ = std::make_unique<test::EngineBaseDir>(config.constData());
    CAccessLogPage page;
    page.resize(800, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* notice = page.findChild<QLabel*>("log_notice");
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), QString::fromUtf8("访问日志已关闭: 防火墙不记录它放行的请求。请在“日志选项”中打开访问日志。"));
    QCOMPARE(page.findChild<QLabel*>("log_empty")->text(), QString::fromUtf8("没有记录"));
    QVERIFY(page.findChild<QLabel*>("log_empty")->isVisible());
    with_config([](SiteConfig& c) { c.access_log_enable = 1; });
    // The page looks at the switch again on Refresh, so the notice goes as soon as the log is on,
    // even with no record written.
    page.Refresh();
    QVERIFY(!notice->isVisible());
    CAttackLogPage attack;
    attack.show();
    QVERIFY(!attack.findChild<QLabel*>("log_notice")->isVisible());
  }

  // The results of a search are paged like the log; Back to the Log shows
  // the page that was shown before.
  void SearchByAddressPagesLikeTheLog() {
    base_->Write(kAccessFile, MixedLines(60));
    CAccessLogPage page;
    page.resize(1000, 400);
    page.show();
    {
      DialogAnswer answer;
      answer.texts = {"10"};
      answer.Install();
      page.SetItemsPerPage();
    }
    page.NextPage();
    page.NextPage();
    // Page 2 at 10 a page starts with record 21. Leaving the first page beforehand shows at the
    // end that the search gives this place back.
    QCOMPARE(page.CurrentPage(), 2);
    SearchAnswer answer;
    answer.steps = [](CLogSearchDialog& dialog) {
      QCOMPARE(dialog.windowTitle(), QString::fromUtf8("Bastivo - 搜索日志"));
      QVERIFY(!dialog.RuleBox());  // the attack log's only
      QTest::keyClicks(dialog.AddressEdit(), "10.0.0.1");
      dialog.OkButton()->click();
    };
    QSignalSpy paging(&page, &CPage::PagingChanged);
    page.Search();
    QVERIFY(page.Searching());
    // Search returns while the scan is still going on, so the results are not looked at before the
    // job has ended.
    QTRY_VERIFY(!page.SearchJob()->IsRunning());
    QCOMPARE(page.RecordCount(), std::size_t(20));
    QCOMPARE(page.CurrentPage(), 0);
    QCOMPARE(Model(&page)->rowCount(), 10);
    QCOMPARE(Cell(&page, 0, 5), QString("/page3.html"));
    QCOMPARE(Cell(&page, 9, 5), QString("/page30.html"));
    QCOMPARE(page.PagingText(), QString::fromUtf8("第 1 页 / 共 2 页    找到 20 条记录"));
    QCOMPARE(StripText(&page), QString::fromUtf8("搜索结果: 共 20 条记录    条件: IP地址 10.0.0.1"));
    QVERIFY(paging.count() >= 1);
    QVERIFY(page.CanGoForward());
    page.NextPage();
    QCOMPARE(Cell(&page, 9, 5), QString("/page60.html"));
    QVERIFY(!page.CanGoForward());
    for (int row = 0; row < Model(&page)->rowCount(); ++row) QCOMPARE(Cell(&page, row, 1), QString("10.0.0.1"));

    // The dialog opens with the last conditions.
    answer.steps = [](CLogSearchDialog& dialog) {
      QCOMPARE(dialog.AddressEdit()->text(), QString("10.0.0.1"));
      // The network and 2xx fit all 60 lines, so the text alone narrows the result. It is found
      // without regard to case: "PAGE5" matches /page5.html and the ten from /page50.html to
      // /page59.html.
      dialog.AddressEdit()->setText("10.0.0.0/24");
      dialog.StatusEdit()->setText("2xx");
      dialog.TextEdit()->setText("PAGE5");
      dialog.OkButton()->click();
    };
    page.Search();
    QTRY_VERIFY(!page.SearchJob()->IsRunning());
    // /page5.html and /page50.html to /page59.html
    QCOMPARE(page.RecordCount(), std::size_t(11));

    auto* back = page.findChild<QPushButton*>("search_button");
    QCOMPARE(back->text(), QString::fromUtf8("返回日志"));
    back->click();
    QVERIFY(!page.Searching());
    // Page and record count are those from before the first search, although two searches were run
    // one after the other.
    QCOMPARE(page.CurrentPage(), 2);
    QCOMPARE(page.RecordCount(), std::size_t(60));
    QCOMPARE(Cell(&page, 0, 5), QString("/page21.html"));
    QVERIFY(!page.findChild<QWidget*>("search_strip")->isVisible());
  }

  // IPv6 clients stand in the log whole, beside IPv4 ones, and are found by
  // their address or their /64.
  void IPv6ClientsAreShownWholeAndFoundByTheir64() {
    QByteArray lines;
    // The first and third address share the prefix 2001:db8:1:2 and are the two to be found. The
    // last differs in its fourth group and so lies in another /64.
    for (const char* client : {"2001:db8:1:2::7", "10.0.0.1", "2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:3::7"}) {
      lines += QByteArray(client) + " - - [17/Dec/2026 09:05:03 ] \"GET /a HTTP/1.1 \" 200\n";
    }
    base_->Write(kAccessFile, lines);
    CAccessLogPage page;
    QCOMPARE(page.RecordCount(), std::size_t(4));
    QCOMPARE(Cell(&page, 2, 1), QString("2001:db8:1:2:aaaa:bbbb:cccc:dddd"));
    QCOMPARE(Cell(&page, 2, 5), QString("/a"));
    SearchAnswer answer;
    answer.steps = [](CLogSearchDialog& dialog) {
      dialog.AddressEdit()->setText("2001:db8:1:2::/64");
      dialog.OkButton()->click();
    };
    page.Search();
    QTRY_VERIFY(!page.SearchJob()->IsRunning());
    QCOMPARE(page.RecordCount(), std::size_t(2));
    QCOMPARE(Cell(&page, 0, 1), QString("2001:db8:1:2::7"));
    QCOMPARE(Cell(&page, 1, 1), QString("2001:db8:1:2:aaaa:bbbb:cccc:dddd"));
    QCOMPARE(StripText(&page), QString::fromUtf8("搜索结果: 共 2 条记录    条件: IP地址 2001:db8:1:2::/64"));
  }

  // The attack log by rule and response code, over every file of the log,
  // the oldest first so that the results run in time order.
  void AttackSearchByRuleOverEveryFile() {
    base_->Write(QStringLiteral("logfiles/attack/at261216_230000.log"),
                 AttackLine(1, "403", "BASIC:sqli_union") + AttackLine(2, "403", "FILE_TYPE") +
                     AttackLine(3, "200", "DETECT:BASIC:sqli_union"));
    base_->Write(QStringLiteral("logfiles/attack/at261217_090000.log"),
                 AttackLine(4, "403", "BASIC:sqli_union2") + AttackLine(5, "403", "BASIC:sqli_union"));
    CAttackLogPage page;
    QCOMPARE(page.RecordCount(), std::size_t(2));  // the newest file
    SearchAnswer answer;
    answer.steps = [](CLogSearchDialog& dialog) {
      QVERIFY(dialog.RuleBox()->findText("BASIC") >= 0);
      QVERIFY(dialog.RuleBox()->findText("FILE_TYPE") >= 0);
      dialog.RuleBox()->setCurrentText("BASIC:sqli_union");
      dialog.AllFilesCheck()->setChecked(true);
      dialog.OkButton()->click();
    };
    page.Search();
    QTRY_VERIFY(!page.SearchJob()->IsRunning());
    QCOMPARE(page.RecordCount(), std::size_t(3));
    QCOMPARE(Cell(&page, 0, 5), QString("/q1"));
    QCOMPARE(Cell(&page, 1, 5), QString("/q3"));  // detected only: the same rule
    QCOMPARE(Cell(&page, 2, 5), QString("/q5"));
    answer.steps = [](CLogSearchDialog& dialog) {
      // The choice of files is kept from the search before, just as the other conditions are, so
      // these steps need not set it again.
      QVERIFY(dialog.AllFilesCheck()->isChecked());
      dialog.RuleBox()->setCurrentText("BASIC");
      dialog.StatusEdit()->setText("403");
      dialog.OkButton()->click();
    };
    page.Search();
    QTRY_VERIFY(!page.SearchJob()->IsRunning());
    QCOMPARE(page.RecordCount(), std::size_t(3));
    QCOMPARE(Cell(&page, 1, 8), QString("BASIC:sqli_union2"));
  }

  // What the dialog cannot use it says, and stays open; Cancel leaves the
  // page as it was.
  void SearchDialogSaysWhatIsWrong() {
    base_->Write(kAccessFile, MixedLines(10));
    CAccessLogPage page;
    test::BoxRecorder boxes;
    SearchAnswer answer;
    bool still_open = false;
    answer.steps = [&](CLogSearchDialog& dialog) {
      // Each press of OK meets one mistake, and the one before has been put right by then, so
      // three presses give three boxes in a known order: an address part above 255, a letter other
      // than x in the code, and a range that ends before it starts.
      dialog.AddressEdit()->setText("10.0.0.300");
      dialog.OkButton()->click();
      dialog.AddressEdit()->setText("10.0.0.0/24");
      dialog.StatusEdit()->setText("4y3");
      dialog.OkButton()->click();
      dialog.StatusEdit()->setText("4xx");
      dialog.FromCheck()->setChecked(true);
      dialog.ToCheck()->setChecked(true);
      dialog.FromEdit()->setDateTime(QDateTime(QDate(2026, 12, 18), QTime(0, 0)));
      dialog.ToEdit()->setDateTime(QDateTime(QDate(2026, 12, 17), QTime(0, 0)));
      dialog.OkButton()->click();
      // Has to be read here, because SearchAnswer closes a dialog that is still open once the
      // steps are through.
      still_open = dialog.isVisible();
    };
    page.Search();
    QVERIFY(still_open);
    QCOMPARE(boxes.texts(), (QStringList{QString::fromUtf8("IP地址不正确! 请输入如 10.0.0.1、10.0.0.0/24 或 2001:db8::/64 "
                                                           "的地址。"),
                                         QString::fromUtf8("响应码不正确! 请输入三位数字, 可用 x 代表任意一位 (如 4xx)。"),
                                         QString::fromUtf8("开始时间晚于结束时间!")}));
    QVERIFY(!page.Searching());
    QCOMPARE(page.RecordCount(), std::size_t(10));
  }

  // A time range and, in the operation log, its text.
  void OperationSearchByTextAndTime() {
    with_config([](SiteConfig& c) { set_text(c.site_name, "Night Shop"); });
    for (const char* operation : {"BasicSetting", "Save", "LogOptions", "Save"}) write_operation_entry(operation);
    COperationLogPage page;
    // Taken before the search, as the log may hold entries besides the four written here; ending
    // the search must bring back this number.
    const std::size_t all = page.RecordCount();
    SearchAnswer answer;
    answer.steps = [](CLogSearchDialog& dialog) {
      // The operation log has neither client addresses nor several files, so the dialog does not
      // create these fields and their accessors give null.
      QVERIFY(!dialog.AddressEdit());
      QVERIFY(!dialog.AllFilesCheck());
      // Lower case finds both "Save" entries. Neither the other two operations nor the site name
      // contain the word.
      dialog.TextEdit()->setText("save");
      dialog.FromCheck()->setChecked(true);
      dialog.FromEdit()->setDateTime(QDateTime::currentDateTime().addSecs(-3600));
      dialog.OkButton()->click();
    };
    page.Search();
    QTRY_VERIFY(!page.SearchJob()->IsRunning());
    QCOMPARE(page.RecordCount(), std::size_t(2));
    QCOMPARE(Cell(&page, 0, 4), QString("Save"));
    QCOMPARE(Cell(&page, 1, 5), QString("Night Shop"));
    answer.steps = [](CLogSearchDialog& dialog) {
      // The text and the ticked start time are still set from the last search. Moving the start an
      // hour ahead of now puts all entries before the range.
      dialog.FromEdit()->setDateTime(QDateTime::currentDateTime().addSecs(3600));
      dialog.OkButton()->click();
    };
    page.Search();
    QTRY_VERIFY(!page.SearchJob()->IsRunning());
    QCOMPARE(page.RecordCount(), std::size_t(0));
    QCOMPARE(page.findChild<QLabel*>("log_empty")->text(), QString::fromUtf8("没有符合条件的记录"));
    page.EndSearch();
    QCOMPARE(page.RecordCount(), all);
  }

  // The scan runs beside the GUI thread: the page comes back at once, the
  // event loop runs while it scans, and Stop ends it early.
  void ALongSearchLeavesTheWindowPaintingAndCanBeStopped() {
    QByteArray lines;
    // So many lines that the scan is still running when Search returns; with a short file the
    // checks right after it could find the job already done.
    for (int n = 0; n < 400000; ++n) {
      lines += "10.0.0.1 - - [17/Dec/2026 09:05:03 ] \"GET /a HTTP/1.1 \" 200\n";
    }
    base_->Write(kAccessFile, lines);
    CAccessLogPage page;
    page.resize(800, 400);
    page.show();
    int ticks = 0;
    QTimer clock;
    // The ticks are counted by the event loop of this thread. Had the scan blocked it, the count
    // would still be 0 at the end.
    QObject::connect(&clock, &QTimer::timeout, [&ticks] { ++ticks; });
    clock.start(1);
    SearchAnswer answer;
    answer.steps = [](CLogSearchDialog& dialog) {
      dialog.TextEdit()->setText("/a");
      dialog.OkButton()->click();
    };
    page.Search();
    QVERIFY(page.SearchJob()->IsRunning());
    QCOMPARE(page.findChild<QPushButton*>("search_button")->text(), QString::fromUtf8("停止"));
    QTRY_VERIFY_WITH_TIMEOUT(!page.SearchJob()->IsRunning(), 20000);
    QVERIFY(ticks > 0);
    QCOMPARE(page.RecordCount(), std::size_t(400000));
    QCOMPARE(Model(&page)->rowCount(), 25);

    // Stopped before it has read much.
    page.Refresh();  // runs it again
    QVERIFY(page.SearchJob()->IsRunning());
    page.findChild<QPushButton*>("search_button")->click();
    QTRY_VERIFY(!page.SearchJob()->IsRunning());
    // The scan may reach the end of the file before it notices the request to stop. The text is
    // therefore checked just when the job says it was stopped; the button changes back in both
    // cases.
    if (page.SearchJob()->WasStopped()) {
      QVERIFY(StripText(&page).startsWith(QString::fromUtf8("搜索已停止: 已找到 ")));
    }
    QCOMPARE(page.findChild<QPushButton*>("search_button")->text(), QString::fromUtf8("返回日志"));
  }

  // Last: the engine runs once in this process. The whole console: the main
  // window, the engine runner, real requests on loopback, real log files.
  void EngineInTheConsoleProcessFillsThePages() {
    using namespace std::chrono_literals;
    test::Origin origin;
    test::FirewallOptions options;
    options.site_name = "Bastivo demo site";
    options.backend_port = origin.port();
    // Both ports are picked at run time, so the engine and the origin behind it do not depend on
    // fixed ports being free on the machine.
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
    // Switching the log on through the page and its Apply button also leaves the LogOptions entry
    // that the operation log is checked for below.
    log_options->findChild<QCheckBox*>("access_log_check")->click();
    log_options->findChild<QPushButton*>("apply_button")->click();

    // The spy is attached before the command is given, so the signal cannot come too early to be
    // counted.
    QSignalSpy started(&runner, &CEngineRunner::StartFinished);
    window.RunCommand(kCmdStart);
    QVERIFY(started.wait(10000));
    QCOMPARE(started.at(0).at(0).toBool(), true);
    // StartFinished reports how the start went; the first request still waits until the port takes
    // connections.
    QVERIFY(test::wait_for_port(options.listen_port, 5s));
    const char* const accepted[] = {"/", "/index.html", "/shop/cart?item=12", "/images/logo.png", "/about.html"};
    for (const char* target : accepted) {
      test::RawClient client(options.listen_port);
      QVERIFY(client.send_all(std::string("GET ") + target + " HTTP/1.1\r\nHost: shop\r\n\r\n"));
      QCOMPARE(client.read_response().status, 200);
    }
    // Each line meets one filter: DELETE and PUT the method filter, site.bak the file rule, and
    // the login query the basic rule. In that rule's keyword "or.1=1" the dot stands for any
    // character, so it fits the plus sign as well as a decoded blank.
    const char* const refused[] = {"DELETE /index.html HTTP/1.1", "GET /backup/site.bak HTTP/1.1",
                                   "GET /login?user=x+or+1=1 HTTP/1.1", "PUT /upload HTTP/1.1"};
    for (const char* line : refused) {
      test::RawClient client(options.listen_port);
      QVERIFY(client.send_all(std::string(line) + "\r\nHost: shop\r\n\r\n"));
      // Waits for the engine to close the connection before the next request is sent, which keeps
      // the rows in the order of this list. The answer itself is not examined; the attack log
      // shows the refusals.
      client.read_until_close(5s);
    }

    // Showing a log node refreshes its page.
    test::ShowNodeAt1280x800(window, kNodeAccessLog);
    CPage* access = window.NodePage(kNodeAccessLog);
    // The five accepted requests and no more: the four refused ones appear in the attack log
    // instead.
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

    // Search is enabled on the log pages and its results replace the rows.
    QTRY_VERIFY(window.Action(kCmdSearch)->isEnabled());
    {
      SearchAnswer answer;
      answer.steps = [](CLogSearchDialog& dialog) {
        dialog.AddressEdit()->setText("127.0.0.0/8");
        dialog.StatusEdit()->setText("4xx");
        dialog.RuleBox()->setCurrentText("BASIC");
        // All four refused requests come from loopback, so the address cannot tell them apart; the
        // rule leaves the single BASIC record.
        dialog.AllFilesCheck()->setChecked(true);
        test::SaveShot(dialog.grab().toImage(), "log_search_dialog");
        dialog.OkButton()->click();
      };
      window.Action(kCmdSearch)->trigger();
    }
    // NodePage hands out the general page type, while the search job belongs to the log pages,
    // hence the cast.
    QTRY_VERIFY(!static_cast<CLogPage*>(attack)->SearchJob()->IsRunning());
    QCOMPARE(Model(attack)->rowCount(), 1);
    QCOMPARE(Cell(attack, 0, 8), QString("BASIC:or 1=1"));
    QTRY_COMPARE(window.findChild<QLabel*>("pagingText")->text(), QString::fromUtf8("第 1 页 / 共 1 页    找到 1 条记录"));
    test::SaveShot(window.grab().toImage(), "attack_log_search");
    static_cast<CLogPage*>(attack)->EndSearch();

    test::ShowNodeAt1280x800(window, kNodeOperationLog);
    CPage* operation = window.NodePage(kNodeOperationLog);
    QStringList operations;
    for (int row = 0; row < Model(operation)->rowCount(); ++row) operations << Cell(operation, row, 4);
    // The entries in the order of the steps above: the first entry of the log, the Apply on the
    // options page and the start. The engine has not been stopped yet, so no entry for that is
    // expected.
    QCOMPARE(operations, (QStringList{"Initial", "LogOptions", "StartService"}));
    QCOMPARE(Cell(operation, 0, 5), QString("Bastivo demo site"));
    CheckHeadersFit(operation);
    test::SaveShot(window.grab().toImage(), "operation_log");

    // The engine must have ended before the test does, because cleanup then gives up the directory
    // that holds its configuration and log files.
    QSignalSpy stopped(&runner, &CEngineRunner::StopFinished);
    window.RunCommand(kCmdStop);
    QVERIFY(stopped.wait(10000));
    QVERIFY(!engine_is_running());
  }

 private:
  // Held by pointer so that a test can exchange it for a directory with another configuration in
  // the middle of its run.
  std::unique_ptr<test::EngineBaseDir> base_;
};

BASTIVO_CONSOLE_TEST_MAIN(LogPagesTest)
#include "log_pages_test.moc"
