// The wizard on a real configuration: step 1's fields and checks, the jump
// of a preset level and Back over it, the custom path through steps 3 to 6,
// what Finish writes and what Cancel leaves alone, the summary byte for
// byte, and the cell editor's Enter and Esc.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

#include "console/rulepages/editable_list_ctrl.h"
#include "console/wizard/wizard_end_pages.h"
#include "console/wizard/wizard_level_page.h"
#include "console/wizard/wizard_list_pages.h"
#include "console/wizard/wizard_rules_page.h"
#include "console/wizard/wizard_site_page.h"
#include "console/wizard/wizard_texts.h"
#include "control/config_access.h"
#include "tests/console/support/console_test.h"
#include "tests/console/wizard/wizard_test_util.h"

using namespace bastivo;
using namespace bastivo::test;

namespace {

// The step 1 block of the summary as the sample configuration yields it. Tests put the text of the
// later steps behind it, so the closing blank line belongs here. "8080" stands in it once, which
// lets a test swap the server port with a plain replace.
const char kSiteSummary[] =
    "1. 站点信息\r\n\t域名: shop.example\r\n\t受保护的IP地址: 10.0.0.1\r\n\t受保护的端口号: 8080\r\n\t"
    "公开的端口号: 8000\r\n\r\n";

// The cast is unchecked: the id and the class must belong together, or the pointer is used as a
// type it does not have.
CWizardSitePage* SitePage(CWizardFrame& frame) { return static_cast<CWizardSitePage*>(frame.Page(kPageSite)); }
CWizardLevelPage* LevelPage(CWizardFrame& frame) {
  return static_cast<CWizardLevelPage*>(frame.Page(kPageLevel));
}
// The caller names both the class and the id, and nothing compares them. A mismatch compiles and
// then has undefined behaviour.
template <class Page>
Page* PageOf(CWizardFrame& frame, int id) {
  return static_cast<Page*>(frame.Page(id));
}

// Sends a real mouse click to the viewport, where a scrolling view takes its mouse events, at the
// middle of the box. The click toggles, so the outcome depends on the state before it, and the row
// counts within what the list shows at the moment.
void ClickCheckBox(CCheckedListCtrl* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->CheckBoxRect(row).center());
}

// Which of Back, Next and Finish are enabled; all three are always shown.
QString ButtonStates(CWizardFrame& frame) {
  QString states;
  // The order fixes how the result reads: "EdE" means Back enabled, Next disabled, Finish enabled.
  for (QWizard::WizardButton which : {QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton}) {
    QAbstractButton* button = frame.button(which);
    // Visibility is tested first, so a hidden button gives '-' even when it is enabled, and a
    // comparison with E or d then fails.
    states += !button->isVisible() ? QLatin1Char('-') : button->isEnabled() ? QLatin1Char('E') : QLatin1Char('d');
  }
  return states;
}

// Types text one character at a time, as an input method delivers it.
void TypeText(QWidget* widget, const QString& text) {
  // Walks UTF-16 units, which is enough for the characters used here; one outside the basic plane
  // would arrive as two halves.
  for (const QChar character : text) {
    // The key code says nothing, so the widget has to take the character from the event's text.
    // QTest::keyClicks would not do, as it passes characters through Latin-1 and a Chinese one is
    // lost there.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
    // sendEvent returns after the widget has handled the event, so an event on the stack is
    // enough.
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
    QApplication::sendEvent(widget, &release);
  }
}

// setText is not held back by a line edit's validator and emits textChanged but not textEdited. It
// can therefore place texts that typing might not produce; tests about typing send key events
// instead.
void SetFields(CWizardSitePage* page, const QString& domain, const QString& address, const QString& site_port,
               const QString& public_port) {
  page->DomainEdit()->setText(domain);
  page->AddressEdit()->setText(address);
  page->SitePortEdit()->setText(site_port);
  page->PublicPortEdit()->setText(public_port);
}

}  // namespace

// Qt Test runs the private slots, and a slot ending in _data supplies the rows for its namesake. A
// test loads a site of its own, drives the wizard in the lambda given to RunDriven, collects what
// it sees in locals and compares after the wizard is gone. A failed QCOMPARE or QVERIFY returns
// just from the function it stands in: inside the lambda it records the failure and ends the
// driving, but the code after RunDriven still runs.
class WizardTest : public QObject {
  Q_OBJECT

 private slots:
  // Starts from an empty configuration and repairs one field at a time. Four clicks on Next in
  // step 1 give three boxes, then step 2, which shows that a click reports the first problem and
  // stops there.
  void FirstStartShowsDefaultsAndChecksInOrder() {
    LoadedSite site{LoadedSite::Empty{}};
    BoxRecorder boxes;
    QStringList fields;
    QList<int> pages;
    const bool finished = RunDriven([&](CWizardFrame& frame) {
      Click(frame, QWizard::NextButton);
      CWizardSitePage* page = SitePage(frame);
      fields = {page->DomainEdit()->text(), page->AddressEdit()->text(), page->SitePortEdit()->text(),
                page->PublicPortEdit()->text()};
      // The domain is empty and both ports are 0, yet one box is expected, the one for the domain.
      Click(frame, QWizard::NextButton);
      pages << frame.currentId();
      QTest::keyClicks(page->DomainEdit(), "example.org");
      Click(frame, QWizard::NextButton);
      pages << frame.currentId();
      page->SitePortEdit()->setText("80");
      Click(frame, QWizard::NextButton);
      pages << frame.currentId();
      // The two ports have to differ here: with a loopback address and equal ports, step 1 would
      // refuse the backend as the firewall itself.
      page->PublicPortEdit()->setText("8000");
      Click(frame, QWizard::NextButton);
      pages << frame.currentId();
    });
    // The driver stops at step 2 without clicking Finish, so the wizard must not count as
    // finished.
    QVERIFY(!finished);
    QCOMPARE(fields, (QStringList{"", "127.0.0.1", "0", "0"}));
    QCOMPARE(pages, (QList<int>{kPageSite, kPageSite, kPageSite, kPageLevel}));
    QCOMPARE(boxes.texts(), (QStringList{Utf8("请输入你所使用的域名 ！"), Utf8("不合法的端口号，请使用1到65535之间的数值 ！"),
                                         Utf8("不合法的端口号，请使用1到65535之间的数值 ！")}));
    for (const BoxCall& call : boxes.calls()) {
      QCOMPARE(call.icon, BoxIcon::None);
      QCOMPARE(call.caption, QString("Bastivo"));
    }
  }

