#include "config/config_table.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <type_traits>

namespace bastivo {

namespace {

using E = ConfigElement;
using K = ValueKind;
using F = RuleField;

constexpr uint64_t kInt32Max = 0x7FFFFFFFu;
constexpr uint64_t kUint32Max = 0xFFFFFFFFu;
constexpr uint64_t kUint16Max = 0xFFFFu;
constexpr uint64_t kUint8Max = 0xFFu;
// The idle time: 0 would drop every connection at once, and a partial head
// held for more than a day is no longer an idle connection.
constexpr uint64_t kTtlMax = 86400;
// How long a stop may wait for requests in flight: an hour is already far
// beyond what a service manager waits.
constexpr uint64_t kDrainMax = 3600;
// Bytes a log may keep: anything a file system can hold.
constexpr uint64_t kRetentionMax = uint64_t{1} << 62;
// Bytes of bodies held at once: as much memory as a machine may have.
constexpr uint64_t kBodyBudgetMax = uint64_t{1} << 46;

// In the order of ConfigElement.
constexpr ConfigElementInfo kElements[] = {
    {E::none, "", E::none, nullptr},
    {E::site, "site", E::none, nullptr},
    {E::ssl, "ssl", E::site, nullptr},
    {E::server_certificate_file, "file", E::ssl, "server certificate"},
    {E::server_key_file, "file", E::ssl, "server key"},
    {E::ca_certificate_file, "file", E::ssl, "ca certificate"},
    {E::static_policy, "policy", E::site, "static"},
    {E::method_filter, "filter", E::static_policy, "method"},
    {E::buffer_filter, "filter", E::static_policy, "buffer"},
    {E::group_filter, "filter", E::static_policy, "group"},
    {E::file_filter, "filter", E::static_policy, "file"},
    {E::basic_filter, "filter", E::static_policy, "basic"},
    {E::method_rule, "rule", E::method_filter, nullptr, true},
    {E::buffer_rule, "rule", E::buffer_filter, nullptr, true},
    {E::group_rule, "rule", E::group_filter, nullptr, true},
    {E::file_rule, "rule", E::file_filter, nullptr, true},
    {E::basic_rule, "rule", E::basic_filter, nullptr, true},
    {E::dynamic_policy, "policy", E::site, "dynamic"},
    {E::trust, "trust", E::dynamic_policy, nullptr, true},
    {E::profile_file, "file", E::dynamic_policy, nullptr, true},
    {E::authentication, "authentication", E::site, nullptr},
    {E::password_file, "file", E::authentication, nullptr, true},
    {E::dos_protect, "dos-protect", E::site, nullptr},
    {E::dos_ip, "ip", E::dos_protect, nullptr, true},
    {E::log, "log", E::site, nullptr},
    {E::access_log_file, "file", E::log, "access", true},
    {E::attack_log_file, "file", E::log, "attack", true},
    {E::system_log_file, "file", E::log, "system", true},
    {E::metrics, "metrics", E::site, nullptr},
    {E::real_ip, "real-ip", E::site, nullptr},
    {E::real_ip_from, "from", E::real_ip, nullptr, true},
};

// The rows are laid out by hand, one attribute a row.
// clang-format off

// A rule's attributes that all lists share.
constexpr ConfigAttribute status_of(E rule) {
  return {.element = rule, .name = "status", .kind = K::choice, .field = F::status, .words = "invalid|valid"};
}
constexpr ConfigAttribute description_of(E rule) {
  return {.element = rule, .name = "description", .kind = K::text, .field = F::description,
          .written = Written::when_set};
}
// Which view of the target a pattern reads: "decoded", "both" (the raw
// target or the decoded view) or, when absent (as in every file written
// before there was a choice), the raw target, which is never written, so
// that other files are saved as they were read.
constexpr ConfigAttribute view_of(E rule) {
  return {.element = rule, .name = "view", .kind = K::choice, .field = F::view, .written = Written::unless_default,
          .words = "|decoded|both"};
}
// Where a pattern looks (rules/rule_places.h): absent, as in every file
// written before there was a choice, is the target alone, which is never
// written; a text that names something else than places is written back as
// it was read.
constexpr ConfigAttribute places_of(E rule) {
  return {.element = rule, .name = "in", .kind = K::text, .field = F::places, .written = Written::unless_default};
}
// A log's <file>: its type and name are written only while the log has a
// path, its switch always.
constexpr ConfigAttribute log_type_of(E file, std::string SiteConfig::*path) {
  return {.element = file, .name = "type", .kind = K::type, .field = path, .written = Written::when_set};
}
constexpr ConfigAttribute log_enable_of(E file, uint8_t SiteConfig::*enable) {
  return {.element = file, .name = "enable", .kind = K::number, .field = enable, .max = kUint8Max};
}
// The layout of the access log's lines (a LogFormat) or the attack log's
// (the default or JSON).
constexpr ConfigAttribute log_format_of(E file, uint8_t SiteConfig::*format, const char* words) {
  return {.element = file, .name = "format", .kind = K::choice, .field = format, .written = Written::unless_default,
          .words = words, .other_word_said = true};
}

// The progress line each rule of a list prints (with the keyword, or the
// name of a buffer rule), present or not.
constexpr const char* kRuleEcho = "    basic rule keyword: %s\n ";

// Grouped by element, each element's rows in the writer's order.
constexpr ConfigAttribute kAttributes[] = {
    {.element = E::site, .name = "name", .kind = K::text, .field = &SiteConfig::site_name,
     .echo = " site name is %s\n", .cut = true},
    {.element = E::site, .name = "url", .kind = K::text, .field = &SiteConfig::site_url, .echo = " site url is %s\n",
     .cut = true},
    {.element = E::site, .name = "ip", .kind = K::backend, .field = &SiteConfig::site_ip,
     .echo = "  site ip address is %s\n "},
    // 0: not set yet, as the writer writes it.
    {.element = E::site, .name = "port", .kind = K::number, .field = &SiteConfig::site_port, .max = kUint16Max,
     .echo = "  site port is %s\n "},
    {.element = E::site, .name = "listen_port", .kind = K::number, .field = &SiteConfig::listen_port,
     .max = kUint16Max, .echo = "  listening port is %s\n "},
    {.element = E::site, .name = "start_count", .kind = K::number, .field = &SiteConfig::start_count,
     .max = kUint32Max, .echo = "  start_count is %s\n "},
    {.element = E::site, .name = "ttl", .kind = K::number, .field = GlobalNumber{get_ttl, set_ttl}, .min = 1,
     .max = kTtlMax, .standard = 5, .echo = "  ttl is %s\n ", .advised_min = 5, .advised_max = 3600,
     .advice = " seconds, the idle times the console offers"},
    {.element = E::site, .name = "ssl", .kind = K::choice, .field = &SiteConfig::ssl_enable, .words = "disable|enable",
     .echo = "  site ssl is %s\n "},
    {.element = E::site, .name = "get_body", .kind = K::choice, .field = &SiteConfig::get_body_allowed,
     .written = Written::unless_default, .words = "|allow", .echo = "  get_body is %s\n "},
    {.element = E::site, .name = "max_connections_per_ip", .kind = K::number,
     .field = &SiteConfig::max_connections_per_ip, .max = kInt32Max, .standard = kDefaultConnectionsPerAddress,
     .written = Written::unless_default, .echo = "  max_connections_per_ip is %s\n "},
    {.element = E::site, .name = "max_tls_handshakes", .kind = K::number, .field = &SiteConfig::max_tls_handshakes,
     .max = kInt32Max, .standard = kDefaultTlsHandshakes, .written = Written::unless_default},
    // Bodies: the bytes of data inspected before any of a body is
    // forwarded, what becomes of a parsed body past them (any other word
    // than these two makes the document unusable), the bytes of bodies held
    // at once. Checked together too: a limit past a quarter of the budget
    // could never be read.
    {.element = E::site, .name = "body_limit", .kind = K::number, .field = &SiteConfig::body_limit, .min = 1,
     .max = kBodyLimitMax, .standard = kDefaultBodyLimit, .written = Written::unless_default},
    {.element = E::site, .name = "body_over_limit", .kind = K::choice, .field = &SiteConfig::body_over_limit,
     .written = Written::unless_default, .words = "refuse|pass"},
    {.element = E::site, .name = "body_budget", .kind = K::number, .field = &SiteConfig::body_budget, .min = 1,
     .max = kBodyBudgetMax, .standard = kDefaultBodyBudget, .written = Written::unless_default},
    // How long a stop of the service waits for requests in flight.
    {.element = E::site, .name = "drain_seconds", .kind = K::number, .field = &SiteConfig::drain_seconds,
     .max = kDrainMax, .standard = kDefaultDrainSeconds, .written = Written::unless_default},
    // Where the engine listens, and the ports of HTTPS and of plain HTTP
    // beside it. Absent in every file written before they were kept, which
    // then listen as they always did: on every IPv4 address, at 443 alone
    // with TLS on.
    {.element = E::site, .name = "listen_address", .kind = K::listen_address, .field = &SiteConfig::listen_address,
     .written = Written::when_set},
    {.element = E::site, .name = "tls_port", .kind = K::number, .field = &SiteConfig::tls_port, .min = 1,
     .max = kUint16Max, .standard = kDefaultTlsPort, .written = Written::unless_default},
    {.element = E::site, .name = "http_beside_tls", .kind = K::choice, .field = &SiteConfig::http_beside_tls,
     .written = Written::unless_default, .words = "0|1"},
    {.element = E::site, .name = "https_redirect", .kind = K::choice, .field = &SiteConfig::https_redirect,
     .written = Written::unless_default, .words = "0|1"},
    // The event loops: a number, or "auto" for one per core the process may
    // use.
    {.element = E::site, .name = "workers", .kind = K::number, .field = &SiteConfig::workers, .min = 1,
     .max = kMaxWorkers, .standard = 1, .written = Written::unless_default, .echo = "  workers is %s\n ",
     .zero_word = "auto"},

    {.element = E::server_certificate_file, .name = "type", .kind = K::type},
    {.element = E::server_certificate_file, .name = "name", .kind = K::working_file,
     .field = &SiteConfig::server_certificate, .written = Written::when_set, .place = "ssl"},
    {.element = E::server_key_file, .name = "type", .kind = K::type},
    {.element = E::server_key_file, .name = "name", .kind = K::working_file, .field = &SiteConfig::server_key,
     .written = Written::when_set, .place = "ssl"},
    {.element = E::ca_certificate_file, .name = "type", .kind = K::type},
    {.element = E::ca_certificate_file, .name = "name", .kind = K::working_file, .field = &SiteConfig::ca_certificate,
     .written = Written::when_set, .place = "ssl"},

    {.element = E::static_policy, .name = "type", .kind = K::type},
    // Detection only: the rule checks log what they would refuse and let it
    // pass.
    {.element = E::static_policy, .name = "detect_only", .kind = K::choice, .field = &SiteConfig::detect_only,
     .written = Written::unless_default, .words = "0|1"},
    {.element = E::method_filter, .name = "type", .kind = K::type},
    {.element = E::buffer_filter, .name = "type", .kind = K::type},
    {.element = E::group_filter, .name = "type", .kind = K::type},
    {.element = E::file_filter, .name = "type", .kind = K::type},
    // The file type check's switch; the check runs only while it is 1.
    {.element = E::file_filter, .name = "enable", .kind = K::number, .field = &SiteConfig::file_filter_enable,
     .max = kUint16Max},
    {.element = E::basic_filter, .name = "type", .kind = K::type},

    {.element = E::method_rule, .name = "keyword", .kind = K::text, .field = F::name, .echo = kRuleEcho,
     .echo_absent = true, .required = true},
    status_of(E::method_rule),
    description_of(E::method_rule),

    {.element = E::buffer_rule, .name = "name", .kind = K::text, .field = F::name, .echo = kRuleEcho,
     .echo_absent = true, .required = true},
    status_of(E::buffer_rule),
    description_of(E::buffer_rule),
    {.element = E::buffer_rule, .name = "length", .kind = K::number, .field = F::value, .max = kInt32Max,
     .required = true},

    // Groups are always in force: their status is written, never read.
    {.element = E::group_rule, .name = "name", .kind = K::text, .field = F::name, .required = true},
    status_of(E::group_rule),
    description_of(E::group_rule),
    {.element = E::group_rule, .name = "id", .kind = K::number, .field = F::value, .max = kInt32Max, .carried = true},

    {.element = E::file_rule, .name = "name", .kind = K::text, .field = F::name, .required = true},
    {.element = E::file_rule, .name = "keyword", .kind = K::text, .field = F::keyword, .echo = kRuleEcho,
     .echo_absent = true, .required = true},
    status_of(E::file_rule),
    description_of(E::file_rule),
    view_of(E::file_rule),
    places_of(E::file_rule),

    {.element = E::basic_rule, .name = "name", .kind = K::text, .field = F::name, .required = true},
    // Not required: a rule may run a detector in place of a keyword; one
    // with neither is skipped by the list's adder.
    {.element = E::basic_rule, .name = "keyword", .kind = K::text, .field = F::keyword, .echo = kRuleEcho,
     .echo_absent = true},
    status_of(E::basic_rule),
    description_of(E::basic_rule),
    {.element = E::basic_rule, .name = "group", .kind = K::number, .field = F::group, .max = kInt32Max,
     .carried = true},
    view_of(E::basic_rule),
    // The detector a rule runs in place of its keyword (checks/detector.h).
    {.element = E::basic_rule, .name = "detector", .kind = K::text, .field = F::detector},
    places_of(E::basic_rule),

    {.element = E::dynamic_policy, .name = "type", .kind = K::type},
    {.element = E::dynamic_policy, .name = "static_lrn_enable", .kind = K::switch_on,
     .field = &SiteConfig::static_lrn_enable, .words = "0|1"},
    {.element = E::dynamic_policy, .name = "dynamic_lrn_enable", .kind = K::switch_on,
     .field = &SiteConfig::dynamic_lrn_enable, .words = "0|1"},
    {.element = E::dynamic_policy, .name = "static_enable", .kind = K::switch_on,
     .field = &SiteConfig::static_enable, .words = "0|1"},
    {.element = E::dynamic_policy, .name = "dynamic_enable", .kind = K::switch_on,
     .field = &SiteConfig::dynamic_enable, .words = "0|1"},
    {.element = E::trust, .name = "ip", .kind = K::address, .field = &SiteConfig::trust_ip,
     .echo = "  trust ip: %s\n ", .echo_absent = true},
    // An empty name is no file: made into a path it would name the base
    // directory itself, which learning cannot write.
    {.element = E::profile_file, .name = "name", .kind = K::base_file, .field = &SiteConfig::profile_file,
     .written = Written::when_set, .place = "", .echo = "  file name: %s\n ", .echo_absent = true,
     .empty_is_none = true, .cut = true},

    {.element = E::authentication, .name = "status", .kind = K::switch_on, .field = &SiteConfig::auth_status,
     .words = "invalid|valid"},
    {.element = E::password_file, .name = "range", .kind = K::note, .written = Written::never,
     .echo = "  auth range: %s\n ", .echo_absent = true},
    {.element = E::password_file, .name = "name", .kind = K::working_file, .field = &SiteConfig::auth_file,
     .written = Written::when_set, .place = "auth"},

    {.element = E::dos_protect, .name = "enable", .kind = K::switch_on, .field = &SiteConfig::dos_enable,
     .words = "0|1"},
    // 429 answers with Retry-After, the standard for a client asked to wait.
    {.element = E::dos_protect, .name = "status", .kind = K::choice, .field = &SiteConfig::dos_status,
     .written = Written::unless_default, .words = "600|429", .other_word_said = true},
    {.element = E::dos_ip, .name = "max", .kind = K::number, .field = &DosTable::max, .max = kUint32Max,
     .zero_keeps = true},
    {.element = E::dos_ip, .name = "damp", .kind = K::number, .field = &DosTable::damp, .max = kInt32Max,
     .zero_keeps = true},
    {.element = E::dos_ip, .name = "timeout", .kind = K::number, .field = &DosTable::timeout, .max = kInt32Max,
     .zero_keeps = true},

    {.element = E::log, .name = "name", .kind = K::note, .written = Written::never,
     .echo = " access log file name: %s\n ", .echo_absent = true},
    // Absent in files written before the rotation was kept: hourly.
    {.element = E::log, .name = "log_rotation", .kind = K::number, .field = &SiteConfig::log_rotation,
     .max = kUint32Max, .written = Written::unless_default},
    {.element = E::log, .name = "log_retention", .kind = K::number, .field = &SiteConfig::log_retention, .min = 1,
     .max = kRetentionMax, .standard = kDefaultLogRetention, .written = Written::unless_default},
    // The access and attack file names are chosen by the log writers; only
    // their directories are configured, so a blank stands for the name.
    log_type_of(E::access_log_file, &SiteConfig::access_log),
    {.element = E::access_log_file, .name = "name", .kind = K::log_directory, .field = &SiteConfig::access_log,
     .written = Written::when_set, .place = "logfiles/access/"},
    log_enable_of(E::access_log_file, &SiteConfig::access_log_enable),
    log_format_of(E::access_log_file, &SiteConfig::access_log_format, "default|combined|json"),
    log_type_of(E::attack_log_file, &SiteConfig::attack_log),
    {.element = E::attack_log_file, .name = "name", .kind = K::log_directory, .field = &SiteConfig::attack_log,
     .written = Written::when_set, .place = "logfiles/attack/"},
    log_enable_of(E::attack_log_file, &SiteConfig::attack_log_enable),
    log_format_of(E::attack_log_file, &SiteConfig::attack_log_json, "default|json"),
    log_type_of(E::system_log_file, &SiteConfig::system_log),
    {.element = E::system_log_file, .name = "name", .kind = K::base_file, .field = &SiteConfig::system_log,
     .written = Written::when_set, .place = "logfiles/"},
    log_enable_of(E::system_log_file, &SiteConfig::system_log_enable),

    // The metrics endpoint, off unless asked for, on this machine only
    // unless told otherwise, never on the site's port (said at start). An
    // address that is not one keeps the default, with a warning.
    {.element = E::metrics, .name = "enable", .kind = K::choice, .field = &SiteConfig::metrics_enable,
     .words = "0|1"},
    {.element = E::metrics, .name = "address", .kind = K::address, .field = &SiteConfig::metrics_address,
     .standard = kMetricsAddressDefault},
    {.element = E::metrics, .name = "port", .kind = K::number, .field = &SiteConfig::metrics_port, .min = 1,
     .max = kUint16Max, .standard = kMetricsPortDefault},

    // Behind a balancer: whose word on the client's address is taken, and
    // whether they give it in a PROXY protocol header (1) or in
    // X-Forwarded-For (0).
    {.element = E::real_ip, .name = "proxy_protocol", .kind = K::choice, .field = &SiteConfig::real_ip_proxy_protocol,
     .words = "0|1", .other_word_said = true},
    {.element = E::real_ip_from, .name = "ip", .kind = K::network, .field = &SiteConfig::real_ip_from,
     .written = Written::never},
};
// clang-format on

// Where each element's rows begin in kAttributes, and end.
struct Rows {
  std::array<std::size_t, std::size(kElements) + 1> begin{};
  std::array<std::size_t, std::size(kElements) + 1> end{};
};

const Rows& rows() {
  static const Rows index = [] {
    Rows r;
    for (std::size_t i = std::size(kAttributes); i-- > 0;) {
      const auto e = static_cast<std::size_t>(kAttributes[i].element);
      if (r.end[e] == 0) r.end[e] = i + 1;
      r.begin[e] = i;
    }
    return r;
  }();
  return index;
}

}  // namespace

std::span<const ConfigElementInfo> config_elements() { return kElements; }
std::span<const ConfigAttribute> config_attributes() { return kAttributes; }

const ConfigElementInfo& element_info(ConfigElement element) { return kElements[static_cast<std::size_t>(element)]; }

std::span<const ConfigAttribute> attributes_of(ConfigElement element) {
  const auto e = static_cast<std::size_t>(element);
  const Rows& r = rows();
  return std::span<const ConfigAttribute>(kAttributes).subspan(r.begin[e], r.end[e] - r.begin[e]);
}

const ConfigAttribute* find_attribute(ConfigElement element, std::string_view name) {
  for (const ConfigAttribute& a : attributes_of(element)) {
    if (name == a.name) return &a;
  }
  return nullptr;
}

std::string element_heading(ConfigElement element) {
  const ConfigElementInfo& info = element_info(element);
  const ConfigElementInfo& parent = element_info(info.parent);
  // A child of <site> is told by its type; one further down by its parent.
  const auto own = [](const ConfigElementInfo& e, bool with_type) {
    std::string shown = "<" + std::string(e.name);
    if (with_type && e.type != nullptr) shown += " type=\"" + std::string(e.type) + "\"";
    return shown + ">";
  };
  if (parent.element == E::none || parent.element == E::site) return own(info, true);
  return own(info, false) + " in " + own(parent, true);
}

std::vector<const ConfigElementInfo*> elements_named(ConfigElement parent, std::string_view name) {
  std::vector<const ConfigElementInfo*> found;
  for (const ConfigElementInfo& e : kElements) {
    if (e.element != E::none && e.parent == parent && name == e.name) found.push_back(&e);
  }
  return found;
}

ConfigElement element_of_type(const std::vector<const ConfigElementInfo*>& candidates, const char* type) {
  for (const ConfigElementInfo* e : candidates) {
    if (e->type == nullptr) return e->element;
    if (type != nullptr && std::string_view(type) == e->type) return e->element;
  }
  return E::none;
}

int64_t number_in(const SiteConfig& c, const ConfigAttribute& a) {
  return std::visit(
      [&](const auto& field) -> int64_t {
        using Field = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, GlobalNumber>) {
          return field.get();
        } else if constexpr (std::is_same_v<Field, uint32_t DosTable::*> ||
                             std::is_same_v<Field, int32_t DosTable::*>) {
          return c.dos_table != nullptr ? static_cast<int64_t>((*c.dos_table).*field) : 0;
        } else if constexpr (std::is_member_object_pointer_v<Field>) {
          using Value = std::remove_reference_t<decltype(c.*field)>;
          if constexpr (std::is_arithmetic_v<Value> || std::is_enum_v<Value>) return static_cast<int64_t>(c.*field);
        }
        return 0;
      },
      a.field);
}

