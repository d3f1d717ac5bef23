// The basic rules page over a real config.xml: a tab per group, rules on the
// first tab of their group id, rules of unknown groups kept, check marks
// written back across tab switches with the flag set once, and groups beyond
// the tenth given tabs of their own.
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "config/site_config.h"
#include "console/rulepages/basic_rules_page.h"
#include "console/rulepages/places_box.h"
#include "console/rulepages/rule_details_dialog.h"
#include "console/rulepages/rule_page_support.h"
#include "control/config_access.h"
#include "control/rule_edits.h"
#include "rules/rule_entry.h"
#include "tests/console/rulepages/rule_page_test_util.h"
#include "tests/console/support/console_test.h"

using namespace bastivo;
using namespace bastivo::test;

namespace {

QStringList RowNames(const CBasicRulesPage& page) {
  QStringList out;
  for (int row = 0; row < page.List()->Rows()->rowCount(); ++row) out << page.List()->Rows()->Text(row, 1);
  return out;
}

int BasicStatus(const char* name) {
  for (const RuleRow& row : rule_rows(RuleList::Basic))
    if (row.name == name) return row.status;
  return -1;
}

// n groups with ids 1..n, one rule per group named rule<id>.
std::string ManyGroups(int n) {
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

}  // namespace

class BasicRulesPageTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { LoadConfig(dir_); }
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
    QCOMPARE(rows->data(rows->index(0, 1), Qt::ToolTipRole).toString(),
             QString("UNION SELECT appended to a parameter"));
    QCOMPARE(rows->data(rows->index(0, 0), Qt::ToolTipRole).toString(),
             QString("UNION SELECT appended to a parameter"));
    QVERIFY(!rows->data(rows->index(1, 1), Qt::ToolTipRole).isValid());
    const QString broken = rows->data(rows->index(2, 1), Qt::ToolTipRole).toString();
    QVERIFY2(broken.startsWith(QString::fromUtf8("此规则的模式无法编译")) && broken.endsWith("\nopen"), qPrintable(broken));
  }

  void TabsFollowTheGroupsAndRulesTheirFirstGroup() {
    CBasicRulesPage page;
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
    QCOMPARE(BasicStatus("script"), 1);
    QCOMPARE(is_modified(), 1);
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
    for (int tab : {1, 3, 0, 2}) page.Tabs()->setCurrentIndex(tab);
    page.Refresh();
    QCOMPARE(BasicStatus("orphan"), 1);
    set_rule_status(RuleList::Basic, 4, 0);
    page.Tabs()->setCurrentIndex(1);
    QCOMPARE(BasicStatus("orphan"), 0);
    QCOMPARE(is_modified(), 0);
  }

  void ChangesBehindThePageShowOnRefreshAndOnTheNextTab() {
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
    QCOMPARE(page.Tabs()->count(), 0);
    QCOMPARE(page.List()->Rows()->rowCount(), 0);
    page.Refresh();
    QCOMPARE(is_modified(), 0);
  }

  void GroupsBeyondTheTenthGetTabsOfTheirOwn() {
    LoadConfig(dir_, ManyGroups(12));
    CBasicRulesPage page;
    QCOMPARE(page.Tabs()->count(), 12);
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

  // A double click on a rule opens its details: name, description, view,
  // pattern and places, as the configuration holds them. OK applies the
  // places ticked (the row shows them, the flag is set), Cancel changes
  // nothing, and no place at all is refused with a message. Nothing is
  // added or removed.
  void DetailsShowTheRuleAndChangeOnlyItsPlaces() {
    with_config([](SiteConfig& config) {
      for (RuleEntry& rule : list_entries<RuleEntry>(config.basic_rules)) {
        if (rule.name == "union") {
          rule.description = "UNION SELECT";
          rule.view = RuleView::decoded;
        }
      }
    });
    CBasicRulesPage page;
    page.resize(900, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(page.List()->Rows()->Text(0, CBasicRulesPage::kPlacesColumn), QString::fromUtf8("请求目标"));
    const std::size_t rules_before = rule_rows(RuleList::Basic).size();

    struct Shown {
      QString title, name, description, view, pattern;
      PlaceSet places = 0;
    } shown;
    int tick = int(kTargetOnly | place_bit(Place::body) | place_bit(Place::cookies));
    bool accept = true;
    MessageBoxes::SetDialogHandler([&](QDialog* dialog) {
      auto* details = qobject_cast<CRuleDetailsDialog*>(dialog);
      if (!details) return int(QDialog::Rejected);
      shown = {details->windowTitle(), details->NameLabel()->text(), details->DescriptionLabel()->text(),
               details->ViewLabel()->text(), details->PatternEdit()->text(), details->Places()};
      details->PlacesBox()->SetPlaces(PlaceSet(tick));
      return int(accept ? QDialog::Accepted : QDialog::Rejected);
    });
    QTest::mouseClick(page.List()->viewport(), Qt::LeftButton, {}, CellPoint(page.List(), 0, 1));
    QTest::mouseDClick(page.List()->viewport(), Qt::LeftButton, {}, CellPoint(page.List(), 0, 1));
    QCOMPARE(shown.title, QString::fromUtf8("Bastivo - 规则详情"));
    QCOMPARE(shown.name, QString("union"));
    QCOMPARE(shown.description, QString("UNION SELECT"));
    QCOMPARE(shown.view, QString::fromUtf8("解码后的请求"));
    QCOMPARE(shown.pattern, QString("union"));
    QCOMPARE(shown.places, kTargetOnly);
    QCOMPARE(rule_rows(RuleList::Basic)[0].places, PlaceSet(tick));
    QCOMPARE(page.List()->Rows()->Text(0, CBasicRulesPage::kPlacesColumn), QString::fromUtf8("请求目标、请求体、Cookie"));
    QCOMPARE(is_modified(), 1);
    QCOMPARE(rule_rows(RuleList::Basic).size(), rules_before);

    set_modified(0);
    accept = false;
    tick = int(place_bit(Place::headers));
    page.ShowDetails();
    QCOMPARE(shown.places, PlaceSet(kTargetOnly | place_bit(Place::body) | place_bit(Place::cookies)));
    QCOMPARE(rule_rows(RuleList::Basic)[0].places, PlaceSet(kTargetOnly | place_bit(Place::body) | place_bit(Place::cookies)));
    QCOMPARE(is_modified(), 0);

    accept = true;
    tick = 0;
    BoxRecorder boxes;
    page.ShowDetails();
    QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8("请至少选择一个检查位置!")});
    QCOMPARE(rule_rows(RuleList::Basic)[0].places, PlaceSet(kTargetOnly | place_bit(Place::body) | place_bit(Place::cookies)));
    QCOMPARE(is_modified(), 0);
    MessageBoxes::SetDialogHandler({});
  }

  // The pop-up menu of a selected rule offers its details; without a
  // selected rule there is no menu.
  void ContextMenuOffersTheDetails() {
    CBasicRulesPage page;
    page.resize(900, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QStringList offered;
    int dialogs = 0;
    MessageBoxes::SetMenuHandler([&](QMenu* menu) -> QAction* {
      for (QAction* action : menu->actions()) offered << action->text();
      return menu->actions().value(0);
    });
    MessageBoxes::SetDialogHandler([&](QDialog* dialog) {
      dialogs += qobject_cast<CRuleDetailsDialog*>(dialog) != nullptr;
      return int(QDialog::Rejected);
    });
    emit page.List()->customContextMenuRequested(CellPoint(page.List(), 0, 1));
    QCOMPARE(offered, QStringList{});
    page.List()->SelectRow(0);
    emit page.List()->customContextMenuRequested(CellPoint(page.List(), 0, 1));
    QCOMPARE(offered, QStringList{QString::fromUtf8("详细信息(&D)...")});
    QCOMPARE(dialogs, 1);
    MessageBoxes::SetMenuHandler({});
    MessageBoxes::SetDialogHandler({});
  }

  void HitCountsAndWidths() {
    CBasicRulesPage page;
    page.resize(1000, 400);
    QVERIFY(!page.HitsClock()->IsActive());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(page.HitsClock()->IsActive());
    const int hits = HitsColumnWidth(page.List());
    const int w = page.List()->viewport()->width() - hits;
    QCOMPARE(page.List()->columnWidth(0), w / 6 - 2);
    QCOMPARE(page.List()->columnWidth(1), w / 2 - 2);
    QCOMPARE(page.List()->columnWidth(CBasicRulesPage::kPlacesColumn), w / 3 - 2);
    QCOMPARE(page.List()->columnWidth(CBasicRulesPage::kHitsColumn), hits);
    // The list sits below the tabs, not under them.
    QVERIFY(page.List()->geometry().top() >= page.Tabs()->geometry().bottom());

    QSignalSpy changes(page.List(), &CCheckedListCtrl::ItemChanged);
    with_config([](SiteConfig& config) {
      list_entries<RuleEntry>(config.basic_rules).begin()->hits.store(7, std::memory_order_relaxed);
    });
    set_rule_status(RuleList::Basic, 0, 1);
    page.HitsClock()->Timer()->setInterval(10);
    QTRY_COMPARE(page.List()->Rows()->Text(0, CBasicRulesPage::kHitsColumn), QString("7"));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(BasicStatus("union"), 1);
    QCOMPARE(is_modified(), 0);
  }

 private:
  QTemporaryDir dir_;
};

BASTIVO_CONSOLE_TEST(BasicRulesPageTest)
#include "basic_rules_page_test.moc"
