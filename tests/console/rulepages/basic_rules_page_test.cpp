// The basic rules page over a real config.xml: a tab per group, rules on the
// first tab of their group id, rules of unknown groups kept, check marks
// written back across tab switches with the flag set once, and groups beyond
// the tenth given tabs of their own.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "config/site_config.h"
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include "console/base/message_box.h"
#include "console/rulepages/basic_rule_dialog.h"
#include "console/rulepages/basic_rules_page.h"
#include "console/rulepages/places_box.h"
#include "console/rulepages/rule_page_support.h"
#include "control/config_access.h"
#include "control/rule_edits.h"
#include "rules/rule_entry.h"
#include "tests/console/rulepages/rule_page_test_util.h"
#include "tests/console/support/console_test.h"

using namespace bastivo;
using namespace bastivo::test;

namespace {

// Reads column 1 of the rows now listed, so the result follows the current tab and its display
// order. Callers switch tabs first and then compare.
QStringList RowNames(const CBasicRulesPage& page) {
  QStringList out;
  for (int row = 0; row < page.List()->Rows()->rowCount(); ++row) out << page.List()->Rows()->Text(row, 1);
  return out;
}

// Asks the configuration through rule_rows rather than the page, so a test can tell a changed row
// from a changed rule. An unknown name gives -1, which matches neither 0 nor 1, so a misspelt or
// lost rule fails the comparison instead of passing as switched off.
int BasicStatus(const char* name) {
  for (const RuleRow& row : rule_rows(RuleList::Basic))
    if (row.name == name) return row.status;
  return -1;
}

// n groups with ids 1..n, one rule per group named rule<id>.
std::string ManyGroups(int n) {
  // Both sections are opened here and closed only in the return, so n = 0 still gives well-formed,
  // empty group and basic lists. For n = 12 the last pair is group12 with id 12 and rule12 with
  // keyword k12. Every rule starts valid, so a first click switches it off.
  std::string groups = "  <filter type=\"group\">\n";
  std::string rules = "  <filter type=\"basic\">\n";
  for (int id = 1; id <= n; ++id) {
    const std::string text = std::to_string(id);
    groups += "   <rule name=\"group" + text + "\" status=\"valid\" id=\"" + text + "\"/>\n";
    rules += "   <rule name=\"rule" + text + "\" keyword=\"k" + text + "\" status=\"valid\" group=\"" + text + "\"/>\n";
  }
  return "  <filter type=\"method\"/>\n  <filter type=\"buffer\"/>\n" + groups + "  </filter>\n" +
         "  <filter type=\"file\" enable=\"1\"/>\n" + rules + "  </filter>\n";
}

// One group with a pattern rule, a detector rule out of force and one that
// names no detector.
std::string DetectorRules() {
  // The rules' order matters to the tests: row 0 is the pattern rule in force, row 1 the detector
  // rule with status invalid, row 2 the one whose detector "sqll" is one letter away from "sql".
  return "  <filter type=\"method\"/>\n  <filter type=\"buffer\"/>\n"
         "  <filter type=\"group\">\n   <rule name=\"SQL\" status=\"valid\" id=\"1\"/>\n  </filter>\n"
         "  <filter type=\"file\" enable=\"1\"/>\n"
         "  <filter type=\"basic\">\n"
         "   <rule name=\"union\" keyword=\"union.+select\" status=\"valid\" description=\"UNION SELECT\" group=\"1\"/>\n"
         "   <rule name=\"sqli_detector\" status=\"invalid\" description=\"SQL by its grammar\" group=\"1\" "
         "detector=\"sql\"/>\n"
         "   <rule name=\"typo\" status=\"valid\" group=\"1\" detector=\"sqll\"/>\n"
         "  </filter>\n";
}

// What the rule dialog showed when the page opened it.
struct Shown {
  // Filled by the dialog handler before it touches the check box, so enabled is the state the
  // dialog opened with, not the one it was left in.
  QString name, description, kind, check;
  bool enabled = false;
  bool read_only = false;
};

}  // namespace

