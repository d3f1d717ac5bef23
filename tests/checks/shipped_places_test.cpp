// The shipped rule set (data/config.xml) in the places beside the target:
// form, JSON, XML and multipart bodies as the body parsers read them,
// Cookie headers, other request headers, POST targets. Judged on the
// hand-written corpus in tests/rules/corpus/places: each attack file is
// refused whole at its level and every stricter one, and ordinary bodies,
// cookies and headers (forms with apostrophes, API bodies, image and PDF
// uploads, analytics and session cookies, the user agents of browsers and
// curl) pass at the strictest level.
//
// A file's header says what its lines are and where they go:
//   # place: body | cookie | header | target
//   # content-type: ...   (body: the Content-Type the body is read with)
//   # method: ...         (target: the method; GET without it)
//   # level: Low | Normal | High   (attack files: the lowest level that must
//                                   refuse every line)
//   # escapes: on          (\r, \n, \t, \xHH and \\ in the lines stand for
//                           their bytes, so that a multipart body is one line)
// Files named ordinary_* must pass at High.
//
// The test prints a report: per file and level, what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "checks/body_parser.h"
#include "checks/place_check.h"
#include "checks/request_checks.h"
#include "config/config_xml.h"
#include "config/site_config.h"
#include "rules/rule_list.h"
#include "tests/checks/shipped_corpus.h"
#include "tests/support/test_request.h"

namespace bastivo {
namespace {

using test::kLevels;
using test::Level;

constexpr char kCorpusDir[] = BASTIVO_SOURCE_DIR "/tests/rules/corpus/places";

struct PlaceFile {
  std::string name;
  std::string place;
  std::string content_type;
  std::string method = "GET";
  const Level* level = nullptr;
  std::string escapes;
  std::vector<std::string> lines;
  bool ordinary() const { return name.rfind("ordinary_", 0) == 0; }
};

PlaceFile read_place_file(const std::filesystem::path& path) {
  PlaceFile file;
  file.name = path.filename().string();
  std::ifstream in(path);
  std::string line;
  const auto directive = [&](const char* name, std::string& value) {
    const std::string prefix = std::string("# ") + name + ": ";
    if (line.rfind(prefix, 0) == 0) value = line.substr(prefix.size());
  };
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::string level;
      directive("place", file.place);
      directive("content-type", file.content_type);
      directive("method", file.method);
      directive("level", level);
      directive("escapes", file.escapes);
      if (!level.empty()) file.level = test::level_named(level);
      continue;
    }
    file.lines.push_back(file.escapes == "on" ? test::corpus_bytes(line, true) : line);
  }
  return file;
}

class ShippedPlaces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    config_ = new SiteConfig;
    config_init(config_, test::kShippedDataDir);
    config_load("config.xml", *config_);
    files_ = new std::vector<PlaceFile>;
    for (const auto& path : test::corpus_paths(kCorpusDir)) files_->push_back(read_place_file(path));
  }
  static void TearDownTestSuite() {
    delete config_;
    delete files_;
  }

  static void put_groups(const std::set<int>& groups) { test::put_groups(*config_, groups); }

  // The reason as the attack log writes it, with its place.
  static std::string logged(const PlaceVerdict& verdict) {
    return std::string(verdict.reason) + " " + verdict.place_text;
  }

  // Why line of file is refused, or nothing when it passes. A body the
  // parser calls ambiguous is refused as the engine refuses it.
  static std::optional<std::string> refusal(const PlaceFile& file, const std::string& line) {
    PlaceVerdict verdict;
    if (file.place == "cookie") {
      if (check_cookie_header(line, *config_, false, verdict) == PlaceOutcome::pass) return std::nullopt;
      return logged(verdict);
    }
    if (file.place == "header") {
      const std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (check_header(line.substr(0, colon), value, *config_, false, verdict) == PlaceOutcome::pass) {
        return std::nullopt;
      }
      return logged(verdict);
    }
    if (file.place == "target") {
      test::TestRequest request;
      request.method = file.method;
      request.target = line;
      Verdict target_verdict;
      if (check_rules(request.facts(), *config_, target_verdict) == 0) return std::nullopt;
      return target_verdict.place[0] == '\0' ? std::string(target_verdict.reason)
                                             : std::string(target_verdict.reason) + " " + target_verdict.place;
    }
    std::vector<char> scratch(config_->body_limit + kScratchBeyondLimit);
    BodyParser parser;
    body_parser_begin(parser, file.content_type, config_->body_limit, scratch.data(), scratch.size());
    BodyCheck check;
    check.config = config_;
    const BodySink sink = body_check_sink(check);
    body_parser_feed(parser, line, sink);
    const BodyStatus status = body_parser_finish(parser, sink);
    if (status == BodyStatus::done) return std::nullopt;
    if (status == BodyStatus::stopped) return logged(check.verdict);
    return std::string("BAD_REQUEST:BODY (") + (parser.problem != nullptr ? parser.problem : "over the limit") + ")";
  }

  static SiteConfig* config_;
  static std::vector<PlaceFile>* files_;
};

