// The file types page over a real config.xml: New, Edit and Delete with the
// file type dialog answered through the seam, the extension checks and
// messages, the context menus, double clicks, and the hit counts that never
// reach the synchronisation.
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "config/config_xml.h"
#include "config/site_config.h"
#include "console/base/commands.h"
#include "console/rulepages/file_type_dialog.h"
#include "console/rulepages/file_types_page.h"
#include "console/rulepages/places_box.h"
#include "console/rulepages/rule_page_support.h"
#include "control/config_access.h"
#include "checks/request_checks.h"
#include "checks/target_views.h"
#include "control/config_file.h"
#include "control/rule_edits.h"
#include "rules/rule_entry.h"
#include "tests/support/test_request.h"
#include "tests/console/rulepages/rule_page_test_util.h"
#include "tests/console/support/console_test.h"

using namespace bastivo;
using namespace bastivo::test;

namespace {

// Runs a page of refused file extensions against a configuration that is reloaded before each test
// function and data row. The helper objects install handlers that answer dialogs and menus while
// they live, so a test sets its answer first and then calls New, Edit, Delete or sends input
// events. The outcome is read in separate places: the rules held by the process, the rows the page
// shows, the recorded message boxes and the modified flag. A further helper asks the engine's own
// check whether a target is refused under the same configuration, which ties an edit on the page
// to its effect on requests.
const QString kSelectText = QString::fromUtf8("请首先从列表中选择一种文件类型!");
const QString kLengthText = QString::fromUtf8("扩展名长度不合法! 请输入长度为1 ~ 8的合法字符串!");
const QString kExistsText = QString::fromUtf8("指定的文件类型已经存在于列表中!");
const QString kPatternText = QString::fromUtf8("过滤文件类型编辑失败! 因为PCRE数据块为空!");

// Reads the names from the configuration itself, in rule order. RowNames reads the list instead,
// so a test that compares both notices a page that changed one without the other.
QStringList Names() {
  QStringList out;
  for (const RuleRow& row : rule_rows(RuleList::FileTypes)) out << QString::fromStdString(row.name);
  return out;
}

// Column 1 holds the extension; column 0 holds the action and column 2 the description.
QStringList RowNames(const CFileTypesPage& page) {
  QStringList out;
  for (int row = 0; row < page.List()->Rows()->rowCount(); ++row) out << page.List()->Rows()->Text(row, 1);
  return out;
}

// Answers the file type dialog: fills it and presses OK (or Cancel), and
// keeps what the dialog showed when it opened.
struct DialogAnswer {
  // These fields are read again at each opening, so a test can change them between two calls of
  // New or Edit without making a new object.
  QString extension;
  QString description;
  bool enabled = true;
  bool accept = true;
  // Counts a dialog of another kind too, since it is raised before the cast; such a dialog is then
  // rejected.
  int opened = 0;
  QString shown_title;
  QString shown_extension;
  QString shown_description;
  // Where the description's cursor stood: at its end, a long description
  // showed only its tail.
  int shown_description_cursor = -1;
  bool shown_enabled = false;
  // The places to tick (left as shown when negative), and those shown.
  int places = -1;
  PlaceSet shown_places = 0;

  // The handler captures this, so the object must stay where it was made for as long as the
  // handler is installed. What the dialog shows is copied out before the answer is written in; the
  // other order would only record the test's own values.
  DialogAnswer() {
    MessageBoxes::SetDialogHandler([this](QDialog* dialog) {
      ++opened;
      auto* types = qobject_cast<CFileTypeDialog*>(dialog);
      if (!types) return int(QDialog::Rejected);
      shown_title = types->windowTitle();
      shown_extension = types->ExtensionEdit()->text();
      shown_description = types->DescriptionEdit()->text();
      // Has to be read before setText below, which moves the cursor to the end of the text.
      shown_description_cursor = types->DescriptionEdit()->cursorPosition();
      shown_enabled = types->EnableBox()->isChecked();
      shown_places = types->Places();
      // Zero is a real answer, no place ticked, so only a negative value can mean that the places
      // are left alone.
      if (places >= 0) types->SetPlaces(PlaceSet(places));
      types->ExtensionEdit()->setText(extension);
      types->DescriptionEdit()->setText(description);
      types->EnableBox()->setChecked(enabled);
      // The fields have been filled by now even when the answer is Cancel, so a cancelled dialog
      // still holds a usable name that the page must ignore.
      return int(accept ? QDialog::Accepted : QDialog::Rejected);
    });
  }
  // Without this the installed handler would keep a pointer to a destroyed object and the next
  // dialog would use it.
  ~DialogAnswer() { MessageBoxes::SetDialogHandler({}); }
};

// Answers context menus with the item of the given text, keeping the texts
// every menu offered.
struct MenuAnswer {
  QString choose;
  QList<QStringList> offered;

