// The elements and attributes of config.xml, each described once. The
// reader, the writer and the checks of a document walk these tables; the
// manual page is held to them; a name that is in neither is reported.
//
// An attribute is one row of config_attributes(): its element, its name,
// the field it fills, how its text is read and written, the values it may
// take and its default. Rows are in the order the writer writes them, which
// is also the order the reader reads them in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/site_config.h"
#include "rules/dos_table.h"

namespace bastivo {

// The elements config.xml knows. Where one name stands for different things
// (a <policy>, a <filter>, a <file>), each is an element of its own, told
// apart by its `type` attribute.
enum class ConfigElement : uint8_t {
  none,  // no element: the parent of <site>, or one that is not known
  site,
  ssl,
  server_certificate_file,
  server_key_file,
  ca_certificate_file,
  static_policy,
  method_filter,
  buffer_filter,
  group_filter,
  file_filter,
  basic_filter,
  method_rule,
  buffer_rule,
  group_rule,
  file_rule,
  basic_rule,
  dynamic_policy,
  trust,
  profile_file,
  authentication,
  password_file,
  dos_protect,
  dos_ip,
  log,
  access_log_file,
  attack_log_file,
  system_log_file,
  metrics,
  real_ip,
  real_ip_from,
};

struct ConfigElementInfo {
  ConfigElement element;
  const char* name;
  ConfigElement parent;
  // The `type` that makes an element of this name this one; null where the
  // name alone does.
  const char* type;
  // Whether the messages about its numbers name the parent after it
  // ("<ip> in <dos-protect>").
  bool named_with_parent = false;
};

// How an attribute's text is read into its field and written from it.
enum class ValueKind : uint8_t {
  type,           // the `type` that picks the element; written as that element's type
  text,           // a text
  number,         // plain decimal digits from min to max
  address,        // IPv4 in dotted decimal, read as inet_addr reads it (a text that is not one is
                  // 255.255.255.255); into an IpAddress field also an IPv6 address (parse_ip), written
                  // as format_ip writes it
  // The backend: an IPv4 address as `address` reads it into the field
  // (site_ip), or an IPv6 address or a host name (is_host_name) kept as
  // written in site_host beside it; written as site_host, or as the IPv4
  // address while site_host is empty.
  backend,
  // Where to listen: an IPv4 or IPv6 address (parse_ip), kept as written;
  // any other text makes the document unusable. Empty: every IPv4 address.
  listen_address,
  choice,         // the i-th of words gives i; any other text gives the default
  switch_on,      // words "off|on": the on word switches on; any other text leaves the field as it was
  working_file,   // a file name in the working directory's directory `place`; written as its last component
  base_file,      // a file name in the base directory's `place`; written as its last component
  log_directory,  // a file name in the base directory's `place` that only names the directory; written as a blank
  note,           // shown in the progress lines only: neither stored nor written
  // One entry of a list of networks (parse_ip_network): each element of its
  // kind adds one; a text that is none is said and adds nothing. Written by
  // the writer of its parent, one element an entry.
  network,
};

// When the writer writes an attribute.
enum class Written : uint8_t {
  always,
  // Only when its value is not the default, so that a file that never used
  // it is saved as it always was.
  unless_default,
  // Only when its field holds something (a path, a description).
  when_set,
  never,
};

// The fields of a rule entry that rule attributes stand for (read into
// RuleFields, written from RuleEntry).
enum class RuleField : uint8_t { name, keyword, status, description, value, group, view, detector, places };

// A number the process keeps outside the record (the idle time).
struct GlobalNumber {
  int (*get)();
  void (*set)(int);
};

// What a row reads into and writes from.
using ConfigField =
    std::variant<std::monostate, std::string SiteConfig::*, uint8_t SiteConfig::*, uint16_t SiteConfig::*,
                 int32_t SiteConfig::*, uint32_t SiteConfig::*, uint64_t SiteConfig::*, IpAddress SiteConfig::*,
                 BodyOverLimit SiteConfig::*, std::vector<IpNetwork> SiteConfig::*,
                 uint32_t DosTable::*, int32_t DosTable::*, RuleField, GlobalNumber>;

struct ConfigAttribute {
  ConfigElement element;
  const char* name;
  ValueKind kind;
  ConfigField field{};
  // Numbers: the least and the most a document may give; one outside them
  // makes the document unusable.
  uint64_t min = 0;
  uint64_t max = 0;
  // The value a record holds until a document gives one.
  uint64_t standard = 0;
  Written written = Written::always;
  // Choices and switches: the words, separated by '|', the i-th standing
  // for the value i.
  const char* words = nullptr;
  // Files: the directory they lie in ("ssl", "logfiles/access/").
  const char* place = nullptr;
  // The reader's progress line for it, with %s for its text; printed when
  // the attribute is present, or always (with "(null)") with echo_absent.
  const char* echo = nullptr;
  bool echo_absent = false;
  // Rules: one without it is skipped (required), or takes the value of the
  // rule before it in its filter, 0 for the first (carried).
  bool required = false;
  bool carried = false;
  // 0, like an absent attribute, leaves the field as it was.
  bool zero_keeps = false;
  // An empty name is no file, and leaves the field as it was.
  bool empty_is_none = false;
  // The field is one of the record's fixed text fields, which keep at most
  // 259 bytes (cut between two characters).
  bool cut = false;
  // Choices: a text that is none of the words is said (as a warning that
  // the default stays), not only passed over.
  bool other_word_said = false;
  // Numbers: a value outside advised_min to advised_max is used, with a
  // warning that ends in advice (advised_max 0: no advice).
  uint64_t advised_min = 0;
  uint64_t advised_max = 0;
  const char* advice = nullptr;
  // Numbers: a word that stands for 0, read and written in its stead (0
  // itself lies outside min to max).
  const char* zero_word = nullptr;
};

std::span<const ConfigElementInfo> config_elements();
std::span<const ConfigAttribute> config_attributes();

// The description of element (none has a description of its own too).
const ConfigElementInfo& element_info(ConfigElement element);

// How the manual page and the messages about names call an element: a
// child of <site> by its name and type ("<policy type=\"static\">"), one
// further down by its name and its parent's ("<rule> in <filter
// type=\"basic\">").
std::string element_heading(ConfigElement element);

// The rows of element, in the writer's order.
std::span<const ConfigAttribute> attributes_of(ConfigElement element);

// The row of element's attribute name, or null.
const ConfigAttribute* find_attribute(ConfigElement element, std::string_view name);

// The elements called name that parent may hold: one, or one for each type.
std::vector<const ConfigElementInfo*> elements_named(ConfigElement parent, std::string_view name);

// Which of candidates (elements of one name, see elements_named) an element
// with the given type is: the one without a type, or the one of that type;
// none when no candidate fits (type may be null: no type attribute).
ConfigElement element_of_type(const std::vector<const ConfigElementInfo*>& candidates, const char* type);

// A row's field in c as a number (numbers, choices, switches, addresses),
// 0 for a row of another kind or a DoS setting of a record without its
// table; and its setting (nothing for those).
int64_t number_in(const SiteConfig& c, const ConfigAttribute& a);
void set_number(SiteConfig& c, const ConfigAttribute& a, int64_t value);

// A row's text field in c, or null for a row of another kind.
std::string* text_in(SiteConfig& c, const ConfigAttribute& a);
const std::string* text_in(const SiteConfig& c, const ConfigAttribute& a);

// The i-th of a row's words, or nothing when it has fewer.
std::optional<std::string_view> word_of(const ConfigAttribute& attribute, int64_t i);

// The index of text among a row's words, or -1.
int64_t word_index(const ConfigAttribute& attribute, std::string_view text);

// Of names, the one nearest to name in the number of letters to add, drop
// or change, where a name that starts the other counts as one (the first
// of those as near); empty when names is empty.
std::string nearest_name(std::string_view name, const std::vector<std::string>& names);

}  // namespace bastivo