  // Fields stand in the order domain, address, server port, public port. Rows with several faults
  // at once pin down which check comes first.
  void SiteChecks_data() {
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("message");  // empty: accepted, Next leads to step 2
    const QString no_domain = Utf8("请输入你所使用的域名 ！");
    const QString bad_address = Utf8("请输入有效的服务器绑定的IP地址 ！");
    const QString no_site_port = Utf8("请输入服务器的侦听端口 ！");
    const QString no_public_port = Utf8("请输入对外侦听的端口 ！");
    const QString bad_port = Utf8("不合法的端口号，请使用1到65535之间的数值 ！");
    // The rows fill %1 with address and port, so the message must name the very pair that was
    // entered.
    const QString itself = Utf8("Web服务器不能是防火墙自己的地址和端口 (%1): 防火墙会把每个请求转发给它自己!");
    // All four fields are bad, and the domain wins.
    QTest::newRow("domain first") << QStringList{"", "0.0.0.0", "", ""} << no_domain;
    // Blanks alone count as no domain, although the text is not empty.
    QTest::newRow("a domain of blanks") << QStringList{"   ", "10.0.0.1", "80", "80"} << no_domain;
    QTest::newRow("0.0.0.0") << QStringList{"a", "0.0.0.0", "80", "80"} << bad_address;
    QTest::newRow("255.255.255.255") << QStringList{"a", "255.255.255.255", "80", "80"} << bad_address;
    QTest::newRow("address before ports") << QStringList{"a", "0.0.0.0", "", ""} << bad_address;
    QTest::newRow("part-typed address") << QStringList{"a", "10.0.0", "80", "80"} << bad_address;
    QTest::newRow("10.0.0.1") << QStringList{"a", "10.0.0.1", "80", "80"} << QString();
    // Both ports are missing and the server port is asked for first. An empty port has a message
    // of its own, unlike 0, which is a number out of range.
    QTest::newRow("no server port") << QStringList{"a", "10.0.0.1", "", ""} << no_site_port;
    QTest::newRow("no public port") << QStringList{"a", "10.0.0.1", "80", ""} << no_public_port;
    QTest::newRow("server port 0") << QStringList{"a", "10.0.0.1", "0", "80"} << bad_port;
    QTest::newRow("public port 65536") << QStringList{"a", "10.0.0.1", "80", "65536"} << bad_port;
    // Both ends of the range are taken, in either field.
    QTest::newRow("ports 1 and 65535") << QStringList{"a", "10.0.0.1", "1", "65535"} << QString();
    QTest::newRow("ports 65535 and 1") << QStringList{"a", "10.0.0.1", "65535", "1"} << QString();
    // The engine listens on every address of this machine: a backend there
    // at the public port is the firewall itself.
    QTest::newRow("the firewall itself") << QStringList{"a", "127.0.0.1", "8000", "8000"}
                                         << itself.arg("127.0.0.1:8000");
    QTest::newRow("loopback, another address") << QStringList{"a", "127.0.0.2", "9000", "9000"}
                                               << itself.arg("127.0.0.2:9000");
    // On loopback the port decides: 8080 behind 8000 is a different listener, so it is accepted.
    QTest::newRow("loopback, another port") << QStringList{"a", "127.0.0.1", "8080", "8000"} << QString();
  }