  // Texts are compared whole, with the mnemonic, as in "新建(&N)". A separator has an empty text: it
  // appears as an empty string in offered, and an empty choose therefore means a dismissed menu
  // only where the menu has no separator.
  MenuAnswer() {
    MessageBoxes::SetMenuHandler([this](QMenu* menu) -> QAction* {
      QStringList texts;
      QAction* chosen = nullptr;
      for (QAction* action : menu->actions()) {
        texts << action->text();
        if (action->text() == choose) chosen = action;
      }
      offered << texts;
      return chosen;
    });
  }
  ~MenuAnswer() { MessageBoxes::SetMenuHandler({}); }
};

// What the engine's file type check makes of a GET of target: true refused.
bool Refused(const std::string& target) {
  test::TestRequest request;
  request.target = target;
  const RequestFacts facts = request.facts();
  TargetViews views(facts.target);
  Verdict verdict;
  // A refusal also raises the hit count of the rule that matched, so calls to this helper change
  // what a later comparison of hits sees.
  return check_file_type(facts, site_config(), views, verdict) != 0;
}

// QTest hands the mouse events straight to the widget and no context menu event follows from them,
// so that event is built and sent by hand. It comes after the press, because the menu depends on
// the row that the click selects.
void RightClick(CCheckedListCtrl* list, const QPoint& point) {
  QTest::mousePress(list->viewport(), Qt::RightButton, {}, point);
  QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, point);
  QContextMenuEvent event(QContextMenuEvent::Mouse, point, list->viewport()->mapToGlobal(point));
  QApplication::sendEvent(list->viewport(), &event);
}

}  // namespace

class FileTypesPageTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before each test function and each data row, so rules edited by one case do
  // not leak into the next and the modified flag starts at 0.
  void init() { LoadConfig(dir_); }
  // LoadConfig frees the previous configuration each time it runs; this frees the last one.
  void cleanupTestCase() { config_free(&site_config()); }

  void RowsMirrorTheFileRules() {
    CFileTypesPage page;
    // Watches the model's signals for as long as the test runs and turns a broken model rule into
    // a test failure.
    QAbstractItemModelTester tester(page.List()->Rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    const CListRowsModel* rows = page.List()->Rows();
    QCOMPARE(RowNames(page), (QStringList{".bak", ".mdb"}));
    QCOMPARE(rows->Text(0, 0), QString::fromUtf8("禁止"));
    QCOMPARE(rows->Text(0, 2), QString("backup"));
    QCOMPARE(rows->Text(0, CFileTypesPage::kHitsColumn), QString("0"));
    QVERIFY(rows->IsChecked(0));
    QVERIFY(!rows->IsChecked(1));
    QCOMPARE(rows->Headers().at(1), QString::fromUtf8("扩展名"));
    // Refresh re-reads the check marks only, never setting the flag.
    set_rule_status(RuleList::FileTypes, 1, 1);
    page.Refresh();
    QVERIFY(rows->IsChecked(1));
    QCOMPARE(is_modified(), 0);
  }

  void NewNamesAndLengths_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("name");  // empty: refused with the length message
    // The rows around the limit show that UTF-8 bytes are counted, not characters: "abcdefgh" is 8
    // bytes and passes, "abcdefghi" is 9 and fails, and "文件类" fails with only three characters
    // because each takes 3 bytes.
    QTest::newRow("asp") << "asp"
                         << ".asp";
    QTest::newRow(".asp, dot not doubled") << ".asp"
                                           << ".asp";
    QTest::newRow("8 characters") << "abcdefgh"
                                  << ".abcdefgh";
    QTest::newRow("9 characters") << "abcdefghi"
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("8 bytes of 3 characters and a dot") << QString::fromUtf8(".文件") << QString::fromUtf8(".文件");
    QTest::newRow("9 bytes of 3 characters") << QString::fromUtf8("文件类") << "";
  }

  void NewNamesAndLengths() {
    QFETCH(QString, extension);
    QFETCH(QString, name);
    CFileTypesPage page;
    BoxRecorder boxes;
    DialogAnswer answer;
    answer.extension = extension;
    answer.description = "scripts";
    page.New();
    QCOMPARE(answer.opened, 1);
    QCOMPARE(answer.shown_title, QString::fromUtf8("Bastivo - 文件类型配置"));
    QCOMPARE(answer.shown_extension, QString());
    // The box opens unticked for a new type; the status of 1 expected below comes from the answer
    // ticking it.
    QVERIFY(!answer.shown_enabled);
    if (name.isEmpty()) {
      QCOMPARE(boxes.texts(), QStringList{kLengthText});
      QCOMPARE(boxes.calls().at(0).icon, BoxIcon::Error);
      QCOMPARE(Names(), (QStringList{".bak", ".mdb"}));
      QCOMPARE(is_modified(), 0);
      return;
    }
    QVERIFY(boxes.calls().isEmpty());
    QCOMPARE(RowNames(page), (QStringList{".bak", ".mdb", name}));
    QVERIFY(page.List()->Rows()->IsChecked(2));
    QCOMPARE(page.List()->Rows()->Text(2, 2), QString("scripts"));
    // New appends, so the added rule is the last one.
    const RuleRow added = rule_rows(RuleList::FileTypes).back();
    // The literal holds one backslash, which escapes the dot that the name begins with: "asp"
    // becomes the name ".asp" and the pattern (?i)\.asp$.
    QCOMPARE(QString::fromStdString(added.keyword), "(?i)\\" + name + "$");
    QVERIFY(added.decoded);
    QCOMPARE(added.status, 1);
    QCOMPARE(is_modified(), 1);
  }

  void CancelChangesNothing() {
    CFileTypesPage page;
    BoxRecorder boxes;
    DialogAnswer answer;
    answer.extension = "asp";
    answer.accept = false;
    page.New();
    QCOMPARE(Names(), (QStringList{".bak", ".mdb"}));
    QCOMPARE(is_modified(), 0);
    QVERIFY(boxes.calls().isEmpty());
  }

  void NamesAreComparedExactlyAndADuplicateAddsNothing() {
    CFileTypesPage page;
    BoxRecorder boxes;
    DialogAnswer answer;
    answer.extension = "asp";
    page.New();
    // Differs from ".asp" only in case and is still accepted as an entry of its own, although the
    // patterns built for both ignore case.
    answer.extension = ".ASP";
    page.New();
    QVERIFY(boxes.calls().isEmpty());
    QCOMPARE(Names(), (QStringList{".bak", ".mdb", ".asp", ".ASP"}));
    // Cleared so that the 1 expected at the end can only come from the refused New: a duplicate
    // adds no rule, yet the configuration counts as modified.
    set_modified(0);
    answer.extension = ".asp";
    page.New();
    QCOMPARE(boxes.texts(), QStringList{kExistsText});
    QCOMPARE(boxes.calls().at(0).icon, BoxIcon::Error);
    QCOMPARE(Names(), (QStringList{".bak", ".mdb", ".asp", ".ASP"}));
    QCOMPARE(RowNames(page), Names());
    QCOMPARE(is_modified(), 1);
  }

  void UnchangedEditMovesTheRowToTheEnd() {
    CFileTypesPage page;
    BoxRecorder boxes;
    DialogAnswer answer;
    page.List()->SelectRow(0);
    answer.extension = ".bak";
    answer.description = "backup";
    answer.enabled = true;
    // Edit replaces the entry by one at the end of the list, even when no value differs. The
    // selection is lost with the old row, so the second Edit has to select the row again at its
    // new index 1.
    page.Edit();
    QCOMPARE(answer.shown_extension, QString(".bak"));
    QCOMPARE(answer.shown_description, QString("backup"));
    QCOMPARE(answer.shown_description_cursor, 0);
    QVERIFY(answer.shown_enabled);
    QVERIFY(boxes.calls().isEmpty());
    QCOMPARE(RowNames(page), (QStringList{".mdb", ".bak"}));
    QCOMPARE(Names(), (QStringList{".mdb", ".bak"}));
    QVERIFY(page.List()->Rows()->IsChecked(1));
    QCOMPARE(page.List()->SelectedRow(), -1);
    QCOMPARE(is_modified(), 1);

    // The enable box opens with the row's mark; unchecked there, the moved
    // row is unchecked.
    page.List()->SelectRow(1);
    answer.enabled = false;
    page.Edit();
    // True although the answer unticks the box, because the shown state is recorded before the
    // answer is applied.
    QVERIFY(answer.shown_enabled);
    QCOMPARE(RowNames(page), (QStringList{".mdb", ".bak"}));
    QVERIFY(!page.List()->Rows()->IsChecked(1));
    QCOMPARE(rule_rows(RuleList::FileTypes).back().status, 0);
  }

  // A new type reads the decoded path in any case, so upper case, an escape
  // or a query cannot hide its name's end.
  void NewTypeRefusesEverySpellingOfItsEnd() {
    CFileTypesPage page;
    BoxRecorder boxes;
    DialogAnswer answer;
    answer.extension = "asp";
    page.New();
    QVERIFY(boxes.calls().isEmpty());
    // The pattern is (?i)\.asp$. "%50" decodes to P, so "/a.As%50" is tested as "/a.AsP", and the
    // query is not part of the path, so "?x=1" does not push the name away from the end.
    for (const char* target : {"/a.asp", "/a.ASP", "/a.As%50", "/a.asp?x=1"}) QVERIFY2(Refused(target), target);
    // The end anchor spares these: in "/a.aspx" and "/a.asp.html" more characters follow ".asp".
    for (const char* target : {"/a.aspx", "/", "/index.html", "/a.asp.html"}) QVERIFY2(!Refused(target), target);
  }

  // One character used to refuse the whole site (`*` became `\.*$`).
  void NamesThatWouldRefuseOrdinaryPathsAreRefused_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("path");
    // The second column is the ordinary path that the name's pattern would match and that the
    // message has to quote.
    QTest::newRow("*") << "*"
                       << "/";
    // The name becomes ".x|" and the pattern (?i)\.x|$, whose second alternative is a bare end
    // anchor and matches any path, "/" included.
    QTest::newRow("an empty alternative") << "x|"
                                          << "/";
    QTest::newRow("html") << "html"
                          << "/index.html";
    QTest::newRow("css") << ".css"
                         << "/a/b.css";
  }

  void NamesThatWouldRefuseOrdinaryPathsAreRefused() {
    QFETCH(QString, extension);
    QFETCH(QString, path);
    CFileTypesPage page;
    BoxRecorder boxes;
    DialogAnswer answer;
    answer.extension = extension;
    page.New();
    QCOMPARE(
        boxes.texts(),
        QStringList{
            QString::fromUtf8("此扩展名的模式会匹配普通路径 %1, 将拦截整个站点! 请输入一个具体的扩展名。").arg(path)});
    QCOMPARE(boxes.calls().at(0).icon, BoxIcon::Error);
    QCOMPARE(Names(), (QStringList{".bak", ".mdb"}));
    // Asks the engine as well as the list: a refused name must leave no rule behind that acts on
    // requests.
    QVERIFY(!Refused("/"));
    QVERIFY(!Refused(path.toStdString()));

    // An Edit to such a name changes nothing either.
    boxes.Clear();
    page.List()->SelectRow(1);
    page.Edit();
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(RowNames(page), (QStringList{".bak", ".mdb"}));
  }

  // An Edit that leaves the name as it is must not weaken the rule: the
  // shipped pattern (escaped dots, `;` parameters, any case, on the raw
  // target), its view and its count stay.
  void EditUnderTheSameNameKeepsTheShippedPattern() {
    LoadConfig(dir_,
               "  <filter type=\"file\" enable=\"1\">\n"
               "   <rule name=\".mdf\" keyword=\"(?i)^[^?]*(?:\\.|%2e)mdf(?:$|[?;]|%00)\" status=\"valid\" "
               "description=\"SQL Server data\"/>\n"
               "   <rule name=\".mdb\" keyword=\"(?i)^[^?]*(?:\\.|%2e)mdb(?:$|[?;]|%00)\" status=\"valid\"/>\n"
               "  </filter>\n");
    // Copied as a string before the edit, because Edit moves the entry from the front to the back.
    const std::string shipped = rule_rows(RuleList::FileTypes).front().keyword;
    QVERIFY(Refused("/db.MDF"));
    // The shipped pattern lets ";" follow the extension. One built from the name, (?i)\.mdf$,
    // would miss this target because it ends in ".jpg", so this request tells the two patterns
    // apart.
    QVERIFY(Refused("/db.mdf;.jpg"));
    CFileTypesPage page;
    BoxRecorder boxes;
    DialogAnswer answer;
    page.List()->SelectRow(0);
    answer.extension = ".mdf";
    answer.description = "SQL Server data";
    page.Edit();
    QVERIFY(boxes.calls().isEmpty());
    QCOMPARE(RowNames(page), (QStringList{".mdb", ".mdf"}));
    const RuleRow edited = rule_rows(RuleList::FileTypes).back();
    QCOMPARE(edited.keyword, shipped);
    QVERIFY(!edited.decoded);
    // The two refusals above are the 2 counted here. The comparison has to come before the
    // requests below, which raise the count again.
    QCOMPARE(edited.hits, uint64_t(2));
    QCOMPARE(page.List()->Rows()->Text(1, CFileTypesPage::kHitsColumn), QString("2"));
    QVERIFY(Refused("/db.MDF"));
    QVERIFY(Refused("/db.mdf;.jpg"));

    // Saved and read again: the same rule.
    QVERIFY(save_configuration() > 0);
    // The rules in memory are dropped first, so the keyword compared at the end can only have come
    // from the saved file.
    config_free(&site_config());
    config_init(&site_config(), dir_.path().toLocal8Bit().constData());
    QCOMPARE(config_load("config.xml", site_config()), 0);
    QCOMPARE(rule_rows(RuleList::FileTypes).back().keyword, shipped);
  }

  // Ctrl+Z puts the last deleted file type back where it was, with its
  // pattern and count, until the configuration is saved.
  void UndoRestoresTheLastDeletedTypeUntilSave() {
    // Gives the first entry, .bak, a count that a freshly made rule would not have; undo must
    // bring the 5 back. Done before the page exists, so its first rows already see it. Relaxed
    // order is enough for a lone counter.
    with_config([](SiteConfig& config) {
      list_entries<RuleEntry>(config.file_rules).begin()->hits.store(5, std::memory_order_relaxed);
    });
    CFileTypesPage page;
    page.resize(700, 300);
    page.show();
    // A shortcut fires only in the active window, so being exposed is not enough for the Ctrl+Z
    // below.
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QVERIFY(!page.UndoAction()->isEnabled());
    QCOMPARE(page.UndoAction()->shortcut(), QKeySequence(QKeySequence::Undo));
    BoxRecorder boxes;
    page.List()->SelectRow(0);
    page.Delete();
    QCOMPARE(RowNames(page), QStringList{".mdb"});
    QVERIFY(page.UndoAction()->isEnabled());
    QCOMPARE(page.UndoAction()->text(), QString::fromUtf8("撤销删除 .bak"));
    // Deleting has set the flag; it is cleared so that the 1 checked after the undo belongs to the
    // undo.
    set_modified(0);
    QTest::keyClick(page.List(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(RowNames(page), (QStringList{".bak", ".mdb"}));
    const RuleRow back = rule_rows(RuleList::FileTypes).front();
    // This is the loaded pattern, without the (?i) that New would put in front, so the entry was
    // restored and not built again from its name.
    QCOMPARE(back.keyword, std::string("\\.bak$"));
    QCOMPARE(back.hits, uint64_t(5));
    QVERIFY(page.List()->Rows()->IsChecked(0));
    QCOMPARE(is_modified(), 1);
    QVERIFY(Refused("/a.bak"));
    // Only the last deletion, once.
    QVERIFY(!page.UndoAction()->isEnabled());
    QTest::keyClick(page.List(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(RowNames(page), (QStringList{".bak", ".mdb"}));

    // Offered in the context menu while possible.
    page.List()->SelectRow(1);
    page.Delete();
    MenuAnswer menus;
    menus.choose = QString::fromUtf8("撤销删除 .mdb");
    page.ShowContextMenu(page.mapToGlobal(QPoint(10, 10)));
    // No row is selected after the deletion, so the menu offers New, a separator and the undo
    // item, but neither Edit nor Delete. Choosing undo puts .mdb back in second place.
    QCOMPARE(menus.offered.at(0), (QStringList{QString::fromUtf8("新建(&N)"), QString(), menus.choose}));
    QCOMPARE(RowNames(page), (QStringList{".bak", ".mdb"}));

    // A save ends it.
    page.List()->SelectRow(0);
    page.Delete();
    QVERIFY(save_configuration() > 0);
    // With the save in between, the same key that restored .bak earlier leaves the list as it is.
    QTest::keyClick(page.List(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(RowNames(page), QStringList{".mdb"});
    QVERIFY(boxes.calls().isEmpty());
  }

  void RefusedEditKeepsTheEntryWhereItWas_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("message");
    QTest::newRow("name of another entry") << ".mdb" << kExistsText;
    // The name becomes ".(" and the pattern (?i)\.($, whose group is never closed, so it does not
    // compile.
    QTest::newRow("pattern that does not compile") << "(" << kPatternText;
  }

  void RefusedEditKeepsTheEntryWhereItWas() {
    QFETCH(QString, extension);
    QFETCH(QString, message);
    CFileTypesPage page;
    BoxRecorder boxes;
    DialogAnswer answer;
    page.List()->SelectRow(0);
    answer.extension = extension;
    answer.description = "changed";
    page.Edit();
    QCOMPARE(boxes.texts(), QStringList{message});
    QCOMPARE(boxes.calls().at(0).icon, BoxIcon::Error);
    QCOMPARE(Names(), (QStringList{".bak", ".mdb"}));
    // Edit normally moves an entry, so the new name and pattern must be checked before the old one
    // is touched. The order of the names alone would not show a changed description.
    QCOMPARE(QString::fromStdString(rule_rows(RuleList::FileTypes).front().description), QString("backup"));
    QCOMPARE(RowNames(page), (QStringList{".bak", ".mdb"}));
  }

  void EditAndDeleteWithoutSelectionSayWhy() {
    CFileTypesPage page;
    BoxRecorder boxes;
    DialogAnswer answer;
    page.Edit();
    page.Delete();
    // The selection is checked before a dialog is made.
    QCOMPARE(answer.opened, 0);
    QCOMPARE(boxes.texts(), (QStringList{kSelectText, kSelectText}));
    // Both commands give the same text, but Edit shows it as information and Delete as an error.
    QCOMPARE(boxes.calls().at(0).icon, BoxIcon::Information);
    QCOMPARE(boxes.calls().at(1).icon, BoxIcon::Error);
    QCOMPARE(Names(), (QStringList{".bak", ".mdb"}));
    QCOMPARE(is_modified(), 0);
  }

  void DeleteAsksNothingAndLosesTheSelection() {
    CFileTypesPage page;
    BoxRecorder boxes;
    page.List()->SelectRow(0);
    page.Delete();
    QVERIFY(boxes.calls().isEmpty());
    QCOMPARE(Names(), QStringList{".mdb"});
    QCOMPARE(RowNames(page), QStringList{".mdb"});
    QCOMPARE(page.List()->SelectedRow(), -1);
    QCOMPARE(is_modified(), 1);

    // A row whose entry has gone already: nothing matches, the flag is set
    // all the same.
    page.List()->SelectRow(0);
    // Removes the rule behind the page, whose row 0 stays listed and selected. The flag is cleared
    // after it, so what is checked below comes from the page's Delete alone.
    delete_file_type(".mdb");
    set_modified(0);
    page.Delete();
    QVERIFY(boxes.calls().isEmpty());
    QCOMPARE(page.List()->Rows()->rowCount(), 0);
    QCOMPARE(is_modified(), 1);
  }

  void ContextMenusOfferWhatTheSelectionAllows() {
    CFileTypesPage page;
    page.resize(700, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    CCheckedListCtrl* list = page.List();
    // The page only emits the chosen command and something else has to carry it out. With just
    // this spy listening, the rules stay as loaded even after Delete is chosen.
    QSignalSpy commands(&page, &CPage::CommandRequested);
    MenuAnswer menus;

    menus.choose = QString::fromUtf8("新建(&N)");
    // Five pixels above the bottom edge lies below the two rows, so the click hits no item and the
    // menu offers only New.
    RightClick(list, QPoint(20, list->viewport()->height() - 5));
    QCOMPARE(menus.offered.size(), 1);
    QCOMPARE(menus.offered.at(0), QStringList{QString::fromUtf8("新建(&N)")});
    QCOMPARE(commands.count(), 1);
    QCOMPARE(commands.at(0).at(0).toInt(), kCmdNew);

    menus.choose = QString::fromUtf8("删除(&D)");
    RightClick(list, CellPoint(list, 1, 1));
    // The right button selects the row under it before the menu is built, which is why this menu
    // holds Edit and Delete.
    QCOMPARE(list->SelectedRow(), 1);
    QCOMPARE(menus.offered.at(1), (QStringList{QString::fromUtf8("编辑(&E)"), QString::fromUtf8("删除(&D)")}));
    QCOMPARE(commands.count(), 2);
    QCOMPARE(commands.at(1).at(0).toInt(), kCmdDelete);

    // Dismissed: no command.
    menus.choose.clear();
    RightClick(list, CellPoint(list, 0, 2));
    QCOMPARE(commands.count(), 2);
    // The menu only asks; nothing was changed by the page itself.
    QCOMPARE(Names(), (QStringList{".bak", ".mdb"}));
  }

  void DoubleClicksEditOnlyASelectedRow() {
    CFileTypesPage page;
    page.resize(700, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    CCheckedListCtrl* list = page.List();
    BoxRecorder boxes;
    DialogAnswer answer;
    // Cancelling keeps the flag at 0 and shows that opening the dialog alone changes nothing.
    answer.accept = false;
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->viewport()->height() - 5));
    QCOMPARE(answer.opened, 0);
    // A double click on empty space is silent, unlike Edit without a selection, which shows a
    // message.
    QVERIFY(boxes.calls().isEmpty());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, CellPoint(list, 1, 1));
    QCOMPARE(answer.opened, 1);
    QCOMPARE(answer.shown_extension, QString(".mdb"));
    QCOMPARE(is_modified(), 0);
  }

  void HitCountsRefreshWhileShownWithoutSynchronising() {
    CFileTypesPage page;
    // The clock follows visibility: idle before the page is shown, active while it is shown and
    // idle again once hidden.
    QVERIFY(!page.HitsClock()->IsActive());
    page.resize(700, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(page.HitsClock()->IsActive());
    QSignalSpy changes(page.List(), &CCheckedListCtrl::ItemChanged);
    with_config([](SiteConfig& config) {
      list_entries<RuleEntry>(config.file_rules).begin()->hits.store(42, std::memory_order_relaxed);
    });
    // Behind the page: a status the synchronisation would write back if a
    // counter update were an item change.
    set_rule_status(RuleList::FileTypes, 1, 1);
    // Keeps the event loop running and compares again until the clock has copied the new count
    // into the row; a plain comparison would run before any tick.
    QTRY_COMPARE(page.List()->Rows()->Text(0, CFileTypesPage::kHitsColumn), QString("42"));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(rule_rows(RuleList::FileTypes)[1].status, 1);
    QCOMPARE(is_modified(), 0);
    page.hide();
    QVERIFY(!page.HitsClock()->IsActive());
  }

  // Each row shows where its file type is looked for; New starts with the
  // target alone and takes the places ticked, Edit opens with the row's and
  // changes them; without any place nothing is added.
  void PlacesAreShownAndTakenFromTheDialog() {
    CFileTypesPage page;
    const CListRowsModel* rows = page.List()->Rows();
    QCOMPARE(rows->Headers().value(CFileTypesPage::kPlacesColumn), QString::fromUtf8("检查位置"));
    QCOMPARE(rows->Text(0, CFileTypesPage::kPlacesColumn), QString::fromUtf8("请求目标"));

    DialogAnswer answer;
    answer.extension = "php";
    // A PlaceSet is a set of bits, so two places are combined with "or". The list names the target
    // before the uploads whatever the order here.
    answer.places = int(place_bit(Place::uploads) | kTargetOnly);
    page.New();
    QCOMPARE(answer.shown_places, kTargetOnly);
    QCOMPARE(rule_rows(RuleList::FileTypes).back().places, PlaceSet(place_bit(Place::uploads) | kTargetOnly));
    const int last = rows->rowCount() - 1;
    QCOMPARE(rows->Text(last, CFileTypesPage::kPlacesColumn), QString::fromUtf8("请求目标、上传文件名"));

    page.List()->SelectRow(last);
    answer.extension = ".php";
    answer.places = int(place_bit(Place::uploads));
    page.Edit();
    // Taken before the answer was applied, so these are the places stored by New, not the single
    // one this Edit chooses.
    QCOMPARE(answer.shown_places, PlaceSet(place_bit(Place::uploads) | kTargetOnly));
    QCOMPARE(rule_rows(RuleList::FileTypes).back().places, place_bit(Place::uploads));
    QCOMPARE(rows->Text(rows->rowCount() - 1, CFileTypesPage::kPlacesColumn), QString::fromUtf8("上传文件名"));

    // Made only now, so it records just the message for the dialog answered without a place.
    BoxRecorder boxes;
    answer.extension = "cgi";
    answer.places = 0;
    const QStringList before = Names();
    page.New();
    QCOMPARE(Names(), before);
    QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8("请至少选择一个检查位置!")});
  }

  void HitsColumnIsTakenBeforeTheShares() {
    CFileTypesPage page;
    page.resize(1000, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const int hits = HitsColumnWidth(page.List());
    // The hits column takes its width first and the rest is divided in shares of 10, 15, 50 and 25
    // percent. With 800 pixels left the columns get 79, 119, 399 and 199: multiplying before
    // dividing keeps the integer shares from becoming 0, and the pixel taken off each keeps their
    // sum below the width.
    const int w = page.List()->viewport()->width() - hits;
    QCOMPARE(page.List()->columnWidth(CFileTypesPage::kHitsColumn), hits);
    QCOMPARE(page.List()->columnWidth(0), w * 10 / 100 - 1);
    QCOMPARE(page.List()->columnWidth(1), w * 15 / 100 - 1);
    QCOMPARE(page.List()->columnWidth(2), w * 50 / 100 - 1);
    QCOMPARE(page.List()->columnWidth(CFileTypesPage::kPlacesColumn), w * 25 / 100 - 1);
  }

  void RulesWithABrokenPatternAreMarked() {
    // Today's reader fills no compile error; a row that carries one is shown
    // marked, with the compiler's message as its tool tip.
    CListRowsModel rows;
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    rows.SetHeaders({"a", "b", "c"});
    rows.AppendRow({"x", ".bad"});
    rows.AppendRow({"x", ".good"});
    RuleRow broken;
    broken.compile_error = "missing closing parenthesis at offset 3";
    ShowRuleProblem(&rows, 0, broken);
    // A default row carries no compile error, so this call must leave the second row unmarked.
    ShowRuleProblem(&rows, 1, RuleRow{});
    // Only the end is compared, so the tool tip may put words of its own before the compiler's
    // message. The mark sits on column 1, the extension.
    QVERIFY(rows.data(rows.index(0, 1), Qt::ToolTipRole)
                .toString()
                .endsWith(QString("missing closing parenthesis at offset 3")));
    QVERIFY(rows.data(rows.index(0, 1), Qt::ForegroundRole).isValid());
    QVERIFY(!rows.data(rows.index(1, 1), Qt::ToolTipRole).isValid());
  }

 private:
  // A member, so one directory serves the whole run: the configuration is written there again
  // before each test, and save_configuration writes there too. It is deleted together with the
  // test object.
  QTemporaryDir dir_;
};

BASTIVO_CONSOLE_TEST(FileTypesPageTest)
#include "file_types_page_test.moc"
