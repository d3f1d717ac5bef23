// What the wizard tests share, and the one program that runs every test
// object of the wizard (the desktop isolated, the application made once).
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "config/config_xml.h"
#include "config/site_config.h"
#include "console/base/message_box.h"
#include "control/config_access.h"
#include "control/log_directories.h"
#include "control/operation_log.h"
#include "tests/console/support/console_test.h"
#include "tests/console/wizard/wizard_test_util.h"
#include "tests/support/process.h"

namespace bastivo::test {

// Gives the wizard tests their fixtures: it builds filter XML, loads it into the process-wide
// site_config() from a temporary base directory, and reads results back from memory, from
// config.xml and from the operation log. LoadedSite owns that directory's lifetime and also moves
// the working directory into it, so only one should be alive at a time. RunDriven answers the
// wizard through the MessageBoxes dialog handler, and Snapshot lets a test compare the
// configuration before and after. main() prepares the desktop and the application, then hands over
// to the registered test objects.
QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Returns a reference to a function-local static, so main() can assign it once and the tests read
// the same string later.
QString& StartDirectory() {
  static QString directory;
  return directory;
}

// Tests address these rules by position, so their order is part of the contract: basic rule 3 is
// r3 and file type 1 is .mdb. Valid and invalid entries are mixed so that a change in either
// direction shows up.
std::string SampleFilters() {
  return "  <filter type=\"method\">\n"
         "   <rule keyword=\"GET\" status=\"valid\" description=\"read\"/>\n"
         "   <rule keyword=\"POST\" status=\"valid\" description=\"write\"/>\n"
         "   <rule keyword=\"PUT\" status=\"invalid\" description=\"upload\"/>\n"
         "  </filter>\n"
         "  <filter type=\"buffer\">\n"
         "   <rule name=\"Url\" status=\"valid\" description=\"target\" length=\"1024\"/>\n"
         "   <rule name=\"Cookie\" status=\"invalid\" description=\"cookies\" length=\"4096\"/>\n"
         "   <rule name=\"Host\" status=\"valid\" description=\"host name\" length=\"256\"/>\n"
         "  </filter>\n"
         "  <filter type=\"group\">\n"
         "   <rule name=\"system\" status=\"valid\" id=\"1\"/>\n"
         "   <rule name=\"sql\" status=\"valid\" id=\"2\"/>\n"
         "   <rule name=\"overflow\" status=\"valid\" id=\"3\"/>\n"
         "   <rule name=\"protocol\" status=\"valid\" id=\"4\"/>\n"
         "   <rule name=\"params\" status=\"valid\" id=\"5\"/>\n"
         "   <rule name=\"traversal\" status=\"valid\" id=\"6\"/>\n"
         "   <rule name=\"other\" status=\"valid\" id=\"7\"/>\n"
         "   <rule name=\"extra\" status=\"valid\" id=\"8\"/>\n"
         "  </filter>\n"
         "  <filter type=\"file\" enable=\"1\">\n"
         "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"valid\" description=\"backup\"/>\n"
         "   <rule name=\".mdb\" keyword=\"\\.mdb$\" status=\"invalid\" description=\"database\"/>\n"
         "  </filter>\n"
         "  <filter type=\"basic\">\n"
         "   <rule name=\"r1\" keyword=\"/r1\" status=\"valid\" group=\"1\"/>\n"
         "   <rule name=\"r2a\" keyword=\"/r2a\" status=\"valid\" group=\"2\"/>\n"
         "   <rule name=\"r2b\" keyword=\"/r2b\" status=\"invalid\" group=\"2\"/>\n"
         "   <rule name=\"r3\" keyword=\"/r3\" status=\"invalid\" group=\"3\"/>\n"
         "   <rule name=\"r4\" keyword=\"/r4\" status=\"valid\" group=\"4\"/>\n"
         "   <rule name=\"r5\" keyword=\"/r5\" status=\"invalid\" group=\"5\"/>\n"
         "   <rule name=\"r6\" keyword=\"/r6\" status=\"valid\" group=\"6\"/>\n"
         "   <rule name=\"r7\" keyword=\"/r7\" status=\"invalid\" group=\"7\"/>\n"
         "   <rule name=\"r8\" keyword=\"/r8\" status=\"valid\" group=\"8\"/>\n"
         "  </filter>\n";
}

// Builds both filters in one loop, so each id yields a group and exactly one rule in it: id 2
// gives group g2 and rule r2 with keyword /r2. The groups are valid and the rules invalid; a count
// of 0 gives two empty filters.
std::string ManyGroupFilters(int groups) {
  std::string groups_xml = "  <filter type=\"group\">\n";
  std::string rules_xml = "  <filter type=\"basic\">\n";
  for (int id = 1; id <= groups; ++id) {
    const std::string n = std::to_string(id);
    groups_xml += "   <rule name=\"g" + n + "\" status=\"valid\" id=\"" + n + "\"/>\n";
    rules_xml += "   <rule name=\"r" + n + "\" keyword=\"/r" + n + "\" status=\"invalid\" group=\"" + n + "\"/>\n";
  }
  return groups_xml + "  </filter>\n" + rules_xml + "  </filter>\n";
}

LoadedSite::LoadedSite(const std::string& filters, int start_count) {
  FirewallOptions options;
  options.site_name = "my shop";
  options.site_url = "shop.example";
  options.backend_ip = "10.0.0.1";
  options.backend_port = 8080;
  options.listen_port = 8000;
  options.start_count = start_count;
  options.system_log = true;
  options.static_filters = filters;
  QFile file(ConfigPath());
  if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::fromStdString(firewall_config_xml(options)));
  // Closing flushes the buffered bytes, so Load() reads the complete file.
  file.close();
  Load();
}

