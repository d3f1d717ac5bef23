// The request methods and buffer length pages over a real config.xml: rows
// from the rules, rebuilds that never set the modified flag, check boxes and
// typed lengths that reach the rules at once, and the lengths dropped.
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>

#include "config/site_config.h"
#include "console/rulepages/buffer_length_page.h"
#include "console/rulepages/request_methods_page.h"
#include "console/rulepages/rulepages_texts.h"
#include "control/rule_edits.h"
#include "tests/console/rulepages/rule_page_test_util.h"
#include "tests/console/support/console_test.h"

using namespace bastivo;
using namespace bastivo::test;

namespace {

// Reads the statuses back through rule_rows in list order, so one comparison covers the whole list
// and also notices a neighbouring rule changed by mistake.
std::vector<int> Statuses(RuleList list) {
  std::vector<int> out;
  for (const RuleRow& row : rule_rows(list)) out.push_back(row.status);
  return out;
}

// For the buffer rules the value is the length as a number: 0080 typed into row 1 comes back here
// as 80, while the cell still reads 0080.
std::vector<int> Values(RuleList list) {
  std::vector<int> out;
  for (const RuleRow& row : rule_rows(list)) out.push_back(row.value);
  return out;
}

QStringList Column(const CListRowsModel* rows, int column) {
  QStringList out;
  for (int row = 0; row < rows->rowCount(); ++row) out << rows->Text(row, column);
  return out;
}

const char kNoFilters[] =
    "  <filter type=\"method\"/>\n  <filter type=\"buffer\"/>\n  <filter type=\"group\"/>\n"
    "  <filter type=\"file\" enable=\"1\"/>\n  <filter type=\"basic\"/>\n";

}  // namespace