void set_number(SiteConfig& c, const ConfigAttribute& a, int64_t value) {
  std::visit(
      [&](const auto& field) {
        using Field = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, GlobalNumber>) {
          field.set(static_cast<int>(value));
        } else if constexpr (std::is_same_v<Field, uint32_t DosTable::*> ||
                             std::is_same_v<Field, int32_t DosTable::*>) {
          using Value = std::remove_reference_t<decltype((*c.dos_table).*field)>;
          if (c.dos_table != nullptr) (*c.dos_table).*field = static_cast<Value>(value);
        } else if constexpr (std::is_member_object_pointer_v<Field>) {
          using Value = std::remove_reference_t<decltype(c.*field)>;
          if constexpr (std::is_arithmetic_v<Value> || std::is_enum_v<Value>) c.*field = static_cast<Value>(value);
        }
      },
      a.field);
}

std::string* text_in(SiteConfig& c, const ConfigAttribute& a) {
  const auto* field = std::get_if<std::string SiteConfig::*>(&a.field);
  return field != nullptr ? &(c.**field) : nullptr;
}

const std::string* text_in(const SiteConfig& c, const ConfigAttribute& a) {
  const auto* field = std::get_if<std::string SiteConfig::*>(&a.field);
  return field != nullptr ? &(c.**field) : nullptr;
}

