// profile_load on a file written from the input, into a fresh record each
// run, then learning of one request made from the input's first line
// ("METHOD TARGET", as the trusted client might send it). Whatever loaded or
// was learned must save (learning rewrites the whole profile after every new
// entry, so a profile that cannot be written stops learning for good), the
// saved file must pass config_check, and loading it again must give the
// same entries, with their parameters and tests, in the same order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "checks/learning.h"
#include "checks/request_facts.h"
#include "config/config_xml.h"
#include "config/profile.h"
#include "config/site_config.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace bastivo;

struct Paths {
  fuzz::ScratchDir dir{"bastivo-fuzz-profile"};
  std::string input = dir.file("input.xml");
  std::string saved = dir.file("saved.xml");
};

Paths& paths() {
  // Destroyed at exit, which removes the scratch directory.
  static Paths p;
  return p;
}

void add(std::string& out, const char* label, const std::string& text) {
  out += label;
  out += '=';
  out += std::to_string(text.size());
  out += ':';
  out += text;
  out += '\n';
}

void add_test(std::string& out, const std::unique_ptr<ValueTest>& test) {
  add(out, "  test", test ? "+" + test->pattern : std::string("-"));
}

// Both lists, one field per line.
std::string describe(const SiteConfig& c) {
  std::string out;
  for (const ProfileRequest& r : list_entries<ProfileRequest>(c.static_profile)) {
    out += "static\n";
    add(out, " action", std::to_string(r.action));
    add(out, " method", r.method);
    add(out, " uri", r.uri);
    add_test(out, r.test);
  }
  for (const ProfileRequest& r : list_entries<ProfileRequest>(c.dynamic_profile)) {
    out += "dynamic\n";
    add(out, " method", r.method);
    add(out, " uri", r.uri);
    add(out, " path", r.path);
    for (const ProfileParameter& parameter : list_entries<ProfileParameter>(r.parameters)) {
      add(out, " parameter", parameter.name);
      add(out, "  value", parameter.value);
      add_test(out, parameter.test);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  paths();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const Paths& p = paths();
  fuzz::write_input(p.input, data, size);

  static SiteConfig* const loaded = new SiteConfig;
  static SiteConfig* const reloaded = new SiteConfig;
  config_init(loaded, nullptr);
  loaded->verbose = 1;
  profile_load(p.input.c_str(), *loaded);
  for (const ProfileRequest& r : list_entries<ProfileRequest>(loaded->static_profile)) {
    FUZZ_CHECK(r.method.size() <= kProfileMethodMax);
  }
  for (const ProfileRequest& r : list_entries<ProfileRequest>(loaded->dynamic_profile)) {
    FUZZ_CHECK(r.method.size() <= kProfileMethodMax);
    FUZZ_CHECK(r.has_path && r.uri.compare(0, r.path.size(), r.path) == 0);
  }

  loaded->profile_file = p.saved;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view line = text.substr(0, text.find('\n'));
  if (const std::size_t space = line.find(' '); space != std::string_view::npos) {
    RequestFacts facts;
    facts.method = line.substr(0, space);
    facts.target = line.substr(space + 1);
    if (const std::size_t q = facts.target.find('?'); q != std::string_view::npos) {
      facts.query = facts.target.substr(q + 1);
    }
    loaded->static_lrn_enable = 1;
    loaded->dynamic_lrn_enable = 1;
    learn_request(facts, *loaded);
  }
  const int saved = profile_save(*loaded);
  FUZZ_CHECK(saved >= 0);
  std::string problem;
  FUZZ_CHECK(config_check(p.saved.c_str(), problem) == 0);

  config_init(reloaded, nullptr);
  profile_load(p.saved.c_str(), *reloaded);
  const std::string before = describe(*loaded);
  const std::string after = describe(*reloaded);
  if (before != after) {
    std::fprintf(stderr, "loaded:\n%s\nreloaded from the saved file:\n%s\n", before.c_str(), after.c_str());
    FUZZ_CHECK(before == after);
  }

  config_free(loaded);
  config_free(reloaded);
  return 0;
}
