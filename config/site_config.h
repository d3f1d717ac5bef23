// The one configuration record of the process, its defaults and accessors.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>
#include <string_view>
#include <vector>

#include "base/ip_address.h"
#include "base/ip_network.h"
#include "base/list.h"
#include "base/span.h"
#include "rules/dos_table.h"

namespace bastivo {

// Longest text a fixed text field holds (the design's 260-byte buffers, less
// the terminating NUL).
constexpr std::size_t kTextMax = 259;

// The longest base directory under which the paths the programs compose
// (the log files', the longest of them) still fit a text field whole: a
// longer one would have them cut, and files written to other places.
constexpr std::size_t kBaseDirMax = kTextMax - (sizeof "/logfiles/access/ac261217_090503.log" - 1);

// What each of the access and attack logs may take on disk unless the
// configuration says otherwise: 1 GiB.
constexpr uint64_t kDefaultLogRetention = uint64_t{1} << 30;

// The layout of the access and attack logs' lines: the firewall's own line
// (the default), the Combined Log Format (access log only) or one JSON object
// a line. The `format` attribute of a log's <file>.
enum class LogFormat : uint8_t { standard, combined, json };

// How a DoS refusal is answered: the `status` attribute of <dos-protect>.
enum DosAnswer : uint8_t {
  kDosAnswer600 = 0,  // 600 "Forbidden", "DOS Protect" (the default)
  kDosAnswer429 = 1,  // 429 "Too Many Requests" with Retry-After
};

constexpr uint32_t kMetricsAddressDefault = 0x7F000001;  // 127.0.0.1
constexpr uint16_t kMetricsPortDefault = 9145;
// How many connections one client address may hold open at once unless the
// configuration says otherwise.
constexpr uint32_t kDefaultConnectionsPerAddress = 256;
// The most TLS handshakes that hold a session at once, engine-wide.
constexpr uint32_t kDefaultTlsHandshakes = 1024;

// The idle timeout of connections until the configuration sets one, in
// seconds.
constexpr int kDefaultTtl = 5;

// How long a stop of the service waits for requests in flight unless the
// configuration says otherwise, in seconds.
constexpr uint32_t kDefaultDrainSeconds = 5;
// The most event loops the engine runs (the `workers` attribute of <site>).
constexpr uint32_t kMaxWorkers = 64;
// How many bytes of a request body's non-file data are read and inspected
// before any of the body is forwarded, unless the configuration says
// otherwise: 128 KiB.
constexpr uint32_t kDefaultBodyLimit = 131072;

// How many bytes of bodies the engine holds for inspection at once, over
// every connection, unless the configuration says otherwise: 64 MiB. One
// client address holds at most a quarter of it.
constexpr uint64_t kDefaultBodyBudget = uint64_t{64} << 20;

// The largest body limit: a gibibyte is far past any form, and what one
// connection may then hold is still a number of bytes a machine has.
constexpr uint32_t kBodyLimitMax = uint32_t{1} << 30;

// One client address holds at most this share of the body budget, so a
// body limit may be at most the budget divided by it.
constexpr uint64_t kBodyBudgetShares = 4;

// The largest body limit a budget allows.
constexpr uint32_t body_limit_max(uint64_t budget) {
  return budget / kBodyBudgetShares < kBodyLimitMax ? static_cast<uint32_t>(budget / kBodyBudgetShares)
                                                     : kBodyLimitMax;
}

// What becomes of a parsed body that goes on past the body limit.
enum class BodyOverLimit : uint8_t {
  refuse,  // answered 413 (the default)
  pass,    // the rest is forwarded uninspected, and counted
};

// The port HTTPS is served on unless the configuration says otherwise.
constexpr uint16_t kDefaultTlsPort = 443;

struct SiteConfig {
  // Rule lists (entries are RuleEntry) and the site profile (ProfileRequest).
  ListLink method_rules;
  ListLink buffer_rules;
  ListLink file_rules;
  ListLink rule_groups;
  ListLink basic_rules;
  ListLink static_profile;
  ListLink dynamic_profile;
  // The keys of the two profile lists (profile_key), so that learning finds
  // a known request without walking them.
  std::unordered_set<std::string> static_index;
  std::unordered_set<std::string> dynamic_index;
  // Learned entries not yet in the profile file (profile_flush writes them).
  bool profile_dirty = false;