std::optional<std::string_view> word_of(const ConfigAttribute& attribute, int64_t i) {
  if (attribute.words == nullptr || i < 0) return std::nullopt;
  std::string_view words = attribute.words;
  for (; i > 0; --i) {
    const std::size_t bar = words.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    words.remove_prefix(bar + 1);
  }
  return words.substr(0, words.find('|'));
}

int64_t word_index(const ConfigAttribute& attribute, std::string_view text) {
  for (int64_t i = 0;; ++i) {
    const std::optional<std::string_view> word = word_of(attribute, i);
    if (!word) return -1;
    if (*word == text) return i;
  }
}

std::string nearest_name(std::string_view name, const std::vector<std::string>& names) {
  std::string best;
  std::size_t best_distance = SIZE_MAX;
  std::vector<std::size_t> row(name.size() + 1);
  for (const std::string& candidate : names) {
    // The edit distance, one row of the table at a time.
    for (std::size_t j = 0; j <= name.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= candidate.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= name.size(); ++j) {
        const std::size_t above = row[j];
        row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (candidate[i - 1] == name[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    std::size_t distance = row[name.size()];
    // A name cut short, or one that goes on, is one slip away from the
    // name it starts with.
    const std::string_view shorter = name.size() < candidate.size() ? name : std::string_view(candidate);
    const std::string_view longer = name.size() < candidate.size() ? std::string_view(candidate) : name;
    if (!shorter.empty() && longer.substr(0, shorter.size()) == shorter) distance = std::min<std::size_t>(distance, 1);
    if (distance < best_distance) {
      best_distance = distance;
      best = candidate;
    }
  }
  return best;
}

}  // namespace bastivo
