// The request checks over the shipped rule set (data/config.xml as it
// stands, DoS protection off): ordinary requests, which run every rule in
// force, and attacks, which stop at the first rule that matches. Each
// benchmark also counts the heap allocations of a check, which must be none:
// the patterns were compiled when the configuration was loaded.
//
// BM_rule/<list>/<name> runs one rule's pattern over the ordinary targets of
// the test corpus, to show which rules cost most; BM_rule_plain/... the same
// without the first test of what a match needs, which is the pattern's own
// cost.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "bench/ordinary_corpus.h"
#include "checks/body_parser.h"
#include "checks/decoded_target.h"
#include "checks/place_check.h"
#include "checks/request_checks.h"
#include "config/config_xml.h"
#include "config/site_config.h"
#include "rules/pattern_needs.h"
#include "rules/rule_entry.h"
#include "rules/rule_list.h"

namespace bastivo::bench {
namespace {

// data/config.xml, DoS protection off; never freed (benchmarks keep it).
SiteConfig* load_shipped() {
  auto* c = new SiteConfig;
  config_init(c, BASTIVO_SOURCE_DIR "/data");
  config_load("config.xml", *c);
  c->dos_enable = 0;
  return c;
}

SiteConfig& shipped_config() {
  static SiteConfig* config = load_shipped();
  return *config;
}

// The shipped rules with every file type and keyword rule reading the
// decoded view: what the checks cost once the rules are written for it.
SiteConfig& decoded_config() {
  static SiteConfig* config = [] {
    SiteConfig* c = load_shipped();
    for (ListLink* list : {&c->file_rules, &c->basic_rules}) {
      for (RuleEntry& rule : list_entries<RuleEntry>(*list)) rule.view = RuleView::decoded;
    }
    return c;
  }();
  return *config;
}

constexpr char kUserAgent[] =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
constexpr char kCookie[] = "session=8f2a1c9e4b7d0a3f; theme=dark; cart=3";
constexpr char kReferer[] = "https://shop.example.com/search?q=shoes";

RequestFacts facts_for(Span target) {
  RequestFacts facts;
  facts.method = "GET";
  facts.target = target;
  const std::size_t question = target.find('?');
  if (question != Span::npos) facts.query = target.substr(question + 1);
  facts.user_agent = kUserAgent;
  facts.cookie = kCookie;
  facts.referer = kReferer;
  facts.client_ip = IpAddress::v4(0x0A000005);  // 10.0.0.5, not the trusted address
  return facts;
}

// Checks each target in turn; expect is the verdict every one must get.
void run_checks(benchmark::State& state, const std::vector<std::string>& targets, int expect,
                SiteConfig& config = shipped_config()) {
  std::vector<RequestFacts> facts;
  for (const std::string& t : targets) facts.push_back(facts_for(t));
  for (const RequestFacts& f : facts) {
    Verdict verdict;
    if (check_request(f, config, 0, verdict) != expect) {
      state.SkipWithError(("the shipped rules give another verdict for " + std::string(f.target)).c_str());
      return;
    }
  }
  std::size_t i = 0;
  const uint64_t before = allocation_count();
  for (auto _ : state) {
    Verdict verdict;
    benchmark::DoNotOptimize(check_request(facts[i], config, 0, verdict));
    if (++i == facts.size()) i = 0;
  }
  const uint64_t allocations = allocation_count() - before;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["allocs_per_check"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_check_request_ordinary(benchmark::State& state, const char* target) { run_checks(state, {target}, 0); }
BENCHMARK_CAPTURE(BM_check_request_ordinary, root, "/");
BENCHMARK_CAPTURE(BM_check_request_ordinary, page, "/index.html");
BENCHMARK_CAPTURE(BM_check_request_ordinary, product_query, "/products/shoes/running?color=blue&size=42&sort=price");
BENCHMARK_CAPTURE(BM_check_request_ordinary, script, "/static/js/app.9f8a7c61.js");
BENCHMARK_CAPTURE(BM_check_request_ordinary, search, "/search?q=running+shoes+for+women&page=2");
// An ordinary query with an escape: the decoded view is made for it.
BENCHMARK_CAPTURE(BM_check_request_ordinary, escaped_query, "/?id=12345&q=blue%20widgets&page=2");
// The same query on the page the load test fetches (bench/load.sh query50).
BENCHMARK_CAPTURE(BM_check_request_ordinary, page_escaped_query, "/index.html?id=12345&q=blue%20widgets&page=2");
BENCHMARK_CAPTURE(BM_check_request_ordinary, long_query,
                  "/wp-admin/admin-ajax.php?action=heartbeat&_nonce=8f2a1c9e4b&interval=60&screen_id=dashboard"
                  "&has_focus=false&data%5Bwp-refresh-post-lock%5D%5Bpost_id%5D=1234");

// Every ordinary target of the corpus, one after another.
void BM_check_request_ordinary_corpus(benchmark::State& state) {
  state.counters["targets"] = static_cast<double>(ordinary_targets().size());
  run_checks(state, ordinary_targets(), 0);
}
BENCHMARK(BM_check_request_ordinary_corpus);

void BM_check_request_ordinary_decoded(benchmark::State& state, const char* target) {
  run_checks(state, {target}, 0, decoded_config());
}
BENCHMARK_CAPTURE(BM_check_request_ordinary_decoded, page, "/index.html");
BENCHMARK_CAPTURE(BM_check_request_ordinary_decoded, search, "/search?q=running+shoes+for+women&page=2");
BENCHMARK_CAPTURE(BM_check_request_ordinary_decoded, escaped_query, "/?id=12345&q=blue%20widgets&page=2");

void BM_check_request_attack(benchmark::State& state, const char* target) { run_checks(state, {target}, 1); }
BENCHMARK_CAPTURE(BM_check_request_attack, sqli_tautology, "/index.php?id=1%27%20or%20%271%27=%271");
BENCHMARK_CAPTURE(BM_check_request_attack, sqli_union, "/item.php?id=-1+union+select+username,password+from+users--");
BENCHMARK_CAPTURE(BM_check_request_attack, xss_script, "/search?q=%3Cscript%3Ealert(document.cookie)%3C/script%3E");
BENCHMARK_CAPTURE(BM_check_request_attack, xss_event, "/search?q=%22%3E%3Cimg%20src=x%20onerror=alert(1)%3E");
BENCHMARK_CAPTURE(BM_check_request_attack, traversal, "/download?file=../../../../etc/passwd");
BENCHMARK_CAPTURE(BM_check_request_attack, traversal_encoded, "/download?file=..%2f..%2f..%2fetc%2fpasswd");

// What the decoded view costs where a rule reads it: building it once for
// a target (a target with nothing to decode costs one scan).
void BM_check_decoded_view(benchmark::State& state, const char* target) {
  static DecodedTarget decoded;
  const uint64_t before = allocation_count();
  for (auto _ : state) {
    decode_target(target, decoded);
    benchmark::DoNotOptimize(decoded.view.data());
  }
  // Counted before the counters are made: making them allocates.
  const uint64_t allocations = allocation_count() - before;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["allocs_per_check"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_check_decoded_view, plain_query, "/products/shoes/running?color=blue&size=42&sort=price");
BENCHMARK_CAPTURE(BM_check_decoded_view, escaped_query, "/?id=12345&q=blue%20widgets&page=2");
BENCHMARK_CAPTURE(BM_check_decoded_view, double_encoded_attack, "/search?q=%253Cscript%253Ealert(1)%253C/script%253E");

// An ordinary 1 KiB form (bench/load.sh posts the same one) and a JSON API
// body, read and checked whole by the body rules in force, as the engine
// checks a held body; and each body rule alone over the form's longest
// value, to show which cost most.
const std::string& ordinary_form() {
  static const std::string form = [] {
    std::string body =
        "first_name=Seamus&last_name=O%27Brien&email=seamus.obrien%40example.com&company=D%27Arcy+%26+Sons+Ltd"
        "&phone=%2B44+20+7946+0958&city=Dublin&newsletter=on&csrf_token=9f8e7d6c5b4a39281706f5e4d3c2b1a0&about=";
    const std::string about =
        "I%27ve+run+the+shop+on+Union+Street+since+1998%3B+we+sell+tea%2C+biscuits+and+O%27Hara%27s+marmalade%2C+"
        "and+we%27d+like+our+orders+to+arrive+before+noon+where+that%27s+possible.+";
    while (body.size() + about.size() <= 1024) body += about;
    return body;
  }();
  return form;
}
constexpr char kJsonBody[] =
    R"({"order":{"id":1234,"items":[{"sku":"A-1","qty":2},{"sku":"B-7","qty":1}],)"
    R"("note":"Leave it at O'Neill's door","gift":false,"address":{"street":"12 Union Street","city":"Cork"}}})";

void BM_body_check(benchmark::State& state, const char* content_type, const std::string* body) {
  SiteConfig& config = shipped_config();
  std::vector<char> scratch(config.body_limit + kScratchBeyondLimit);
  const auto check_once = [&] {
    BodyParser parser;
    body_parser_begin(parser, content_type, config.body_limit, scratch.data(), scratch.size());
    BodyCheck check;
    check.config = &config;
    const BodySink sink = body_check_sink(check);
    body_parser_feed(parser, *body, sink);
    return body_parser_finish(parser, sink);
  };
  if (check_once() != BodyStatus::done) {
    state.SkipWithError("the shipped rules do not pass the ordinary body");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(check_once());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body->size()));
}
const std::string kJson = kJsonBody;
BENCHMARK_CAPTURE(BM_body_check, form_1k, "application/x-www-form-urlencoded", &ordinary_form());
BENCHMARK_CAPTURE(BM_body_check, json_api, "application/json", &kJson);

void BM_body_rule(benchmark::State& state, const RuleEntry* rule) {
  const std::string& form = ordinary_form();
  const std::string about = form.substr(form.rfind("about=") + 6);
  SiteConfig& config = shipped_config();
  PlaceRules one;
  begin_place_rules(one, Place::body);
  add_place_rule(one, *rule);
  const PlaceValue value{Place::body, "about", about, true};
  for (auto _ : state) {
    PlaceVerdict verdict;
    benchmark::DoNotOptimize(check_place_value(value, one, config, false, verdict));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// One rule's pattern over every ordinary target, as the checks run it (with
// the summary of the target's bytes made once per target, outside the loop).
void BM_rule(benchmark::State& state, const RuleEntry* rule) {
  const std::vector<std::string>& targets = ordinary_targets();
  std::vector<SubjectBytes> bytes;
  for (const std::string& t : targets) bytes.push_back(subject_bytes(t.data(), t.size()));
  for (auto _ : state) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      benchmark::DoNotOptimize(pattern_match(*rule, targets[i].data(), targets[i].size(), bytes[i]));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * targets.size()));
  // Seconds per target (shown with an SI prefix: 250n is 250 ns).
  state.counters["time_per_target"] = benchmark::Counter(
      static_cast<double>(targets.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_rule_plain(benchmark::State& state, const RuleEntry* rule) {
  const std::vector<std::string>& targets = ordinary_targets();
  for (auto _ : state) {
    for (const std::string& t : targets) benchmark::DoNotOptimize(pattern_match(*rule, t.data(), t.size()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * targets.size()));
  state.counters["time_per_target"] = benchmark::Counter(
      static_cast<double>(targets.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Registers BM_rule and BM_rule_plain for every rule in force of the file
// type and basic lists.
int register_rule_benchmarks() {
  SiteConfig& config = shipped_config();
  struct Named {
    const char* list;
    const ListLink* rules;
  };
  for (const Named& n : {Named{"file", &config.file_rules}, Named{"basic", &config.basic_rules}}) {
    for (const RuleEntry& rule : list_entries<RuleEntry>(*n.rules)) {
      // Detector rules run no pattern: bench/detector_bench.cpp times them.
      if (rule.status != 1 || rule.detector != Detector::none) continue;
      const std::string name = std::string(n.list) + "/" + rule.name;
      benchmark::RegisterBenchmark(("BM_rule/" + name).c_str(), BM_rule, &rule)->MinTime(0.05);
      benchmark::RegisterBenchmark(("BM_rule_plain/" + name).c_str(), BM_rule_plain, &rule)->MinTime(0.05);
    }
  }
  for (const Named& n : {Named{"file", &config.file_rules}, Named{"basic", &config.basic_rules}}) {
    for (const RuleEntry& rule : list_entries<RuleEntry>(*n.rules)) {
      if (rule.status != 1 || (rule.places & place_bit(Place::body)) == 0) continue;
      benchmark::RegisterBenchmark(("BM_body_rule/" + std::string(n.list) + "/" + rule.name).c_str(), BM_body_rule,
                                   &rule)
          ->MinTime(0.05);
    }
  }
  return 0;
}
const int g_registered = register_rule_benchmarks();

}  // namespace
}  // namespace bastivo::bench
