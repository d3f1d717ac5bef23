#include "config/site_config.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "config/profile.h"
#include "config/xml_file.h"
#include "rules/rule_list.h"

namespace bastivo {

namespace {
std::atomic<int> g_ttl{kDefaultTtl};
}

SiteConfig::~SiteConfig() { config_free(this); }

SiteConfig& site_config() {
  static SiteConfig config;
  return config;
}

void config_init(SiteConfig* config, const char* base_dir) {
  if (config == nullptr) return;
  SiteConfig& c = *config;
  // The engine may still hold connections of an earlier run whose requests
  // it checks against this record (and sweeps its DoS table): the record is
  // never changed under it.
  std::lock_guard lock(c.mutex);
  // A record may be initialised again after a config_free; lists that still
  // hold entries (an init without a free) are released rather than leaked.
  if (c.initialized) config_free(&c);
  for (ListLink* list : {&c.method_rules, &c.buffer_rules, &c.file_rules, &c.rule_groups, &c.basic_rules}) {
    release_rule_list(*list);
  }
  release_profile_list(c.static_profile);
  release_profile_list(c.dynamic_profile);
  c.static_index.clear();
  c.dynamic_index.clear();
  c.profile_dirty = false;
  c.profile_file.clear();
  c.config_path.clear();
  c.site_name.clear();
  c.site_url.clear();
  c.server_certificate.clear();
  c.server_key.clear();
  c.ca_certificate.clear();
  c.auth_file.clear();
  c.base_dir.clear();
  if (base_dir != nullptr) set_text(c.base_dir, base_dir);
  c.dynamic_lrn_enable = c.static_lrn_enable = c.static_enable = c.dynamic_enable = 0;
  c.ssl_enable = c.auth_status = c.dos_enable = 0;
  c.trust_ip = c.site_ip = 0;
  c.site_port = c.listen_port = 0;
  c.log_rotation = 0;
  c.log_retention = kDefaultLogRetention;
  c.access_log.clear();
  c.attack_log.clear();
  c.system_log.clear();
  c.access_log_enable = c.attack_log_enable = c.system_log_enable = 0;
  c.deny_reason[0] = '\0';
  c.modified = 0;
  c.verbose = 0;
  c.file_filter_enable = 0;
  c.detect_only = 0;
  c.get_body_allowed = 0;
  c.max_connections_per_ip = kDefaultConnectionsPerAddress;
  c.start_count = 0;
  c.drain_seconds = kDefaultDrainSeconds;
  c.dos_table = std::make_unique<DosTable>();
  c.initialized = 1;
}

void config_free(SiteConfig* config) {
  if (config == nullptr || !config->initialized) return;
  SiteConfig& c = *config;
  for (ListLink* list : {&c.method_rules, &c.buffer_rules, &c.file_rules, &c.rule_groups, &c.basic_rules}) {
    release_rule_list(*list);
  }
  release_profile_list(c.static_profile);
  release_profile_list(c.dynamic_profile);
  c.static_index = {};
  c.dynamic_index = {};
  c.profile_dirty = false;
  for (std::string* text : {&c.profile_file, &c.config_path, &c.site_name, &c.site_url, &c.server_certificate,
                            &c.server_key, &c.ca_certificate, &c.auth_file, &c.base_dir, &c.access_log,
                            &c.attack_log, &c.system_log}) {
    text->clear();
    text->shrink_to_fit();
  }
  c.dos_table.reset();
  c.initialized = 0;
}

namespace {

// The directory part of a log path, which is all of it the configuration
// gives: the log writer puts the name of its current file after it.
std::string_view log_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash + 1);
}

// The new rules of list (now in live) take the counts of the rules of the
// same name in previous; only counts above 0 are looked up.
void carry_hits(const ListLink& list, const ListLink& previous) {
  std::unordered_map<std::string_view, uint64_t> counts;
  for (const RuleEntry& rule : list_entries<RuleEntry>(previous)) {
    const uint64_t hits = rule.hits.load(std::memory_order_relaxed);
    if (hits != 0) counts.emplace(rule.name, hits);
  }
  if (counts.empty()) return;
  for (const RuleEntry& rule : list_entries<RuleEntry>(list)) {
    auto at = counts.find(rule.name);
    if (at != counts.end()) rule.hits.store(at->second, std::memory_order_relaxed);
  }
}

