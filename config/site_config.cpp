#include "config/site_config.h"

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
  c.dos_status = kDosAnswer600;
  c.metrics_enable = 0;
  c.metrics_address = kMetricsAddressDefault;
  c.metrics_port = kMetricsPortDefault;
  c.trust_ip = IpAddress::v4(0);
  c.real_ip_proxy_protocol = 0;
  c.real_ip_from.clear();
  c.site_ip = 0;
  c.site_host.clear();
  c.site_port = c.listen_port = 0;
  c.listen_address.clear();
  c.tls_port = kDefaultTlsPort;
  c.http_beside_tls = c.https_redirect = 0;
  c.log_rotation = 0;
  c.log_retention = kDefaultLogRetention;
  c.access_log.clear();
  c.attack_log.clear();
  c.system_log.clear();
  c.access_log_enable = c.attack_log_enable = c.system_log_enable = 0;
  c.access_log_format = c.attack_log_json = 0;
  c.modified = 0;
  c.verbose = 0;
  c.file_filter_enable = 0;
  c.detect_only = 0;
  c.get_body_allowed = 0;
  c.max_connections_per_ip = kDefaultConnectionsPerAddress;
  c.max_tls_handshakes = kDefaultTlsHandshakes;
  c.body_limit = kDefaultBodyLimit;
  c.body_over_limit = BodyOverLimit::refuse;
  c.body_budget = kDefaultBodyBudget;
  c.start_count = 0;
  c.drain_seconds = kDefaultDrainSeconds;
  c.workers = 1;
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
  for (std::string* text :
       {&c.profile_file, &c.config_path, &c.site_name, &c.site_url, &c.server_certificate, &c.server_key,
        &c.ca_certificate, &c.auth_file, &c.base_dir, &c.access_log, &c.attack_log, &c.system_log,
         &c.site_host, &c.listen_address}) {
    text->clear();
    text->shrink_to_fit();
  }
  c.real_ip_from = {};
  c.dos_table.reset();
  c.initialized = 0;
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

}  // namespace bastivo