  std::string profile_file;
  std::string config_path;
  std::string site_name;
  std::string site_url;
  // Paths: empty means absent.
  std::string server_certificate;
  std::string server_key;
  std::string ca_certificate;
  std::string auth_file;
  std::string base_dir;

  int32_t dynamic_lrn_enable = 0;
  int32_t static_lrn_enable = 0;
  int32_t static_enable = 0;   // stored and reloaded only
  int32_t dynamic_enable = 0;  // stored and reloaded only
  int32_t ssl_enable = 0;
  int32_t auth_status = 0;
  int32_t dos_enable = 0;
  // A DosAnswer: 600 (the default) or 429 with Retry-After.
  uint8_t dos_status = kDosAnswer600;
  // The metrics endpoint (<metrics> under <site>): on or off, and the IPv4
  // address (host order) and port it listens on, apart from the site's.
  uint8_t metrics_enable = 0;
  uint32_t metrics_address = kMetricsAddressDefault;
  uint16_t metrics_port = kMetricsPortDefault;
  // The trusted client, IPv4 or IPv6; 0.0.0.0 while none is.
  IpAddress trust_ip = IpAddress::v4(0);
  // Behind a balancer or a proxy (<real-ip> under <site>): the peers whose
  // word on the client's address is taken (its <from ip> entries), and how
  // they give it: with real_ip_proxy_protocol 1 each of their connections
  // starts with a PROXY protocol header, which they must send; with 0 they
  // are forwarders whose X-Forwarded-For names the client. Empty: every
  // peer is the client itself.
  uint8_t real_ip_proxy_protocol = 0;
  std::vector<IpNetwork> real_ip_from;
  uint32_t site_ip = 0;  // IPv4, host order
  // The backend when the `ip` attribute of <site> gives it as an IPv6
  // address or a host name, as written there (the engine resolves a name
  // when it starts and at each reload); empty while site_ip is the
  // backend.
  std::string site_host;
  // What the engine connects to while site_host names the backend: what it
  // resolved to when the engine started or last took a reload in, in the
  // resolver's order (the next is tried when one refuses).
  std::vector<IpAddress> backend_addresses;
  uint16_t site_port = 0;
  // The port plain HTTP is served on: with ssl_enable off the site's one
  // port; with it on, served beside HTTPS when http_beside_tls or
  // https_redirect asks for it (and it is not tls_port).
  uint16_t listen_port = 0;
  // Where the engine listens (the `listen_address` attribute of <site>): an
  // IPv4 or IPv6 address as written there ("::" takes IPv4 clients too
  // where the system allows); empty: every IPv4 address.
  std::string listen_address;
  // The port HTTPS is served on while ssl_enable is set (`tls_port`).
  uint16_t tls_port = kDefaultTlsPort;
  // With ssl_enable set: 1 serves plain HTTP on listen_port beside HTTPS
  // (`http_beside_tls`); 1 in https_redirect answers every plain request
  // with a redirect to the same target over HTTPS instead (and opens the
  // plain port for it too).
  uint8_t http_beside_tls = 0;
  uint8_t https_redirect = 0;
  // 0 hourly, 1 daily, 2 weekly, 3 monthly, 4 never; above 4 a size in bytes.
  uint32_t log_rotation = 0;
  // The most bytes the files of each of the access and attack logs may take
  // together in their directory; the oldest files of that log are removed
  // when they pass it. The `log_retention` attribute of <log>.
  uint64_t log_retention = kDefaultLogRetention;
  std::string access_log;
  std::string attack_log;
  std::string system_log;
  uint8_t access_log_enable = 0;
  uint8_t attack_log_enable = 0;
  // The access log's LogFormat; the attack log is its own line or, with
  // attack_log_json 1, JSON.
  uint8_t access_log_format = 0;
  uint8_t attack_log_json = 0;
  uint8_t system_log_enable = 0;
  uint8_t initialized = 0;
  // Set by the console's pages and cleared by saving, read by its exit
  // question; atomic, so that is_modified and set_modified need no lock.
  std::atomic<uint8_t> modified{0};
  uint8_t verbose = 0;
  uint16_t file_filter_enable = 0;  // the file type check runs only while exactly 1
  // 1: the rule checks only report: what they would refuse is logged as an
  // attack and passed on. Taken when the engine starts.
  uint8_t detect_only = 0;
  // 1: a GET or HEAD request may carry a body (the `get_body="allow"`
  // attribute of <site>); otherwise one that has one is refused, since a
  // backend that reads no body takes it for the next request. Taken when
  // the engine starts.
  uint8_t get_body_allowed = 0;
  // The most connections one client address may hold open (the
  // `max_connections_per_ip` attribute of <site>); 0: no limit. Taken when
  // the engine starts.
  uint32_t max_connections_per_ip = kDefaultConnectionsPerAddress;
  // The most TLS handshakes that may hold a session at once (the
  // `max_tls_handshakes` attribute of <site>): past a quarter of it a TLS 1.3
  // client is asked to retry with a cookie and holds none until it does;
  // past all of it the oldest handshake is closed. 0: no limit. Taken when
  // the engine starts.
  uint32_t max_tls_handshakes = kDefaultTlsHandshakes;
  // Bodies (the `body_limit`, `body_over_limit` and `body_budget`
  // attributes of <site>): the bytes of non-file data read and inspected
  // before any of a body is forwarded, what becomes of a parsed body past
  // them, and the bytes of bodies all connections may hold at once.
  uint32_t body_limit = kDefaultBodyLimit;
  BodyOverLimit body_over_limit = BodyOverLimit::refuse;
  uint64_t body_budget = kDefaultBodyBudget;
  uint32_t start_count = 0;
  // At a stop of the service (SIGTERM), the longest requests in flight may
  // take to finish before their connections are closed: the
  // `drain_seconds` attribute of <site>.
  uint32_t drain_seconds = kDefaultDrainSeconds;
  // How many event loops the engine runs, each a thread of its own (the
  // `workers` attribute of <site>); 0 is "auto": as many as the cores the
  // process may run on. Taken when the engine starts.
  uint32_t workers = 1;
  std::unique_ptr<DosTable> dos_table;

