// config.xml documents read and written again, against what the reader and
// the writer made of them when these files were recorded: every document in
// tests/config/golden (NAME.xml: the shipped configuration, the fuzz corpus,
// the documents the tests load and a few made for the writer's branches) is
// loaded as a start loads it and saved, and the saved bytes must equal
// NAME.saved, what the load said (result, problem, findings and the verbose
// progress lines) NAME.load.
//
// A change that means to alter what is written or said records the files
// anew with BASTIVO_GOLDEN_RECORD=1 set (the test then writes them and is
// skipped); the change's diff of the files shows what it alters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/config_findings.h"
#include "config/config_xml.h"
#include "config/site_config.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

using test::TempDir;

constexpr char kGolden[] = BASTIVO_SOURCE_DIR "/tests/config/golden";

struct Outcome {
  std::string saved;  // the document config_save wrote; empty when it failed
  std::string load;   // what config_load said, as NAME.load holds it
};

// Every occurrence of from in text replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

Outcome load_and_save(const std::string& document) {
  TempDir dir("golden");
  EXPECT_TRUE(dir.write("config.xml", document));
  SiteConfig config;
  config_init(&config, dir.path().c_str());
  config.verbose = 1;
  // The idle time is the process's, not the record's: each document starts
  // from the value a fresh process has.
  set_ttl(5);
  std::string problem;
  ConfigReport report;
  testing::internal::CaptureStdout();
  const int result = config_load("config.xml", config, &problem, &report);
  const std::string progress = testing::internal::GetCapturedStdout();

  Outcome outcome;
  outcome.load = "result " + std::to_string(result) + "\nproblem " + replaced(problem, dir.path(), "BASE") + "\n";
  for (const ConfigFinding& finding : report.findings) outcome.load += "finding " + finding_text(finding) + "\n";
  outcome.load += "progress\n" + progress;

  config.verbose = 0;
  const std::string saved = dir.file("saved.xml");
  const int count = config_save(saved.c_str(), config);
  outcome.load += "\nsave " + std::string(count < 0 ? "failed" : "written") + "\n";
  if (count >= 0) outcome.saved = test::read_file(saved).value_or("");
  config_free(&config);
  set_ttl(5);
  return outcome;
}

std::vector<std::string> documents() {
  std::vector<std::string> names;
  for (const std::string& name : test::list_dir(kGolden)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
      names.push_back(name.substr(0, name.size() - 4));
  }
  return names;
}

TEST(ConfigGolden, EveryDocumentIsSavedAndReadAsRecorded) {
  const std::vector<std::string> names = documents();
  ASSERT_GE(names.size(), 100u) << "the recorded documents are missing from " << kGolden;
  const bool record = std::getenv("BASTIVO_GOLDEN_RECORD") != nullptr;
  const int saved_ttl = get_ttl();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string base = std::string(kGolden) + "/" + name;
    const std::optional<std::string> document = test::read_file(base + ".xml");
    ASSERT_TRUE(document.has_value());
    const Outcome outcome = load_and_save(*document);
    if (record) {
      ASSERT_TRUE(test::write_file(base + ".saved", outcome.saved));
      ASSERT_TRUE(test::write_file(base + ".load", outcome.load));
      continue;
    }
    const std::optional<std::string> saved = test::read_file(base + ".saved");
    const std::optional<std::string> load = test::read_file(base + ".load");
    ASSERT_TRUE(saved.has_value() && load.has_value()) << "no recorded outcome for " << name << ".xml";
    // Compared as whole texts, so that a difference is shown where it is.
    EXPECT_EQ(outcome.saved, *saved);
    EXPECT_EQ(outcome.load, *load);
  }
  set_ttl(saved_ttl);
  if (record) GTEST_SKIP() << "recorded " << names.size() << " outcomes in " << kGolden;
}

}  // namespace
}  // namespace bastivo