// Exchanges the fields named by members between two records.
template <class... Members>
void swap_fields(SiteConfig& a, SiteConfig& b, Members... members) {
  (std::swap(a.*members, b.*members), ...);
}

}  // namespace

ConfigReplaced config_replace(SiteConfig& live, SiteConfig& fresh) {
  ConfigReplaced replaced;
  for (ListLink SiteConfig::*list : {&SiteConfig::method_rules, &SiteConfig::buffer_rules, &SiteConfig::file_rules,
                                     &SiteConfig::rule_groups, &SiteConfig::basic_rules}) {
    list_swap(live.*list, fresh.*list);
    carry_hits(live.*list, fresh.*list);
  }
  // What was learned stays; it goes to the file the new configuration
  // names with the next write.
  if (live.profile_file != fresh.profile_file &&
      !(list_empty(live.static_profile) && list_empty(live.dynamic_profile))) {
    live.profile_dirty = true;
  }
  swap_fields(live, fresh, &SiteConfig::profile_file, &SiteConfig::config_path, &SiteConfig::site_name,
              &SiteConfig::site_url, &SiteConfig::server_certificate, &SiteConfig::server_key,
              &SiteConfig::ca_certificate, &SiteConfig::auth_file, &SiteConfig::base_dir,
              &SiteConfig::dynamic_lrn_enable, &SiteConfig::static_lrn_enable, &SiteConfig::static_enable,
              &SiteConfig::dynamic_enable, &SiteConfig::ssl_enable, &SiteConfig::auth_status, &SiteConfig::dos_enable,
              &SiteConfig::trust_ip, &SiteConfig::site_ip, &SiteConfig::site_port, &SiteConfig::listen_port,
              &SiteConfig::log_rotation, &SiteConfig::log_retention, &SiteConfig::access_log_enable,
              &SiteConfig::attack_log_enable, &SiteConfig::system_log_enable, &SiteConfig::file_filter_enable,
              &SiteConfig::detect_only, &SiteConfig::get_body_allowed, &SiteConfig::max_connections_per_ip,
              &SiteConfig::start_count, &SiteConfig::drain_seconds);
  // A log that stays in its directory goes on in its current file.
  for (std::string SiteConfig::*path : {&SiteConfig::access_log, &SiteConfig::attack_log}) {
    if (log_directory(live.*path) != log_directory(fresh.*path)) {
      std::swap(live.*path, fresh.*path);
      replaced.logs_moved = true;
    }
  }
  if (live.system_log != fresh.system_log) {
    std::swap(live.system_log, fresh.system_log);
    replaced.system_log_moved = true;
  }
  if (live.dos_table && fresh.dos_table) {
    live.dos_table->max = fresh.dos_table->max;
    live.dos_table->damp = fresh.dos_table->damp;
    live.dos_table->timeout = fresh.dos_table->timeout;
  }
  return replaced;
}

int get_ttl() { return g_ttl.load(std::memory_order_relaxed); }
void set_ttl(int seconds) { g_ttl.store(seconds, std::memory_order_relaxed); }

int is_modified() { return site_config().modified.load(); }
void set_modified(int flag) { site_config().modified.store(flag ? 1 : 0); }

void set_text(std::string& field, std::string_view text) {
  // Cut between characters: a field ending in half a UTF-8 character could
  // never be written to config.xml again.
  field.assign(whole_characters(text, kTextMax));
}

void set_deny_reason(SiteConfig& config, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(config.deny_reason, sizeof config.deny_reason, format, args);
  va_end(args);
}

void format_ipv4(uint32_t address, char out[16]) {
  std::snprintf(out, 16, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                address & 0xFF);
}

}  // namespace bastivo