  // Guards everything above against the console editing while the engine
  // checks a request. The event loops hold it shared for each request check
  // and while they read per-request settings, so that they check side by
  // side; every editing call holds it alone (a lock_guard) for the whole
  // edit. What a check changes has a lock of its own besides: the DoS
  // table's shards, learning_lock for the profile, the logs' own locks.
  std::shared_mutex mutex;
  // Held, inside a shared hold of mutex, while learning adds to the
  // profile.
  std::mutex learning_lock;

  SiteConfig() = default;
  SiteConfig(const SiteConfig&) = delete;
  SiteConfig& operator=(const SiteConfig&) = delete;
  ~SiteConfig();
};

// The process's one record.
SiteConfig& site_config();

// Fills config with the defaults (every list empty, every flag and number 0,
// an empty DoS table, initialized 1). base_dir may be null. Does nothing for a
// null config. Leaves ttl alone. Takes config->mutex for the whole change (a
// new DoS table among the rest), so the caller must not hold it.
void config_init(SiteConfig* config, const char* base_dir);

// Releases every list entry, text and the DoS table and clears initialized.
// Does nothing for a null config or one that is not initialized. Takes no
// lock: the caller holds config->mutex, or no other thread can reach the
// record (the engine thread has ended).
void config_free(SiteConfig* config);

// The process-wide idle timeout of connections, in seconds (5 at start).
int get_ttl();
void set_ttl(int seconds);

// Whether the process's record changed since it was last saved. Safe from
// any thread without the lock.
int is_modified();
void set_modified(int flag);

// Stores text into a fixed text field, cut to at most kTextMax bytes between
// two UTF-8 characters.
void set_text(std::string& field, std::string_view text);

}  // namespace bastivo
