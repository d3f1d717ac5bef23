// What the wizard tests share: one program runs several test objects, a
// real config.xml in a temporary base directory loaded into the process's
// configuration, and a driver that answers the wizard's modal run through
// the dialog seam with steps the test gives.
#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QWizard>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/wizard/wizard_frame.h"
#include "control/rule_edits.h"

namespace bastivo::test {

// Three methods, three buffer limits, two file types, groups 1 to 8 and one
// basic rule in each group (group 2 has two), some in force, some not.
std::string SampleFilters();
// groups groups with ids 1..groups, one basic rule "rN" (out of force) each.
std::string ManyGroupFilters(int groups);

// config.xml written into a fresh base directory and loaded.
class LoadedSite {
 public:
  // filters: the <filter> elements; start_count as the file gives it.
  explicit LoadedSite(const std::string& filters, int start_count = 3);
  // No config.xml at all: the defaults of a first start.
  struct Empty {};
  explicit LoadedSite(Empty);
  ~LoadedSite();

  QString Path() const { return dir_.path(); }
  QString ConfigPath() const { return dir_.filePath(QStringLiteral("config.xml")); }
  QByteArray ConfigBytes() const;
  QStringList Operations() const;

 private:
  void Load();
  QTemporaryDir dir_;
};

// Every list's statuses and values, and the site fields: what a run that
// must write nothing must leave as it was.
struct ConfigSnapshot {
  std::vector<std::vector<int>> lists;
  std::string site_url;
  uint32_t site_ip = 0;
  int site_port = 0;
  int listen_port = 0;
  unsigned start_count = 0;
  bool operator==(const ConfigSnapshot&) const = default;
};
ConfigSnapshot Snapshot();
// status (and value for buffers) of each entry of one list.
std::vector<int> Statuses(RuleList list);
std::vector<int> BufferLengths();

// Runs the wizard with RunWizard; steps drive the shown frame. A frame still
// open when steps return is cancelled. Returns what RunWizard returned.
bool RunDriven(const std::function<void(CWizardFrame&)>& steps);

inline void Click(CWizardFrame& frame, QWizard::WizardButton which) { frame.button(which)->click(); }
// Next from the welcome page over step 1 (left as loaded) to step 2.
void ToLevelPage(CWizardFrame& frame);

QString Utf8(const char* text);

// The working directory the program started in (tests move away from it).
QString& StartDirectory();

}  // namespace bastivo::test

