// The rule pages as a user sees them: the main window at 1280 x 800 on each
// rule node with the shipped rule set, the engine running and a few attacks
// refused (so the basic rules page shows real counts), and the file type
// dialog. Headers must fit their columns, no horizontal scroll bar may show
// and the dialog's texts must fit. With BASTIVO_SCREENSHOT_DIR set, the grabs
// are written there as PNG files (docs/screenshots).
#include <QDialog>
#include <algorithm>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTabBar>

#include "config/site_config.h"
#include "console/base/message_box.h"
#include "console/base/nav_node.h"
#include "console/engine_runner.h"
#include "console/main_dialog.h"
#include "console/rulepages/basic_rule_dialog.h"
#include "console/rulepages/basic_rules_page.h"
#include "console/rulepages/buffer_length_page.h"
#include "console/rulepages/file_type_dialog.h"
#include "console/rulepages/file_types_page.h"
#include "console/rulepages/request_methods_page.h"
#include "control/config_access.h"
#include "control/engine_control.h"
#include "control/log_directories.h"
#include "control/rule_edits.h"
#include "tests/console/rulepages/rule_page_test_util.h"
#include "tests/console/support/console_test.h"
#include "tests/support/net.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

using namespace bastivo;
using namespace bastivo::test;

namespace {

// Without the variable the picture is dropped, and the checks around the call run just the same.
// The directory is created first because saving a pixmap does not create missing directories.
void Save(const QPixmap& picture, const char* name) {
  const QString dir = qEnvironmentVariable("BASTIVO_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  QVERIFY(picture.save(dir + QLatin1Char('/') + QLatin1String(name)));
}

// Every header text fits its column, and nothing scrolls sideways.
void CheckListFits(const CCheckedListCtrl* list) {
  QVERIFY(list->isVisible());
  // A scroll bar maximum of 0 means the columns together are no wider than the viewport.
  QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
  const QFontMetrics metrics(list->horizontalHeader()->font());
  const QStringList headers = list->Rows()->Headers();
  for (int column = 0; column < headers.size(); ++column) {
    // Eight pixels are added to the text for the space around it: a header text of 40 px needs a
    // column of at least 48 px.
    const int needed = metrics.horizontalAdvance(headers[column]) + 8;
    if (needed > list->columnWidth(column))
      QFAIL(qPrintable(QString("header %1 needs %2 px, has %3").arg(headers[column]).arg(needed).arg(
          list->columnWidth(column))));
  }
}

// No label, check box or button of dialog is cut.
void CheckDialogFits(const QDialog& dialog) {
  for (QWidget* text : dialog.findChildren<QWidget*>()) {
    if (!qobject_cast<QLabel*>(text) && !qobject_cast<QCheckBox*>(text) && !qobject_cast<QPushButton*>(text)) continue;
    // A description wraps to the width it has.
    if (auto* label = qobject_cast<QLabel*>(text); label != nullptr && label->wordWrap()) continue;
    if (text->width() < text->sizeHint().width())
      QFAIL(qPrintable(
          QString("%1 is cut: %2 < %3").arg(text->objectName()).arg(text->width()).arg(text->sizeHint().width())));
  }
}

// Sends one request over a fresh connection and returns the answer's status. The -1 for a failed
// send cannot equal 403, so the caller's comparison fails then as well.
int Refused(uint16_t port, const std::string& target) {
  RawClient client(port);
  if (!client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")) return -1;
  return client.read_response().status;
}

}  // namespace

class ScreenshotsTest : public QObject {
  Q_OBJECT

 private slots:
  void RulePagesAtTheirSize() {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    QVERIFY(QFile::copy(BASTIVO_SOURCE_DIR "/data/config.xml", dir.filePath("config.xml")));
    QCOMPARE(create_log_directories(base), 0);
    engine_initialize(base.c_str());
    const uint16_t port = free_port();
    with_config([port](SiteConfig& config) { config.listen_port = port; });

    CEngineRunner runner;
    CMainDialog window(&runner, false);
    window.Initialize();
    window.showNormal();
    window.resize(1280, 800);
    QSignalSpy started(&runner, &CEngineRunner::StartFinished);
    runner.StartEngine();
    QVERIFY(started.wait(15000));
    QVERIFY(wait_for_port(port, Millis(5000)));
    // Refusals of the first group's rules (the shell detector's among them:
    // a command spelled in pieces), and of two file types.
    for (const char* target : {"/cgi-bin/x?file=/etc/passwd", "/view?page=/etc/shadow", "/x?cmd=;id",
                               "/include?f=/etc/passwd", "/ping?host=x%26%26who%22am%22i", "/db/site.mdb",
                               "/config.ini", "/backup.bak"})
      QCOMPARE(Refused(port, target), 403);

    window.ShowNode(kNodeRequestMethods);
    auto* methods = qobject_cast<CRequestMethodsPage*>(window.NodePage(kNodeRequestMethods));
    QVERIFY(methods);
    QApplication::processEvents();
    CheckListFits(methods->List());
    Save(window.grab(), "main_request_methods.png");

    window.ShowNode(kNodeBufferLength);
    auto* buffers = qobject_cast<CBufferLengthPage*>(window.NodePage(kNodeBufferLength));
    QVERIFY(buffers);
    QApplication::processEvents();
    CheckListFits(buffers->List());
    Save(window.grab(), "main_buffer_length.png");

    window.ShowNode(kNodeFileTypes);
    auto* types = qobject_cast<CFileTypesPage*>(window.NodePage(kNodeFileTypes));
    QVERIFY(types);
    types->UpdateHits();
    QApplication::processEvents();
    CheckListFits(types->List());
    Save(window.grab(), "main_file_types.png");

    window.ShowNode(kNodeBasicRules);
    auto* basic = qobject_cast<CBasicRulesPage*>(window.NodePage(kNodeBasicRules));
    QVERIFY(basic);
    basic->UpdateHits();
    QApplication::processEvents();
    CheckListFits(basic->List());
    QVERIFY(basic->Tabs()->count() >= 7);
    QVERIFY(basic->List()->geometry().top() >= basic->Tabs()->geometry().bottom());
    uint64_t shown_hits = 0;
    for (int row = 0; row < basic->List()->Rows()->rowCount(); ++row)
      shown_hits += basic->List()->Rows()->Text(row, CBasicRulesPage::kHitsColumn).toULongLong();
    QVERIFY(shown_hits >= 3);
    Save(window.grab(), "main_basic_rules.png");

    // The basic rule dialog on the SQL detector's rule.
    {
      RuleRow detector_rule;
      for (const RuleRow& rule : rule_rows(RuleList::Basic))
        if (rule.detector == "sql") detector_rule = rule;
      QCOMPARE(detector_rule.name, std::string("sqli_detector"));
      CBasicRuleDialog rule_dialog(&window);
      rule_dialog.SetRule(detector_rule, detector_rule.status != 0);
      rule_dialog.show();
      QApplication::processEvents();
      for (QWidget* text : rule_dialog.findChildren<QWidget*>()) {
        if (!qobject_cast<QCheckBox*>(text) && !qobject_cast<QPushButton*>(text)) continue;
        if (text->width() < text->sizeHint().width())
          QFAIL(qPrintable(QString("%1 is cut: %2 < %3").arg(text->objectName()).arg(text->width()).arg(
              text->sizeHint().width())));
      }
      QVERIFY(rule_dialog.width() >= TitleFitWidth(&rule_dialog));
      Save(rule_dialog.grab(), "basic_rule_dialog.png");
      rule_dialog.hide();
    }

    // The dialog, as Edit opens it on a row.
    CFileTypeDialog dialog(&window);
    dialog.SetValues(".mdb", QString::fromUtf8("Microsoft Access database"), true);
    dialog.show();
    QApplication::processEvents();
    CheckDialogFits(dialog);
    Save(dialog.grab(), "file_type_dialog.png");
    dialog.hide();

    QSignalSpy stopped(&runner, &CEngineRunner::StopFinished);
    runner.StopEngine();
    QVERIFY(stopped.wait(15000));
    engine_quit();
  }
};

// Registers the class with the shared program. The moc include has to follow it, because a
// Q_OBJECT class defined in a .cpp file needs its generated code compiled in here.
BASTIVO_CONSOLE_TEST(ScreenshotsTest)
#include "screenshots_test.moc"