  void SiteChecks() {
    QFETCH(QStringList, fields);
    QFETCH(QString, message);
    LoadedSite site{SampleFilters()};
    BoxRecorder boxes;
    int page_after = 0;
    RunDriven([&](CWizardFrame& frame) {
      Click(frame, QWizard::NextButton);
      // The four fields are set together before the one click on Next, so the box that appears
      // depends on the order of the checks and not on the order of entry.
      SetFields(SitePage(frame), fields[0], fields[1], fields[2], fields[3]);
      Click(frame, QWizard::NextButton);
      page_after = frame.currentId();
    });
    // The whole list is compared: a refused row must give exactly one box, an accepted row none.
    QCOMPARE(boxes.texts(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(page_after, message.isEmpty() ? int(kPageLevel) : int(kPageSite));
  }

  void FieldsTakeOnlyWhatFits() {
    // 300 bytes of UTF-8 in the file: the field shows the 85 characters
    // (255 bytes) that fit, never half a character.
    std::string long_url;
    // The character takes three bytes in UTF-8, so 100 of them make 300 bytes, and 255 / 3 = 85 is
    // the most that fits.
    for (int i = 0; i < 100; ++i) long_url += "域";
    LoadedSite site{SampleFilters()};
    // The long value goes straight into the loaded configuration before the wizard opens, so the
    // field meets it as a stored value and not as typed text.
    with_config([&long_url](SiteConfig& config) { config.site_url = long_url; });
    RunDriven([&](CWizardFrame& frame) {
      Click(frame, QWizard::NextButton);
      CWizardSitePage* page = SitePage(frame);
      QCOMPARE(page->DomainEdit()->text().toUtf8().size(), 255);
      QCOMPARE(page->DomainEdit()->text().size(), 85);
      page->DomainEdit()->clear();
      // Pasted whole it does not fit and is refused; typed, it stops at 85.
      page->DomainEdit()->insert(QString::fromStdString(long_url));
      // insert() offers the whole text as one edit, so the refusal leaves the field empty instead
      // of cutting the text to 85 characters.
      QCOMPARE(page->DomainEdit()->text(), QString());
      // Each character is an edit of its own here. The 85th brings the field to 255 bytes; the
      // 86th would make 258 and is dropped, as are those after it.
      TypeText(page->DomainEdit(), QString::fromStdString(long_url));
      QCOMPARE(page->DomainEdit()->text().size(), 85);
      // 85 Chinese characters then ASCII: still 255 bytes at most.
      QTest::keyClicks(page->DomainEdit(), "abc");
      // The field was full to the byte, so even the one-byte "a" would make 256 and must not get
      // in.
      QCOMPARE(page->DomainEdit()->text().toUtf8().size(), 255);
      page->SitePortEdit()->clear();
      // The x is dropped and the digits around it stay. 80801 is above 65535 and is still shown:
      // the range is checked on Next, not while typing.
      QTest::keyClicks(page->SitePortEdit(), "8x0801");
      QCOMPARE(page->SitePortEdit()->text(), QString("80801"));
    });
  }

  // The address field keeps what was typed, digits and dots, and the check
  // says when it is not four numbers from 0 to 255 (a field that dropped
  // keystrokes turned 300.1.1.1 into 30.1.1.1 without a word).
  void AddressIsKeptAsTypedAndCheckedWhole_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<uint>("written");
    QTest::newRow("a part over 255") << "300.1.1.1" << "300.1.1.1" << false << 0u;
    QTest::newRow("five parts") << "192.168.1.10.5" << "192.168.1.10.5" << false << 0u;
    QTest::newRow("three parts") << "10.0.1" << "10.0.1" << false << 0u;
    QTest::newRow("an empty part") << "10..0.1" << "10..0.1" << false << 0u;
    QTest::newRow("a letter is not typed") << "10.0.0.1x" << "10.0.0.1" << true << 0x0A000001u;
    // Read as octal, 010 would be 8 and the result 0x08000001. The field keeps the zero as typed.
    QTest::newRow("a leading zero is decimal") << "010.0.0.1" << "010.0.0.1" << true << 0x0A000001u;
    // 192 is C0, 168 is A8, 1 is 01 and 10 is 0A in hexadecimal, hence 0xC0A8010A.
    QTest::newRow("192.168.1.10") << "192.168.1.10" << "192.168.1.10" << true << 0xC0A8010Au;
  }

  void AddressIsKeptAsTypedAndCheckedWhole() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, accepted);
    QFETCH(uint, written);
    LoadedSite site{SampleFilters()};
    // Taken before the wizard runs, because a refused address must leave this value in place.
    const uint32_t before = Snapshot().site_ip;
    BoxRecorder boxes;
    QString field;
    QString summary;
    const bool finished = RunDriven([&](CWizardFrame& frame) {
      Click(frame, QWizard::NextButton);
      CWizardSitePage* page = SitePage(frame);
      page->AddressEdit()->clear();
      // Typed key by key and not set, since the test is about which keystrokes the field accepts.
      QTest::keyClicks(page->AddressEdit(), typed);
      field = page->AddressEdit()->text();
      Click(frame, QWizard::NextButton);
      // A refused address keeps the wizard on step 1. Leaving the driver here means Finish is not
      // clicked, so finished is false and the summary stays empty.
      if (frame.currentId() != kPageLevel) return;
      // Counts on a preset being chosen when step 2 opens: with Custom this click would lead to
      // step 3, where Finish is disabled.
      Click(frame, QWizard::NextButton);
      summary = frame.Summary();
      Click(frame, QWizard::FinishButton);
    });
    QCOMPARE(field, shown);
    QCOMPARE(finished, accepted);
    QCOMPARE(boxes.texts(), accepted ? QStringList() : QStringList{Utf8("请输入有效的服务器绑定的IP地址 ！")});
    QCOMPARE(Snapshot().site_ip, accepted ? uint32_t(written) : before);
    if (accepted) QVERIFY(summary.contains(Utf8("受保护的IP地址: ") + shown + "\r\n"));
  }

  // A backend the configuration names by host name or IPv6 address shows as
  // it stands in the address field and is written back untouched unless
  // the field is edited, where an IPv4 address then replaces it.
  void AKeptHostNameOrIPv6BackendStandsUnlessEdited_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("typed");  // empty: the field left as shown
    QTest::addColumn<QString>("message");
    QTest::newRow("name kept") << "backend.internal" << "" << "";
    QTest::newRow("IPv6 kept") << "2001:db8::20" << "" << "";
    QTest::newRow("name replaced") << "backend.internal" << "10.0.0.5" << "";
    // "bad" is a mark for a refused row and is not compared with the box; the test holds the
    // expected text itself.
    QTest::newRow("name edited into none") << "backend.internal" << "backend.interna" << "bad";
  }
  // Puts a host into the configuration, optionally edits the field, and follows the wizard to
  // Finish. A refused edit must leave the stored host alone; an accepted IPv4 address must take
  // its place.
  void AKeptHostNameOrIPv6BackendStandsUnlessEdited() {
    QFETCH(QString, host);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    LoadedSite site{SampleFilters()};
    with_config([&](SiteConfig& c) {
      c.site_host = host.toStdString();
      // A backend given by name or IPv6 address has 0 as its numeric address; the kept rows check
      // that it is still 0 after Finish.
      c.site_ip = 0;
    });
    BoxRecorder boxes;
    QString shown;
    QString summary;
    const bool finished = RunDriven([&](CWizardFrame& frame) {
      Click(frame, QWizard::NextButton);
      CWizardSitePage* page = SitePage(frame);
      shown = page->AddressEdit()->text();
      if (!typed.isEmpty()) {
        // Edited as a user does: characters taken away, then typed.
        page->AddressEdit()->end(false);
        QTest::keyClick(page->AddressEdit(), Qt::Key_Backspace);
        // After Backspace "backend.internal" reads "backend.interna". If that is the text wanted,
        // the edit is done; otherwise the rest is selected and typed over, as with 10.0.0.5.
        if (typed != host.left(host.size() - 1)) {
          page->AddressEdit()->selectAll();
          QTest::keyClicks(page->AddressEdit(), typed);
        }
        QCOMPARE(page->AddressEdit()->text(), typed);
      }
      Click(frame, QWizard::NextButton);
      if (frame.currentId() != kPageLevel) return;
      Click(frame, QWizard::NextButton);
      summary = frame.Summary();
      Click(frame, QWizard::FinishButton);
    });
    QCOMPARE(shown, host);
    // The pair holds copies of both values, so they can be compared after the call has returned.
    const auto backend = with_config([](SiteConfig& c) { return std::pair(c.site_host, c.site_ip); });
    if (!message.isEmpty()) {
      QVERIFY(!finished);
      QCOMPARE(boxes.texts(), QStringList{Utf8("请输入有效的服务器绑定的IP地址 ！")});
      QCOMPARE(backend.first, host.toStdString());
      return;
    }
    QVERIFY(finished);
    QVERIFY(boxes.calls().isEmpty());
    const QString written = typed.isEmpty() ? host : typed;
    QVERIFY2(summary.contains(Utf8("受保护的IP地址: ") + written + "\r\n"), qPrintable(summary));
    if (typed.isEmpty()) {
      QCOMPARE(backend.first, host.toStdString());
      QCOMPARE(backend.second, 0u);
    } else {
      QCOMPARE(backend.first, std::string());
      QCOMPARE(backend.second, 0x0A000005u);
    }
  }

  // Step 2 says under each button what the level refuses; Low says that
  // most SQL injection and cross-site scripting gets through.
  void LevelPageSaysWhatEachLevelRefuses() {
    // Faults in the layout are gathered as texts and compared at the end, so one run names all the
    // notes that are misplaced instead of stopping at the first.
    LoadedSite site{SampleFilters()};
    QStringList notes;
    QStringList problems;
    RunDriven([&](CWizardFrame& frame) {
      // How a note wraps depends on its width, so the page is measured at the size the frame
      // itself asks for.
      frame.resize(frame.sizeHint());
      ToLevelPage(frame);
      CWizardLevelPage* page = LevelPage(frame);
      const SecurityLevel levels[] = {SecurityLevel::High, SecurityLevel::Normal, SecurityLevel::Low,
                                      SecurityLevel::Custom};
      // Object names of the labels, in the same order as levels; the loop pairs the two arrays by
      // index.
      const char* names[] = {"highNote", "normalNote", "lowNote", "customNote"};
      for (int i = 0; i < 4; ++i) {
        auto* note = page->findChild<QLabel*>(names[i]);
        QRadioButton* button = page->LevelButton(levels[i]);
        // A note that is not found is reported and skipped, because the checks below would use the
        // null pointer.
        if (!note) {
          problems << names[i];
          continue;
        }
        notes << note->text();
        // Below its own button, above the next one, shown whole.
        if (!note->isVisible() || note->y() <= button->y()) problems << QString(names[i]) + " not below its button";
        // The last note has no button after it, and levels[i + 1] would run past the array.
        if (i < 3 && note->y() >= page->LevelButton(levels[i + 1])->y()) problems << QString(names[i]) + " too low";
        // heightForWidth gives the height the wrapped text needs at the present width; a label
        // lower than that hides its last lines.
        if (note->height() < note->heightForWidth(note->width())) problems << QString(names[i]) + " cut";
      }
    });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
    QCOMPARE(notes, (QStringList{Utf8("启用全部七组基本规则, 包括严格的注入、脚本和协议规则以及扫描探测; 偶尔也可能拦截正常请求。"),
                                 Utf8("拦截系统命令、SQL注入、跨站脚本等可疑参数、特殊字符和路径遍历 (第1、2、5、6组)。"),
                                 Utf8("只拦截系统命令、特殊字符和路径遍历 (第1、6组): 大部分SQL注入和跨站脚本攻击可以通过!"),
                                 Utf8("在后面的四个步骤中自行选择请求方法、缓冲区长度、文件类型和基本规则。")}));
  }

  // Records buttons and title at each stop: welcome, step 2, last page, step 2 again, then
  // welcome. The title is not recorded at the last stop, which is why there are five states and
  // four titles.
  void PresetJumpsToFinishAndBackReturns() {
    LoadedSite site{SampleFilters()};
    QStringList states;
    QStringList titles;
    QList<int> path;
    QList<int> pages;
    RunDriven([&](CWizardFrame& frame) {
      states << ButtonStates(frame);
      titles << frame.windowTitle();
      ToLevelPage(frame);
      states << ButtonStates(frame);
      titles << frame.windowTitle();
      LevelPage(frame)->LevelButton(SecurityLevel::High)->click();
      Click(frame, QWizard::NextButton);
      pages << frame.currentId();
      states << ButtonStates(frame);
      titles << frame.windowTitle();
      // Read while the last page is showing. The path must go from step 2 straight to it, with
      // steps 3 to 6 absent.
      path = frame.Path();
      // One Back must undo the whole jump and land on step 2, not on step 6, which was not
      // visited.
      Click(frame, QWizard::BackButton);
      pages << frame.currentId();
      states << ButtonStates(frame);
      titles << frame.windowTitle();
      Click(frame, QWizard::BackButton);
      Click(frame, QWizard::BackButton);
      states << ButtonStates(frame);
    });
    QCOMPARE(pages, (QList<int>{kPageFinish, kPageLevel}));
    QCOMPARE(path, (QList<int>{kPageWelcome, kPageSite, kPageLevel, kPageFinish}));
    // Back, Next, Finish: E enabled, d disabled (and shown).
    QCOMPARE(states, (QStringList{"dEd", "EEd", "EdE", "EEd", "dEd"}));
    QCOMPARE(titles, (QStringList{Utf8("Bastivo 向导 - 欢迎！"), Utf8("Bastivo 向导 - 第二步"),
                                  Utf8("Bastivo 向导 - 成功结束！"), Utf8("Bastivo 向导 - 第二步")}));
  }

  // "groups" names the groups whose rules must all be on afterwards; a rule in any other group
  // must be off. Even High stops at 7, so the sample's rule in group 8, which starts enabled, is
  // switched off by each of the three levels.
  void PresetLevelsSwitchWholeGroupsAndNothingElse_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QList<int>>("groups");
    QTest::addColumn<QString>("line");
    QTest::newRow("High") << int(SecurityLevel::High) << QList<int>{1, 2, 3, 4, 5, 6, 7} << Utf8("2. 安全级别：高");
    QTest::newRow("Normal") << int(SecurityLevel::Normal) << QList<int>{1, 2, 5, 6} << Utf8("2. 安全级别：普通");
    QTest::newRow("Low") << int(SecurityLevel::Low) << QList<int>{1, 6} << Utf8("2. 安全级别：低");
  }

  void PresetLevelsSwitchWholeGroupsAndNothingElse() {
    QFETCH(int, level);
    QFETCH(QList<int>, groups);
    QFETCH(QString, line);
    LoadedSite site{SampleFilters()};
    const ConfigSnapshot before = Snapshot();
    QString summary;
    QString shown;
    const bool finished = RunDriven([&](CWizardFrame& frame) {
      Click(frame, QWizard::NextButton);
      // One field of step 1 changes as well, to show that Finish writes the site along with the
      // level. The domain is left alone and must come back equal.
      SitePage(frame)->SitePortEdit()->setText("9090");
      Click(frame, QWizard::NextButton);
      LevelPage(frame)->LevelButton(SecurityLevel(level))->click();
      Click(frame, QWizard::NextButton);
      summary = frame.Summary();
      shown = PageOf<CWizardFinishPage>(frame, kPageFinish)->SummaryBox()->toPlainText();
      Click(frame, QWizard::FinishButton);
    });
    QVERIFY(finished);
    // The single 8080 in the site block becomes 9090, and the line of the level with a blank line
    // after it completes the summary; a preset lists no rules.
    QString expected = Utf8(kSiteSummary).replace("8080", "9090") + line + "\r\n\r\n";
    QCOMPARE(summary, expected);
    // The text box returns plain line feeds. replace() changes expected itself, so the comparison
    // with the CRLF summary has to come first.
    QCOMPARE(shown, expected.replace("\r\n", "\n"));
    // Checks both directions: rules in the level's groups are on, whatever they were before, and
    // the others are off.
    for (const RuleRow& rule : rule_rows(RuleList::Basic))
      QVERIFY2(rule.status == (groups.contains(rule.group) ? 1 : 0), rule.name.c_str());
    // Methods, buffers and file types as they were; groups too.
    const ConfigSnapshot after = Snapshot();
    for (std::size_t list : {0u, 1u, 2u, 3u, 5u}) QCOMPARE(after.lists[list], before.lists[list]);
    QCOMPARE(after.site_port, 9090);
    QCOMPARE(after.site_url, before.site_url);
    // The wizard itself neither counts the run nor marks the record modified.
    QCOMPARE(after.start_count, before.start_count);
    QCOMPARE(is_modified(), 0);
  }

  // Goes through steps 3 to 6 twice. The first pass touches nothing and shows what the pages read
  // from the configuration; the second changes something on each page, so that a step whose
  // controls were not written would show up in the lists at the end.
  void CustomWalksStepsThreeToSixAndWritesThem() {
    LoadedSite site{SampleFilters()};
    BoxRecorder boxes;
    QList<int> pages;
    QStringList titles;
    QStringList states;
    QString unchanged_summary;
    QString summary;
    bool bold = false;
    const bool finished = RunDriven([&](CWizardFrame& frame) {
      bold = frame.Page(kPageWelcome)->findChild<QLabel*>("heading")->font().bold();
      ToLevelPage(frame);
      LevelPage(frame)->LevelButton(SecurityLevel::Custom)->click();
      // Five clicks: steps 3, 4, 5 and 6, then the last page.
      for (int step = 0; step < 5; ++step) {
        Click(frame, QWizard::NextButton);
        pages << frame.currentId();
        titles << frame.windowTitle();
        states << ButtonStates(frame);
      }
      unchanged_summary = frame.Summary();
      // Back to step 3 and through again, changing every step.
      for (int step = 0; step < 4; ++step) Click(frame, QWizard::BackButton);
      QCOMPARE(frame.currentId(), int(kPageMethods));
      ClickCheckBox(PageOf<CWizardMethodsPage>(frame, kPageMethods)->List(), 1);  // POST out
      Click(frame, QWizard::NextButton);
      auto* buffers = PageOf<CWizardBufferPage>(frame, kPageBuffers)->EditableList();
      buffers->SelectRow(0);
      CCellEditor* editor = buffers->EditCell(0, CWizardBufferPage::kLengthColumn);
      QVERIFY(editor);
      // The digits replace the old 1024 instead of being added to it, so the editor has to open
      // with its text selected.
      QTest::keyClicks(editor, "2048");
      QTest::keyClick(editor, Qt::Key_Return);
      // The edit may close only after Return has been handled, so the cell is polled while events
      // run instead of being read at once.
      QTRY_COMPARE(buffers->Rows()->Text(0, 2), QString("2048"));
      // Cookie was switched off and had a length already, so the second summary lists it with 4096
      // although that cell was not edited.
      ClickCheckBox(buffers, 1);  // Cookie in
      Click(frame, QWizard::NextButton);
      ClickCheckBox(PageOf<CWizardFileTypesPage>(frame, kPageFileTypes)->List(), 1);  // .mdb in
      Click(frame, QWizard::NextButton);
      auto* rules = PageOf<CWizardRulesPage>(frame, kPageRules);
      ClickCheckBox(rules->List(), 0);  // r1 out, on tab 0
      // Tabs count from 0, so index 2 is group 3, and row 0 below means the first rule of that
      // group. The change made on tab 0 has to survive the switch.
      rules->Tabs()->setCurrentIndex(2);
      QCOMPARE(rules->CurrentTab(), 2);
      ClickCheckBox(rules->List(), 0);  // r3 in, on the tab still shown
      Click(frame, QWizard::NextButton);
      summary = frame.Summary();
      Click(frame, QWizard::FinishButton);
    });
    QVERIFY(finished);
    QVERIFY(bold);
    QVERIFY(boxes.texts().isEmpty());
    QCOMPARE(pages, (QList<int>{kPageMethods, kPageBuffers, kPageFileTypes, kPageRules, kPageFinish}));
    QCOMPARE(titles, (QStringList{Utf8("Bastivo 向导 - 第三步"), Utf8("Bastivo 向导 - 第四步"), Utf8("Bastivo 向导 - 第五步"),
                                  Utf8("Bastivo 向导 - 第六步"), Utf8("Bastivo 向导 - 成功结束！")}));
    QCOMPARE(states, (QStringList{"EEd", "EEd", "EEd", "EEd", "EdE"}));
    // Disabled entries are left out, but a group with no enabled rule keeps its heading, as (3)
    // does here.
    QCOMPARE(unchanged_summary,
             Utf8(kSiteSummary) +
                 Utf8("2. 安全级别：自定义\r\n\r\n"
                      "3. HTTP请求方法\r\n\tGET\r\n\tPOST\r\n\t\r\n"
                      "4. 缓冲区长度限制\r\n\tUrl (1024)\r\n\tHost (256)\r\n\t\r\n"
                      "2. 文件类型\r\n\t.bak (backup)\r\n\t\r\n"
                      "5. 防范规则\r\n\t(1): system\r\n\t\tr1\r\n\t(2): sql\r\n\t\tr2a\r\n\t(3): overflow\r\n"
                      "\t(4): protocol\r\n\t\tr4\r\n\t(5): params\r\n\t(6): traversal\r\n\t\tr6\r\n\t(7): other\r\n"
                      "\t(8): extra\r\n\t\tr8\r\n\r\n"));
    // Filled again on the second arrival, from the controls as left.
    QCOMPARE(summary,
             Utf8(kSiteSummary) +
                 Utf8("2. 安全级别：自定义\r\n\r\n"
                      "3. HTTP请求方法\r\n\tGET\r\n\t\r\n"
                      "4. 缓冲区长度限制\r\n\tUrl (2048)\r\n\tCookie (4096)\r\n\tHost (256)\r\n\t\r\n"
                      "2. 文件类型\r\n\t.bak (backup)\r\n\t.mdb (database)\r\n\t\r\n"
                      "5. 防范规则\r\n\t(1): system\r\n\t(2): sql\r\n\t\tr2a\r\n\t(3): overflow\r\n\t\tr3\r\n"
                      "\t(4): protocol\r\n\t\tr4\r\n\t(5): params\r\n\t(6): traversal\r\n\t\tr6\r\n\t(7): other\r\n"
                      "\t(8): extra\r\n\t\tr8\r\n\r\n"));
    // GET stays on and POST is now off; the third method was off from the start.
    QCOMPARE(Statuses(RuleList::Methods), (std::vector<int>{1, 0, 0}));
    QCOMPARE(Statuses(RuleList::Buffers), (std::vector<int>{1, 1, 1}));
    QCOMPARE(BufferLengths(), (std::vector<int>{2048, 4096, 256}));
    QCOMPARE(Statuses(RuleList::FileTypes), (std::vector<int>{1, 1}));
    // Against the sample, the first entry (r1) went off and the fourth (r3) came on; the other
    // seven are as loaded.
    QCOMPARE(Statuses(RuleList::Basic), (std::vector<int>{0, 1, 0, 1, 1, 0, 1, 0, 1}));
    QCOMPARE(is_modified(), 0);
  }

  // Going through the pages without a change must be a round trip. Entries that are switched off
  // count too: they are missing from the summary but must still be written back as they were.
  void CustomUnchangedWritesBackWhatItRead() {
    LoadedSite site{SampleFilters()};
    const ConfigSnapshot before = Snapshot();
    const bool finished = RunDriven([&](CWizardFrame& frame) {
      ToLevelPage(frame);
      LevelPage(frame)->LevelButton(SecurityLevel::Custom)->click();
      for (int step = 0; step < 5; ++step) Click(frame, QWizard::NextButton);
      Click(frame, QWizard::FinishButton);
    });
    QVERIFY(finished);
    QVERIFY(Snapshot() == before);
  }

  // Changes something on each of steps 3 to 6, then goes back and picks Low. Those pages are then
  // off the path, so Finish must ignore their controls even though they still hold the changes.
  void CustomThenLowWritesOnlyThePath() {
    LoadedSite site{SampleFilters()};
    const ConfigSnapshot before = Snapshot();
    QString summary;
    QList<int> path;
    bool kept = false;
    const bool finished = RunDriven([&](CWizardFrame& frame) {
      ToLevelPage(frame);
      LevelPage(frame)->LevelButton(SecurityLevel::Custom)->click();
      Click(frame, QWizard::NextButton);
      ClickCheckBox(PageOf<CWizardMethodsPage>(frame, kPageMethods)->List(), 0);  // GET out
      Click(frame, QWizard::NextButton);
      ClickCheckBox(PageOf<CWizardBufferPage>(frame, kPageBuffers)->List(), 0);
      Click(frame, QWizard::NextButton);
      ClickCheckBox(PageOf<CWizardFileTypesPage>(frame, kPageFileTypes)->List(), 0);
      Click(frame, QWizard::NextButton);
      ClickCheckBox(PageOf<CWizardRulesPage>(frame, kPageRules)->List(), 0);
      // From step 6 three Backs reach step 3; the fourth, below, reaches step 2, where the level
      // can be changed.
      for (int step = 0; step < 3; ++step) Click(frame, QWizard::BackButton);
      // Step 3 keeps its controls as they were left.
      kept = !PageOf<CWizardMethodsPage>(frame, kPageMethods)->List()->Rows()->IsChecked(0);
      Click(frame, QWizard::BackButton);
      QCOMPARE(frame.currentId(), int(kPageLevel));
      LevelPage(frame)->LevelButton(SecurityLevel::Low)->click();
      Click(frame, QWizard::NextButton);
      path = frame.Path();
      summary = frame.Summary();
      Click(frame, QWizard::FinishButton);
    });
    QVERIFY(finished);
    QVERIFY(kept);
    QCOMPARE(path, (QList<int>{kPageWelcome, kPageSite, kPageLevel, kPageFinish}));
    QCOMPARE(summary, Utf8(kSiteSummary) + Utf8("2. 安全级别：低\r\n\r\n"));
    const ConfigSnapshot after = Snapshot();
    // GET and the other entries toggled above must have their old state, since their pages were
    // left out of the path.
    for (std::size_t list : {0u, 1u, 2u, 5u}) QCOMPARE(after.lists[list], before.lists[list]);
    // Low: groups 1 and 6 only; the rule unchecked in step 6 is back in force.
    QCOMPARE(Statuses(RuleList::Basic), (std::vector<int>{1, 0, 0, 0, 0, 0, 1, 0, 0}));
  }

  // The cell keeps the text and the configuration gets the number, so the two are expected
  // separately. A refused text brings back the old 1024 in both.
  void BufferLengthEdits_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("cell");   // what the cell holds after the edit
    QTest::addColumn<int>("written");    // the rule's length after Finish
    // 0 (and an empty text, which reads as 0) would refuse every request
    // with the part at all: dropped, as on the buffer length page.
    QTest::newRow("0 refused") << "0" << "1024" << 1024;
    QTest::newRow("empty refused") << "" << "1024" << 1024;
    QTest::newRow("1") << "1" << "1" << 1;
    QTest::newRow("65535") << "65535" << "65535" << 65535;
    // The cell keeps the leading zeros as typed, while the number written is 80.
    QTest::newRow("00080") << "00080" << "00080" << 80;
    QTest::newRow("65536 refused") << "65536" << "1024" << 1024;
    // Read as a number this is 1, which is in range, so the row shows that the count of digits
    // matters and not the value alone.
    QTest::newRow("six digits refused") << "000001" << "1024" << 1024;
  }

  void BufferLengthEdits() {
    QFETCH(QString, typed);
    QFETCH(QString, cell);
    QFETCH(int, written);
    LoadedSite site{SampleFilters()};
    QString shown;
    const bool finished = RunDriven([&](CWizardFrame& frame) {
      ToLevelPage(frame);
      LevelPage(frame)->LevelButton(SecurityLevel::Custom)->click();
      Click(frame, QWizard::NextButton);
      Click(frame, QWizard::NextButton);
      auto* list = PageOf<CWizardBufferPage>(frame, kPageBuffers)->EditableList();
      list->SelectRow(0);
      CCellEditor* editor = list->EditCell(0, CWizardBufferPage::kLengthColumn);
      QVERIFY(editor);
      // Clears the old length first. For the empty row keyClicks sends nothing, so this key is the
      // whole edit.
      QTest::keyClick(editor, Qt::Key_Delete);
      QTest::keyClicks(editor, typed);
      // Ends the edit by a direct call, not by a key, and the cell is read right after it without
      // waiting.
      list->FinishEdit();
      shown = list->Rows()->Text(0, 2);
      for (int step = 0; step < 3; ++step) Click(frame, QWizard::NextButton);
      Click(frame, QWizard::FinishButton);
    });
    QVERIFY(finished);
    QCOMPARE(shown, cell);
    QCOMPARE(BufferLengths()[0], written);
  }

  // In a QWizard, Enter normally presses the default button and Esc rejects the dialog. While a
  // cell is being edited both keys must stop at the editor: Enter commits the text, Esc drops it,
  // and the page does not change.
  void EnterAndEscInTheCellEditorStayInTheEdit() {
    LoadedSite site{SampleFilters()};
    QList<int> pages;
    QStringList cells;
    bool visible = false;
    RunDriven([&](CWizardFrame& frame) {
      ToLevelPage(frame);
      LevelPage(frame)->LevelButton(SecurityLevel::Custom)->click();
      Click(frame, QWizard::NextButton);
      Click(frame, QWizard::NextButton);
      auto* list = PageOf<CWizardBufferPage>(frame, kPageBuffers)->EditableList();
      list->SelectRow(1);
      CCellEditor* editor = list->EditCell(1, CWizardBufferPage::kLengthColumn);
      QVERIFY(editor);
      QTest::keyClicks(editor, "77");
      QTest::keyClick(editor, Qt::Key_Return);
      // The editor may go away through the event loop, so its end is waited for before the page is
      // recorded.
      QTRY_VERIFY(!list->Editor());
      pages << frame.currentId();
      cells << list->Rows()->Text(1, 2);
      editor = list->EditCell(1, CWizardBufferPage::kLengthColumn);
      QVERIFY(editor);
      // Esc must bring back 77, the text from the first edit, not the 4096 the row had when the
      // page opened.
      QTest::keyClicks(editor, "5");
      QTest::keyClick(editor, Qt::Key_Escape);
      QTRY_VERIFY(!list->Editor());
      // A key that leaked to the frame could act a little later. The short wait gives that a
      // chance to show before the page and the visibility are recorded.
      QTest::qWait(20);
      pages << frame.currentId();
      cells << list->Rows()->Text(1, 2);
      visible = frame.isVisible();
      // Without an open edit, Enter is the frame's Next again.
      QTest::keyClick(list, Qt::Key_Return);
      pages << frame.currentId();
    });
    QVERIFY(visible);
    // Step 4 after Enter, still step 4 after Esc, then step 5 once Enter was pressed with no
    // editor open.
    QCOMPARE(pages, (QList<int>{kPageBuffers, kPageBuffers, kPageFileTypes}));
    QCOMPARE(cells, (QStringList{"77", "77"}));
    // Nothing was finished: the rule keeps its length.
    QCOMPARE(BufferLengths()[1], 4096);
  }

  // The number selects the way out in the driver: the Cancel button, the Esc key, or closing the
  // window.
  void CancelEscAndCloseWriteNothing_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Esc") << 1;
    QTest::newRow("close") << 2;
  }

  void CancelEscAndCloseWriteNothing() {
    QFETCH(int, how);
    LoadedSite site{SampleFilters()};
    const ConfigSnapshot before = Snapshot();
    // The bytes of the file are kept beside the snapshot, because a write to disk would not show
    // in the configuration in memory.
    const QByteArray file = site.ConfigBytes();
    const bool finished = RunDriven([&](CWizardFrame& frame) {
      Click(frame, QWizard::NextButton);
      SitePage(frame)->DomainEdit()->setText("other.example");
      Click(frame, QWizard::NextButton);
      LevelPage(frame)->LevelButton(SecurityLevel::Custom)->click();
      Click(frame, QWizard::NextButton);
      // By now both a step 1 field and a step 3 check box differ from the configuration, so there
      // is something that could wrongly be written.
      ClickCheckBox(PageOf<CWizardMethodsPage>(frame, kPageMethods)->List(), 0);
      Click(frame, QWizard::NextButton);
      if (how == 0) Click(frame, QWizard::CancelButton);
      if (how == 1) QTest::keyClick(&frame, Qt::Key_Escape);
      if (how == 2) frame.close();
      // Checked inside the driver, where the frame still exists, so that it is the chosen way out
      // that closed it.
      QVERIFY(!frame.isVisible());
    });
    QVERIFY(!finished);
    QVERIFY(Snapshot() == before);
    QCOMPARE(site.ConfigBytes(), file);
  }

  void FinishChecksStepOneAgain() {
    LoadedSite site{SampleFilters()};
    BoxRecorder boxes;
    const ConfigSnapshot before = Snapshot();
    bool stayed = false;
    const bool finished = RunDriven([&](CWizardFrame& frame) {
      ToLevelPage(frame);
      LevelPage(frame)->LevelButton(SecurityLevel::High)->click();
      Click(frame, QWizard::NextButton);
      // Only a program can empty the field behind the page; Finish still
      // refuses what step 1 would refuse, and writes nothing.
      SitePage(frame)->DomainEdit()->clear();
      Click(frame, QWizard::FinishButton);
      // The refusal must leave the wizard open on the last page, not close it and not jump back to
      // step 1.
      stayed = frame.isVisible() && frame.currentId() == kPageFinish;
    });
    QVERIFY(!finished);
    QVERIFY(stayed);
    QCOMPARE(boxes.texts(), QStringList{Utf8("请输入你所使用的域名 ！")});
    QVERIFY(Snapshot() == before);
  }

  // Eleven groups, more than the eight of the sample, show that the tabs follow the configuration.
  // Ticking the rule on the last tab checks that a high index reaches the right group in both the
  // summary and the written list.
  void EveryGroupGetsATab() {
    LoadedSite site{ManyGroupFilters(11)};
    QString summary;
    int tabs = 0;
    const bool finished = RunDriven([&](CWizardFrame& frame) {
      ToLevelPage(frame);
      LevelPage(frame)->LevelButton(SecurityLevel::Custom)->click();
      for (int step = 0; step < 4; ++step) Click(frame, QWizard::NextButton);
      auto* rules = PageOf<CWizardRulesPage>(frame, kPageRules);
      tabs = rules->Tabs()->count();
      // Index 10 is the eleventh tab; the text of its first row, r11, proves that the list was
      // refilled for group 11.
      rules->Tabs()->setCurrentIndex(10);
      QCOMPARE(rules->List()->Rows()->Text(0, 1), QString("r11"));
      ClickCheckBox(rules->List(), 0);
      // Another tab is shown before going on, so the tick on tab 10 has to come from what was
      // stored for it and not from the visible list.
      rules->Tabs()->setCurrentIndex(0);
      Click(frame, QWizard::NextButton);
      summary = frame.Summary();
      Click(frame, QWizard::FinishButton);
    });
    QVERIFY(finished);
    QCOMPARE(tabs, 11);
    // Group 10 appears as a bare heading because its rule is off; r11 is listed under group 11.
    QVERIFY2(summary.endsWith("\t(10): g10\r\n\t(11): g11\r\n\t\tr11\r\n\r\n"), qPrintable(summary));
    std::vector<int> expected(11, 0);
    expected[10] = 1;
    QCOMPARE(Statuses(RuleList::Basic), expected);
  }
};

// A class with Q_OBJECT defined in a .cpp file needs its moc output included after the class, as
// done below; without it the meta-object code is missing at link time.
BASTIVO_CONSOLE_TEST(WizardTest)

#include "wizard_test.moc"