// Writes no config.xml, so the load meets a base directory without one.
LoadedSite::LoadedSite(Empty) { Load(); }

// Releases what the shared record still holds from an earlier test before config_init sets it up
// again.
void LoadedSite::Load() {
  create_log_directories(dir_.path().toStdString());
  QDir::setCurrent(dir_.path());
  config_free(&site_config());
  config_init(&site_config(), dir_.path().toUtf8().constData());
  config_load("config.xml", site_config());
}

// dir_ is destroyed only after this body, so the log is closed and the process leaves the
// directory first. Clearing the handler keeps a later dialog from calling into a finished test.
LoadedSite::~LoadedSite() {
  MessageBoxes::SetDialogHandler({});
  operation_log_close();
  config_free(&site_config());
  QDir::setCurrent(QDir::tempPath());
}

// A file that cannot be opened and an empty file both give an empty array.
QByteArray LoadedSite::ConfigBytes() const {
  QFile file(ConfigPath());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList LoadedSite::Operations() const {
  QFile log(dir_.filePath(QStringLiteral("logfiles/operation.log")));
  QStringList names;
  if (!log.open(QIODevice::ReadOnly)) return names;
  // A line such as "[ 10:00 ] [ System ] [ Wizard ] [ my shop ]" becomes "Wizard my shop". Lines
  // of another form are skipped, as is the empty piece after the last newline.
  static const QRegularExpression line(QStringLiteral("^\\[ [^\\]]+ \\] \\[ System \\] \\[ (\\w+) \\] \\[ (.*) \\]$"));
  for (const QByteArray& text : log.readAll().split('\n')) {
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(text));
    if (m.hasMatch()) names << m.captured(1) + QLatin1Char(' ') + m.captured(2);
  }
  return names;
}

std::vector<int> Statuses(RuleList list) {
  std::vector<int> out;
  for (const RuleRow& row : rule_rows(list)) out.push_back(row.status);
  return out;
}

std::vector<int> BufferLengths() {
  std::vector<int> out;
  for (const RuleRow& row : rule_rows(RuleList::Buffers)) out.push_back(row.value);
  return out;
}

ConfigSnapshot Snapshot() {
  ConfigSnapshot snapshot;
  for (RuleList list : {RuleList::Methods, RuleList::Buffers, RuleList::FileTypes, RuleList::Groups, RuleList::Basic})
    snapshot.lists.push_back(Statuses(list));
  // The lists hold five sets of statuses in the order above, then the buffer lengths as the sixth,
  // since the statuses alone would miss an edited length.
  snapshot.lists.push_back(BufferLengths());
  with_config([&snapshot](SiteConfig& config) {
    snapshot.site_url = config.site_url;
    snapshot.site_ip = config.site_ip;
    snapshot.site_port = config.site_port;
    snapshot.listen_port = config.listen_port;
    snapshot.start_count = config.start_count;
  });
  return snapshot;
}

// The handler captures steps and runs by reference, so it must be removed before this function
// returns.
bool RunDriven(const std::function<void(CWizardFrame&)>& steps) {
  int runs = 0;
  MessageBoxes::SetDialogHandler([&steps, &runs](QDialog* dialog) {
    ++runs;
    auto* frame = qobject_cast<CWizardFrame*>(dialog);
    if (!frame) return int(QDialog::Rejected);
    frame->show();
    steps(*frame);
    // Steps that end without Finish or Cancel leave the frame open; rejecting it gives the run a
    // definite result.
    if (frame->isVisible()) frame->reject();
    return frame->result();
  });
  const bool finished = RunWizard(nullptr);
  MessageBoxes::SetDialogHandler({});
  // The count is 0 if no dialog arrived and above 1 if another followed. qFail marks the test as
  // failed but does not leave it, so the caller still gets the result.
  if (runs != 1) QTest::qFail("the wizard did not run through the dialog seam once", __FILE__, __LINE__);
  return finished;
}

// Start from the first page: one Next leads to the site page, the second to the level page.
void ToLevelPage(CWizardFrame& frame) {
  Click(frame, QWizard::NextButton);
  Click(frame, QWizard::NextButton);
}

}  // namespace bastivo::test

int main(int argc, char** argv) {
  bastivo::test::IsolateDesktop();
  // Must come before the tests, which change the working directory to temporary ones.
  bastivo::test::StartDirectory() = QDir::currentPath();
  QApplication app(argc, argv);
  bastivo::InstallQtTranslations();
  bastivo::test::UseCjkFont();
  return bastivo::test::RunRegisteredTests(argc, argv);
}