// Each test compares up to three things: the rows the list shows, the rules as rule_rows reads
// them from the configuration, and the is_modified flag. A change made by the user has to reach
// all three, while a change made behind the page must not raise the flag.
class BasicRulesPageTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before every test function, so no test sees the rules or the flag another
  // one left. Tests that need other filters load again before they build their page.
  void init() { LoadConfig(dir_); }
  // Runs once, after the last test function.
  void cleanupTestCase() { config_free(&site_config()); }

  // The descriptions config.xml holds are the rows' tool tips; a rule's
  // pattern problem comes first.
  void DescriptionsAreTheRowsToolTips() {
    LoadConfig(dir_, "  <filter type=\"group\">\n"
                     "   <rule name=\"SQL\" status=\"valid\" id=\"1\"/>\n"
                     "  </filter>\n"
                     "  <filter type=\"basic\">\n"
                     "   <rule name=\"union\" keyword=\"union\" status=\"valid\" group=\"1\" "
                     "description=\"UNION SELECT appended to a parameter\"/>\n"
                     "   <rule name=\"bare\" keyword=\"bare\" status=\"valid\" group=\"1\"/>\n"
                     "   <rule name=\"broken\" keyword=\"(\" status=\"valid\" group=\"1\" description=\"open\"/>\n"
                     "  </filter>\n");
    CBasicRulesPage page;
    const CListRowsModel* rows = page.List()->Rows();
    QCOMPARE(RowNames(page), (QStringList{"union", "bare", "broken"}));
    // The name column and the check mark column answer with the same tip, so it appears wherever
    // the pointer rests on either.
    QCOMPARE(rows->data(rows->index(0, 1), Qt::ToolTipRole).toString(),
             QString("UNION SELECT appended to a parameter"));
    QCOMPARE(rows->data(rows->index(0, 0), Qt::ToolTipRole).toString(),
             QString("UNION SELECT appended to a parameter"));
    // Without a description the model returns an invalid QVariant, not an empty string.
    QVERIFY(!rows->data(rows->index(1, 1), Qt::ToolTipRole).isValid());
    const QString broken = rows->data(rows->index(2, 1), Qt::ToolTipRole).toString();
    // "(" is an unclosed group and cannot compile. The tip is the problem, then a line break, then
    // the description "open"; only its two ends are compared, which leaves the wording of the
    // compile error free.
    QVERIFY2(broken.startsWith(QString::fromUtf8("此规则的模式无法编译")) && broken.endsWith("\nopen"), qPrintable(broken));
  }

  void TabsFollowTheGroupsAndRulesTheirFirstGroup() {
    CBasicRulesPage page;
    // Stays attached to the model for the whole test, so an inconsistent reset or row signal
    // during any of the tab switches below is reported as a test failure.
    QAbstractItemModelTester tester(page.List()->Rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(page.Tabs()->count(), 4);
    QCOMPARE(page.Tabs()->tabText(0), QString("SQL"));
    QCOMPARE(page.Tabs()->tabText(2), QString("XSS again"));
    QCOMPARE(page.CurrentTab(), 0);
    QCOMPARE(RowNames(page), QStringList{"union"});
    QCOMPARE(page.List()->Rows()->Text(0, 0), QString::fromUtf8("禁止"));
    QCOMPARE(page.List()->Rows()->Headers(),
             (QStringList{QString::fromUtf8("过滤行为"), QString::fromUtf8("规则名称"), QString::fromUtf8("检查位置"),
                          QString::fromUtf8("拦截次数")}));
    // Two groups with one id: every rule on the first of the two tabs.
    page.Tabs()->setCurrentIndex(1);
    QCOMPARE(page.CurrentTab(), 1);
    QCOMPARE(RowNames(page), (QStringList{"script", "onload"}));
    QVERIFY(!page.List()->Rows()->IsChecked(0));
    QVERIFY(page.List()->Rows()->IsChecked(1));
    page.Tabs()->setCurrentIndex(2);
    QCOMPARE(page.List()->Rows()->rowCount(), 0);
    page.Tabs()->setCurrentIndex(3);
    QCOMPARE(RowNames(page), QStringList{"probe"});
    // The rule of group 99 is on no tab.
    for (const TabSlot& slot : page.Slots()) QVERIFY(std::find(slot.links.begin(), slot.links.end(), 4u) == slot.links.end());
    // Visiting every tab fills the list again each time; none of that may count as an edit.
    QCOMPARE(is_modified(), 0);
  }

  void CheckMarkSurvivesTabSwitchesAndTheFlagIsSetOnce() {
    CBasicRulesPage page;
    page.resize(800, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.Tabs()->setCurrentIndex(1);
    QCOMPARE(is_modified(), 0);
    ClickCheckBox(page.List(), 0);
    // The click is in the configuration at once, without leaving the tab or confirming anything.
    QCOMPARE(BasicStatus("script"), 1);
    QCOMPARE(is_modified(), 1);
    // Cleared by hand so that the tab switches below would show up if filling the list wrote the
    // check marks back.
    set_modified(0);
    page.Tabs()->setCurrentIndex(0);
    page.Tabs()->setCurrentIndex(1);
    QVERIFY(page.List()->Rows()->IsChecked(0));
    QCOMPARE(BasicStatus("script"), 1);
    QCOMPARE(is_modified(), 0);
    // A selection alone changes nothing.
    ClickCell(page.List(), 1, 1);
    QCOMPARE(is_modified(), 0);
    // Switched back off.
    ClickCheckBox(page.List(), 0);
    QCOMPARE(BasicStatus("script"), 0);
    QCOMPARE(is_modified(), 1);
  }

  void RulesOfUnknownGroupsKeepTheirStatus() {
    CBasicRulesPage page;
    // Visits all four tabs, ending on the empty one, so the page has had every chance to write
    // rows back before the rule without a tab is looked at.
    for (int tab : {1, 3, 0, 2}) page.Tabs()->setCurrentIndex(tab);
    page.Refresh();
    QCOMPARE(BasicStatus("orphan"), 1);
    // Index 4 is orphan's position in the whole basic list, not a row of a tab. The new 0 must
    // outlive the next tab switch; a page that wrote back remembered states would restore the 1.
    set_rule_status(RuleList::Basic, 4, 0);
    page.Tabs()->setCurrentIndex(1);
    QCOMPARE(BasicStatus("orphan"), 0);
    QCOMPARE(is_modified(), 0);
  }

  void ChangesBehindThePageShowOnRefreshAndOnTheNextTab() {
    // The indices below count through the configuration's list: 0 is union on the shown tab, 3 is
    // probe on the last tab. Refresh brings in the first; the second needs only the switch to its
    // tab.
    CBasicRulesPage page;
    // As the wizard would: the shown tab and another one.
    set_rule_status(RuleList::Basic, 0, 1);
    set_rule_status(RuleList::Basic, 3, 0);
    page.Refresh();
    QVERIFY(page.List()->Rows()->IsChecked(0));
    page.Tabs()->setCurrentIndex(3);
    QVERIFY(!page.List()->Rows()->IsChecked(0));
    QCOMPARE(BasicStatus("union"), 1);
    QCOMPARE(is_modified(), 0);
  }

  void NoGroupsNoTabsNoRows() {
    LoadConfig(dir_, ManyGroups(0));
    CBasicRulesPage page;
    // With no tab there is no current group either, and both the constructor and Refresh have to
    // cope with that.
    QCOMPARE(page.Tabs()->count(), 0);
    QCOMPARE(page.List()->Rows()->rowCount(), 0);
    page.Refresh();
    QCOMPARE(is_modified(), 0);
  }

  void GroupsBeyondTheTenthGetTabsOfTheirOwn() {
    LoadConfig(dir_, ManyGroups(12));
    CBasicRulesPage page;
    QCOMPARE(page.Tabs()->count(), 12);
    // Tab positions start at 0 and group ids at 1, so tab 11 holds the group with id 12 and its
    // single rule.
    page.Tabs()->setCurrentIndex(11);
    QCOMPARE(page.CurrentTab(), 11);
    QCOMPARE(RowNames(page), QStringList{"rule12"});
    page.resize(800, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    ClickCheckBox(page.List(), 0);
    QCOMPARE(BasicStatus("rule12"), 0);
    QCOMPARE(is_modified(), 1);
  }

  // A detector rule is a row like any other; the dialog a double click or
  // Edit opens says what the rule checks with, and puts it in or out of
  // force as its check box does: the rule follows at OK, not at Cancel.
  void EditShowsWhatARuleChecksWithAndPutsItInForce() {
    LoadConfig(dir_, DetectorRules());
    CBasicRulesPage page;
    page.resize(800, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(RowNames(page), (QStringList{"union", "sqli_detector", "typo"}));
    QVERIFY(!page.List()->Rows()->IsChecked(1));
    // Being out of force is no problem in itself: a rule with a usable detector reports an empty
    // text, and only the unknown detector name gets a message.
    QCOMPARE(page.List()->Rows()->RowProblem(1), QString());
    QCOMPARE(page.List()->Rows()->RowProblem(2),
             QString::fromUtf8("此规则的检测器无法使用, 从不匹配: the detector \"sqll\" is none of sql, html, shell, path"));

    // The handler below captures shown and answer by reference: each opening overwrites shown, and
    // changing answer later makes the same handler cancel.
    Shown shown;
    int answer = QDialog::Accepted;
    MessageBoxes::SetDialogHandler([&](QDialog* dialog) {
      auto* rule = qobject_cast<CBasicRuleDialog*>(dialog);
      if (rule == nullptr) return int(QDialog::Rejected);
      shown = {rule->NameLabel()->text(), rule->DescriptionLabel()->text(), rule->KindLabel()->text(),
               rule->CheckEdit()->text(), rule->EnableBox()->isChecked(), rule->CheckEdit()->isReadOnly()};
      // Flips the box on every opening, so the Cancel case also has a pending change that must be
      // dropped.
      rule->EnableBox()->setChecked(!rule->EnableBox()->isChecked());
      return answer;
    });

    page.List()->SelectRow(1);
    QTest::mouseDClick(page.List()->viewport(), Qt::LeftButton, {}, CellPoint(page.List(), 1, 1));
    QCOMPARE(shown.name, QString("sqli_detector"));
    QCOMPARE(shown.description, QString("SQL by its grammar"));
    QCOMPARE(shown.kind, QString::fromUtf8("检测器"));
    QCOMPARE(shown.check, QString::fromUtf8("SQL 语法分析 (sql)"));
    QVERIFY2(shown.read_only, "what a rule checks with is shown, not edited");
    QVERIFY(!shown.enabled);
    // The rule began at 0, the handler ticked the box and OK carried it over, so status, row and
    // flag have all moved.
    QCOMPARE(BasicStatus("sqli_detector"), 1);
    QVERIFY(page.List()->Rows()->IsChecked(1));
    QCOMPARE(is_modified(), 1);

    // A pattern rule through the pop-up menu's Edit; Cancel keeps it.
    set_modified(0);
    answer = QDialog::Rejected;
    QString menu_entry;
    // Takes the menu's first entry and keeps its text, which is compared later to prove that the
    // entry chosen was Edit.
    MessageBoxes::SetMenuHandler([&](QMenu* menu) -> QAction* {
      menu_entry = menu->actions().value(0)->text();
      return menu->actions().value(0);
    });
    page.List()->SelectRow(0);
    emit page.List()->customContextMenuRequested(CellPoint(page.List(), 0, 1));
    // Both handlers refer to locals of this test, so they are removed before those go out of
    // scope.
    MessageBoxes::SetMenuHandler({});
    MessageBoxes::SetDialogHandler({});
    QCOMPARE(menu_entry, QString::fromUtf8("编辑(&E)"));
    QCOMPARE(shown.kind, QString::fromUtf8("模式"));
    QCOMPARE(shown.check, QString("union.+select"));
    QVERIFY(shown.enabled);
    QCOMPARE(BasicStatus("union"), 1);
    QCOMPARE(is_modified(), 0);

    // The dialog's texts fit at its size.
    CBasicRuleDialog dialog;
    dialog.SetRule(rule_rows(RuleList::Basic)[1], true);
    dialog.show();
    // Lets the pending show and layout events run, since the widths measured below are settled
    // only after that.
    QApplication::processEvents();
    for (QWidget* text : dialog.findChildren<QWidget*>()) {
      // Labels and check boxes cannot scroll, so text wider than the widget would be cut; other
      // widgets are passed over.
      if (!qobject_cast<QLabel*>(text) && !qobject_cast<QCheckBox*>(text)) continue;
      if (text->width() < text->minimumSizeHint().width())
        QFAIL(qPrintable(QString("%1 is cut").arg(text->objectName())));
    }
  }

  // The dialog also shows the view a pattern reads and where the rule
  // looks, the places as the configuration holds them: OK applies the places
  // ticked (the row shows them, the flag is set), Cancel changes nothing, no
  // place at all is refused with a message. Nothing is added or removed.
  void EditShowsTheViewAndChangesThePlaces() {
    // The view is set in the configuration before the page is built, so the dialog has something
    // other than the rule's loaded value to show.
    with_config([](SiteConfig& config) {
      for (RuleEntry& rule : list_entries<RuleEntry>(config.basic_rules)) {
        if (rule.name == "union") rule.view = RuleView::decoded;
      }
    });
    CBasicRulesPage page;
    page.resize(900, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(page.List()->Rows()->Text(0, CBasicRulesPage::kPlacesColumn), QString::fromUtf8("请求目标"));
    const std::size_t rules_before = rule_rows(RuleList::Basic).size();

    QString view;
    PlaceSet shown_places = 0;
    // Places are bits of one set: this is the request target plus body and cookies. Changing tick
    // and accept between openings steers the one handler through OK, Cancel and an empty choice.
    int tick = int(kTargetOnly | place_bit(Place::body) | place_bit(Place::cookies));
    bool accept = true;
    MessageBoxes::SetDialogHandler([&](QDialog* dialog) {
      auto* rule = qobject_cast<CBasicRuleDialog*>(dialog);
      if (rule == nullptr) return int(QDialog::Rejected);
      view = rule->ViewLabel()->text();
      shown_places = rule->Places();
      rule->PlacesBox()->SetPlaces(PlaceSet(tick));
      return int(accept ? QDialog::Accepted : QDialog::Rejected);
    });
    const PlaceSet ticked = PlaceSet(tick);
    page.List()->SelectRow(0);
    QTest::mouseDClick(page.List()->viewport(), Qt::LeftButton, {}, CellPoint(page.List(), 0, 1));
    QCOMPARE(view, QString::fromUtf8("解码后的请求"));
    QCOMPARE(shown_places, kTargetOnly);
    QCOMPARE(rule_rows(RuleList::Basic)[0].places, ticked);
    QCOMPARE(page.List()->Rows()->Text(0, CBasicRulesPage::kPlacesColumn),
             QString::fromUtf8("请求目标、请求体、Cookie"));
    QCOMPARE(is_modified(), 1);
    QCOMPARE(rule_rows(RuleList::Basic).size(), rules_before);

    set_modified(0);
    accept = false;
    tick = int(place_bit(Place::headers));
    page.EditRule();
    // The dialog opens with the places applied by the previous OK, and the headers ticked this
    // time are lost with Cancel.
    QCOMPARE(shown_places, ticked);
    QCOMPARE(rule_rows(RuleList::Basic)[0].places, ticked);
    QCOMPARE(is_modified(), 0);

    accept = true;
    // An empty set answered with OK: the page shows one message, and the rule keeps its three
    // places with the flag still clear.
    tick = 0;
    BoxRecorder boxes;
    page.EditRule();
    QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8("请至少选择一个检查位置!")});
    QCOMPARE(rule_rows(RuleList::Basic)[0].places, ticked);
    QCOMPARE(is_modified(), 0);
    MessageBoxes::SetDialogHandler({});
  }

  void HitCountsAndWidths() {
    CBasicRulesPage page;
    page.resize(1000, 400);
    // The clock that updates the hit counts is idle until the page is shown.
    QVERIFY(!page.HitsClock()->IsActive());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(page.HitsClock()->IsActive());
    const int hits = HitsColumnWidth(page.List());
    // What the hits column leaves is shared as 1/6, 1/2 and 1/3, each less 2 pixels. With w = 900
    // the columns are 148, 448 and 298 wide, 894 together, so they stay within the viewport.
    const int w = page.List()->viewport()->width() - hits;
    QCOMPARE(page.List()->columnWidth(0), w / 6 - 2);
    QCOMPARE(page.List()->columnWidth(1), w / 2 - 2);
    QCOMPARE(page.List()->columnWidth(CBasicRulesPage::kPlacesColumn), w / 3 - 2);
    QCOMPARE(page.List()->columnWidth(CBasicRulesPage::kHitsColumn), hits);
    // The list sits below the tabs, not under them.
    QVERIFY(page.List()->geometry().top() >= page.Tabs()->geometry().bottom());

    QSignalSpy changes(page.List(), &CCheckedListCtrl::ItemChanged);
    with_config([](SiteConfig& config) {
      // Writes the rule's atomic counter directly, as if it had refused seven requests; the page
      // learns of it only when its clock ticks.
      list_entries<RuleEntry>(config.basic_rules).begin()->hits.store(7, std::memory_order_relaxed);
    });
    set_rule_status(RuleList::Basic, 0, 1);
    // A 10 ms interval brings the tick well within the time QTRY_COMPARE keeps polling.
    page.HitsClock()->Timer()->setInterval(10);
    QTRY_COMPARE(page.List()->Rows()->Text(0, CBasicRulesPage::kHitsColumn), QString("7"));
    // Drawing a new count must not pass for a check mark change: no ItemChanged, the status set
    // behind the page stays, and the flag remains clear.
    QCOMPARE(changes.count(), 0);
    QCOMPARE(BasicStatus("union"), 1);
    QCOMPARE(is_modified(), 0);
  }

 private:
  // Shared by all the tests; each LoadConfig call is given this directory, which is deleted along
  // with the test object.
  QTemporaryDir dir_;
};

BASTIVO_CONSOLE_TEST(BasicRulesPageTest)
#include "basic_rules_page_test.moc"
