// config_load on a file written from the input, into a fresh record each
// run. Whatever loaded must save (the console saves the record it runs
// with), the saved file must pass config_check, and loading it again must
// give the same configuration, apart from what the file format itself does
// not keep: stored paths are rebuilt from their last component, the access
// and attack log names are written as a blank, the key and CA files only
// go with a server certificate, and a log's enable flag only with its path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ip_address.h"
#include "config/config_xml.h"
#include "config/site_config.h"
#include "fuzz/fuzz_check.h"
#include "rules/rule_entry.h"

namespace {

using namespace bastivo;

struct Paths {
  fuzz::ScratchDir dir{"bastivo-fuzz-config"};
  std::string input = dir.file("input.xml");
  std::string saved = dir.file("saved.xml");
};

Paths& paths() {
  // Destroyed at exit, which removes the scratch directory.
  static Paths p;
  return p;
}

std::string last_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void add(std::string& out, const char* label, const std::string& text) {
  out += label;
  out += '=';
  out += std::to_string(text.size());
  out += ':';
  out += text;
  out += '\n';
}

void add(std::string& out, const char* label, long long value) { add(out, label, std::to_string(value)); }

void add_rules(std::string& out, const char* label, const ListLink& list) {
  for (const RuleEntry& rule : list_entries<RuleEntry>(list)) {
    out += label;
    out += '\n';
    add(out, " name", rule.name);
    add(out, " description", rule.description ? "+" + *rule.description : std::string("-"));
    add(out, " keyword", rule.keyword);
    add(out, " status", rule.status);
    add(out, " value", rule.value);
    add(out, " group", rule.group);
  }
}

// The record as the file format keeps it, one field per line.
std::string describe(const SiteConfig& c) {
  std::string out;
  add(out, "site_name", c.site_name);
  add(out, "site_url", c.site_url);
  add(out, "site_ip", c.site_ip);
  add(out, "site_host", c.site_host);
  add(out, "site_port", c.site_port);
  add(out, "listen_port", c.listen_port);
  add(out, "listen_address", c.listen_address);
  add(out, "tls_port", c.tls_port);
  add(out, "http_beside_tls", c.http_beside_tls);
  add(out, "https_redirect", c.https_redirect);
  add(out, "start_count", c.start_count);
  add(out, "ssl_enable", c.ssl_enable);
  add(out, "server_certificate", c.server_certificate.empty() ? "-" : "+" + last_part(c.server_certificate));
  if (!c.server_certificate.empty()) {
    add(out, "server_key", c.server_key.empty() ? "-" : "+" + last_part(c.server_key));
    add(out, "ca_certificate", c.ca_certificate.empty() ? "-" : "+" + last_part(c.ca_certificate));
  }
  add_rules(out, "method", c.method_rules);
  add_rules(out, "buffer", c.buffer_rules);
  add_rules(out, "group", c.rule_groups);
  add(out, "file_filter_enable", c.file_filter_enable);
  add_rules(out, "file", c.file_rules);
  add_rules(out, "basic", c.basic_rules);
  add(out, "static_lrn_enable", c.static_lrn_enable);
  add(out, "dynamic_lrn_enable", c.dynamic_lrn_enable);
  add(out, "static_enable", c.static_enable);
  add(out, "dynamic_enable", c.dynamic_enable);
  add(out, "trust_ip", ip_text(c.trust_ip));
  add(out, "profile_file", last_part(c.profile_file));
  add(out, "auth_status", c.auth_status);
  add(out, "auth_file", c.auth_file.empty() ? "-" : "+" + last_part(c.auth_file));
  add(out, "dos_enable", c.dos_enable);
  if (c.dos_table) {
    add(out, "dos_max", c.dos_table->max);
    add(out, "dos_damp", c.dos_table->damp);
    add(out, "dos_timeout", c.dos_table->timeout);
  }
  add(out, "access_log", c.access_log.empty() ? "-" : "+");
  if (!c.access_log.empty()) add(out, "access_log_enable", c.access_log_enable);
  add(out, "attack_log", c.attack_log.empty() ? "-" : "+");
  if (!c.attack_log.empty()) add(out, "attack_log_enable", c.attack_log_enable);
  add(out, "system_log", c.system_log.empty() ? "-" : "+" + last_part(c.system_log));
  if (!c.system_log.empty()) add(out, "system_log_enable", c.system_log_enable);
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
  loaded->verbose = 1;  // the progress lines print every attribute read
  config_load(p.input.c_str(), *loaded);
  FUZZ_CHECK(loaded->config_path == p.input);

  const int saved = config_save(p.saved.c_str(), *loaded);
  FUZZ_CHECK(saved >= 0);
  std::string problem;
  FUZZ_CHECK(config_check(p.saved.c_str(), problem) == 0);

  config_init(reloaded, nullptr);
  config_load(p.saved.c_str(), *reloaded);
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