// Qt Test runs init before each test function and before each row of TypedLengths, so every run
// starts from the same rules: GET, POST and HEAD with statuses 1, 0, 1, the lengths 100, 80 and
// 65535, and a modified flag of 0. The rules are global, so the pages and the helpers above look
// at the same lists.
class SimplePagesTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { LoadConfig(dir_); }
  void cleanupTestCase() { config_free(&site_config()); }

  void EmptyListsShowOnlyTheirHeaders() {
    // Loaded over what init has set up and before the pages exist, because a page fills its list
    // when it is constructed.
    LoadConfig(dir_, kNoFilters);
    CRequestMethodsPage methods;
    CBufferLengthPage buffers;
    QCOMPARE(methods.List()->Rows()->rowCount(), 0);
    QCOMPARE(methods.List()->Rows()->Headers(),
             (QStringList{QString::fromUtf8("过滤行为"), QString::fromUtf8("请求方法"), QString::fromUtf8("描述")}));
    QCOMPARE(buffers.List()->Rows()->rowCount(), 0);
    QCOMPARE(buffers.List()->Rows()->Headers(),
             (QStringList{QString::fromUtf8("过滤行为"), QString::fromUtf8("类型"), QString::fromUtf8("长度"),
                          QString::fromUtf8("描述")}));
    QCOMPARE(MessageCatalog::Twin(kTextMethodHeader), QString("Method"));
    methods.resize(600, 300);
    methods.show();
    QVERIFY(QTest::qWaitForWindowExposed(&methods));
    // With no rows the click hits no item; neither it nor the rebuilds below may set the flag.
    QTest::mouseClick(methods.List()->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    methods.Refresh();
    buffers.Refresh();
    QCOMPARE(is_modified(), 0);
  }

  void MethodRowsMirrorTheRulesAndRebuildsLeaveTheFlag() {
    CRequestMethodsPage page;
    // Watches the model through every rebuild below; in QtTest mode a signal that does not fit the
    // rows is reported as a failure of this test.
    QAbstractItemModelTester tester(page.List()->Rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    const CListRowsModel* rows = page.List()->Rows();
    QCOMPARE(Column(rows, 1), (QStringList{"GET", "POST", "HEAD"}));
    QCOMPARE(Column(rows, 2), (QStringList{"read", "submit", ""}));
    // "Permit" in every row, checked or not.
    QCOMPARE(Column(rows, 0), QStringList(3, QString::fromUtf8("允许")));
    QVERIFY(rows->IsChecked(0));
    QVERIFY(!rows->IsChecked(1));
    QVERIFY(rows->IsChecked(2));
    // Twice, so that a rebuild over rows that a rebuild has filled is covered too. Setting the
    // boxes again must not pass for clicks, which would write statuses and set the flag.
    page.Refresh();
    page.Refresh();
    QCOMPARE(is_modified(), 0);
    QCOMPARE(Statuses(RuleList::Methods), (std::vector<int>{1, 0, 1}));
    // A change behind the page (the wizard's) shows at the next rebuild.
    set_rule_status(RuleList::Methods, 1, 1);
    page.Refresh();
    QVERIFY(rows->IsChecked(1));
    QCOMPARE(is_modified(), 0);
  }

  void MethodSelectionChangesNothingAndGetTogglesAtOnce() {
    CRequestMethodsPage page;
    page.resize(700, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    CCheckedListCtrl* list = page.List();
    // Both clicks land in text cells: they move the selection to row 2, but a status changes only
    // through the check box.
    ClickCell(list, 1, 1);
    ClickCell(list, 2, 2);
    QCOMPARE(list->SelectedRow(), 2);
    QCOMPARE(Statuses(RuleList::Methods), (std::vector<int>{1, 0, 1}));
    QCOMPARE(is_modified(), 0);

    ClickCheckBox(list, 0);
    QCOMPARE(Statuses(RuleList::Methods), (std::vector<int>{0, 0, 1}));
    QCOMPARE(is_modified(), 1);
    // Cleared so that the 1 expected below comes from the second click and not from the first.
    set_modified(0);
    ClickCheckBox(list, 0);
    QCOMPARE(Statuses(RuleList::Methods), (std::vector<int>{1, 0, 1}));
    QCOMPARE(is_modified(), 1);
  }

  void ColumnWidthsShareTheClientWidth() {
    CRequestMethodsPage methods;
    CBufferLengthPage buffers;
    for (CPage* page : {static_cast<CPage*>(&methods), static_cast<CPage*>(&buffers)}) {
      page->resize(1000, 400);
      page->show();
      QVERIFY(QTest::qWaitForWindowExposed(page));
    }
    // The shares are cut to whole pixels. With a viewport of 985 the columns get 98 - 1 = 97, 147
    // - 1 = 146 and 738 - 1 = 737, together 980, which still fits.
    const int w = methods.List()->viewport()->width();
    QCOMPARE(methods.List()->columnWidth(0), w * 10 / 100 - 1);
    QCOMPARE(methods.List()->columnWidth(1), w * 15 / 100 - 1);
    QCOMPARE(methods.List()->columnWidth(2), w * 75 / 100 - 1);
    // Here the last column alone gives up pixels: at 985 the widths are 98, 197, 147 and 541 - 2 =
    // 539, together 981, so the scroll bar has nothing to scroll.
    const int b = buffers.List()->viewport()->width();
    QCOMPARE(buffers.List()->columnWidth(0), b * 10 / 100);
    QCOMPARE(buffers.List()->columnWidth(1), b * 20 / 100);
    QCOMPARE(buffers.List()->columnWidth(2), b * 15 / 100);
    QCOMPARE(buffers.List()->columnWidth(3), b * 55 / 100 - 2);
    QCOMPARE(buffers.List()->horizontalScrollBar()->maximum(), 0);
  }

  // cell is the text right after Return, value the number in the rule. Row 0 starts at 100 and row
  // 1 at 80; a dropped text brings the old cell back and leaves the flag at 0.
  void TypedLengths_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("modified");
    QTest::newRow("65535 accepted") << 0 << "65535" << "65535" << 65535 << 1;
    QTest::newRow("65536 dropped") << 0 << "65536" << "100" << 100 << 0;
    QTest::newRow("0 dropped") << 0 << "0" << "100" << 100 << 0;
    QTest::newRow("no digits dropped") << 0 << "" << "100" << 100 << 0;
    // Twenty digits do not fit in 64 bits, so a conversion that wrapped round could end on a
    // number within the range.
    QTest::newRow("far too many digits dropped") << 0 << "99999999999999999999" << "100" << 100 << 0;
    QTest::newRow("1 accepted") << 0 << "1" << "1" << 1 << 1;
    // The text differs from 80, so it counts as an edit although the number stays the same; the
    // next row repeats the text itself and does not.
    QTest::newRow("0080 over 80") << 1 << "0080" << "0080" << 80 << 1;
    QTest::newRow("same text again") << 0 << "100" << "100" << 100 << 0;
  }

  void TypedLengths() {
    QFETCH(int, row);
    QFETCH(QString, typed);
    CBufferLengthPage page;
    page.resize(800, 300);
    page.show();
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    CEditableListCtrl* list = page.List();
    // The first click selects the row through another column, so that the second one lands on the
    // length of a selected row and opens the editor.
    ClickCell(list, row, 1);
    ClickCell(list, row, CBufferLengthPage::kLengthColumn);
    CCellEditor* editor = list->Editor();
    QVERIFY(editor);
    QCOMPARE(editor->selectedText(), list->Rows()->Text(row, CBufferLengthPage::kLengthColumn));
    // Typing replaces the selected text; an empty text needs the selection gone.
    if (typed.isEmpty()) QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClicks(editor, typed);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!list->Editor());
    // QTEST compares with the named column of the current data row, which is why cell, value and
    // modified are not fetched above.
    QTEST(list->Rows()->Text(row, CBufferLengthPage::kLengthColumn), "cell");
    QTEST(Values(RuleList::Buffers)[std::size_t(row)], "value");
    QTEST(is_modified(), "modified");
    // The next rebuild shows the rule's number.
    page.Refresh();
    QCOMPARE(list->Rows()->Text(row, CBufferLengthPage::kLengthColumn),
             QString::number(Values(RuleList::Buffers)[std::size_t(row)]));
  }

  void PageDestroyedWithAnEditorOpen() {
    // On the heap, so that the page can be deleted while its editor is still open.
    auto* page = new CBufferLengthPage;
    page->resize(800, 300);
    page->show();
    page->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(page));
    ClickCell(page->List(), 0, 1);
    ClickCell(page->List(), 0, 2);
    QVERIFY(page->List()->Editor());
    QTest::keyClicks(page->List()->Editor(), "7");
    delete page;
    QCoreApplication::processEvents();
    // The edit was neither delivered to a page half gone nor left behind.
    QCOMPARE(Values(RuleList::Buffers), (std::vector<int>{100, 80, 65535}));
  }

  void EscAndCheckBoxesOnTheBufferPage() {
    CBufferLengthPage page;
    QAbstractItemModelTester tester(page.List()->Rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    page.resize(800, 300);
    page.show();
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    CEditableListCtrl* list = page.List();
    QCOMPARE(Column(list->Rows(), 2), (QStringList{"100", "80", "65535"}));
    QCOMPARE(is_modified(), 0);
    ClickCell(list, 0, 1);
    ClickCell(list, 0, 2);
    QVERIFY(list->Editor());
    QTest::keyClicks(list->Editor(), "5000");
    // Return would have accepted 5000, so the 100 below shows that Escape cancels and not that the
    // range check dropped the length.
    QTest::keyClick(list->Editor(), Qt::Key_Escape);
    QTRY_VERIFY(!list->Editor());
    QCOMPARE(list->Rows()->Text(0, 2), QString("100"));
    QCOMPARE(Values(RuleList::Buffers), (std::vector<int>{100, 80, 65535}));
    QCOMPARE(is_modified(), 0);

    // A box sets status; the value stays the number in the cell.
    ClickCheckBox(list, 1);
    QCOMPARE(Statuses(RuleList::Buffers), (std::vector<int>{1, 1, 1}));
    QCOMPARE(Values(RuleList::Buffers), (std::vector<int>{100, 80, 65535}));
    QCOMPARE(is_modified(), 1);
  }

 private:
  // One directory serves all tests, since each LoadConfig is handed the same one; it is removed
  // together with the test object.
  QTemporaryDir dir_;
};

BASTIVO_CONSOLE_TEST(SimplePagesTest)
#include "simple_pages_test.moc"