SiteConfig* ShippedPlaces::config_ = nullptr;
std::vector<PlaceFile>* ShippedPlaces::files_ = nullptr;

TEST_F(ShippedPlaces, EachPlaceRefusesItsAttacksAtTheirLevelAndPassesOrdinaryTraffic) {
  ASSERT_FALSE(files_->empty());
  std::printf("\nShipped rules beside the target, by place and level (refused/total):\n");
  std::printf("%-32s %-7s %-7s %9s %9s %9s\n", "file", "place", "level", "High", "Normal", "Low");
  for (const PlaceFile& file : *files_) {
    ASSERT_FALSE(file.place.empty()) << file.name << " names no place";
    ASSERT_FALSE(file.lines.empty()) << file.name;
    ASSERT_TRUE(file.ordinary() || file.level != nullptr) << file.name << " declares no level";
    std::size_t refused[kLevels.size()] = {};
    for (std::size_t l = 0; l < kLevels.size(); ++l) {
      const Level& level = kLevels[l];
      put_groups(level.groups);
      // The declared level and the stricter ones must refuse everything;
      // High comes first.
      const bool must_refuse = !file.ordinary() && &level <= file.level;
      for (const std::string& line : file.lines) {
        const std::optional<std::string> reason = refusal(file, line);
        if (reason) ++refused[l];
        if (file.ordinary() && reason) {
          std::printf("  refused at %s: %s (%s)\n", level.name, line.c_str(), reason->c_str());
          if (l == 0) ADD_FAILURE() << file.name << ": ordinary " << line << " refused with " << *reason;
        }
        if (must_refuse && !reason) ADD_FAILURE() << file.name << ": not refused at " << level.name << ": " << line;
      }
    }
    const std::size_t total = file.lines.size();
    std::printf("%-32s %-7s %-7s %5zu/%-3zu %5zu/%-3zu %5zu/%-3zu\n", file.name.c_str(), file.place.c_str(),
                file.ordinary() ? "-" : file.level->name, refused[0], total, refused[1], total, refused[2], total);
  }
  put_groups({1, 2, 3, 4, 5, 6, 7});
}

// The reason names the place and the client's name, so that the attack log
// says where: one refusal of each place.
TEST_F(ShippedPlaces, TheReasonSaysWhere) {
  put_groups({1, 2, 3, 4, 5, 6, 7});
  const auto reason_of = [](const char* place, const char* content_type, const std::string& line) {
    PlaceFile file;
    file.place = place;
    file.content_type = content_type;
    return refusal(file, line).value_or("passed");
  };
  EXPECT_NE(reason_of("cookie", "", "_ga=1; sid=1%27%20union%20select%201--").find(" cookie:sid"), std::string::npos);
  EXPECT_NE(reason_of("header", "", "User-Agent: sqlmap/1.7").find(" header:User-Agent"), std::string::npos);
  EXPECT_NE(reason_of("body", "application/json", R"({"q":"1' union select 1--"})").find(" body:q"),
            std::string::npos);
  EXPECT_NE(reason_of("body", "multipart/form-data; boundary=b",
                      "--b\r\nContent-Disposition: form-data; name=\"up\"; filename=\"x.php\"\r\n\r\nx\r\n--b--")
                .find(" upload:up"),
            std::string::npos);
  EXPECT_NE(reason_of("body", "application/x-www-form-urlencoded", "user%5B%24ne%5D=1").find(" name:user%5B%24ne%5D"),
            std::string::npos);
}

}  // namespace
}  // namespace bastivo
