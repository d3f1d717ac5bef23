#include "config/config_xml.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/host_name.h"
#include "base/ip_address.h"
#include "base/ip_network.h"
#include "base/ipv4.h"
#include "config/config_table.h"
#include "config/xml_file.h"
#include "rules/rule_list.h"

namespace bastivo {

namespace {

using E = ConfigElement;

// The attribute that tells apart the elements of one name.
constexpr const char* kType = "type";

// Classic atoi, widened: leading white space, an optional sign, then digits;
// anything else ends the number and no digits give 0. Overflow wraps instead
// of being undefined. The numbers a document may hold have been checked to
// be plain digits that fit their fields, which this reads exactly.
int64_t decimal(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<uint64_t>(*p++ - '0');
  if (negative) value = 0u - value;
  return static_cast<int64_t>(value);
}

// The numbers of config.xml are read as atoi reads them, which takes
// "70000" for a port as 4464, "-1" as 65535 and "18500abc" as 18500, and a
// firewall that listens elsewhere than it was told, or drops every
// connection, starts without a word. So before anything is read, every
// number attribute must be plain decimal digits whose value fits the field
// it goes to (its row's min and max); a document with one that is not is
// refused.

// True when text is one or more decimal digits, nothing else, of a value
// from min to max.
bool plain_decimal(const char* text, uint64_t min, uint64_t max) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > max) return false;
  }
  return value >= min;
}

std::string current_directory() {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return ".";  // the relative form still names the same file
  std::string result(cwd);
  std::free(cwd);
  return result;
}

// base_dir/<rest>, or <rest> alone when base_dir is absent.
std::string under_base_dir(const SiteConfig& config, const std::string& rest) {
  if (config.base_dir.empty()) return rest;
  return config.base_dir + "/" + rest;
}

const char* element_name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// What a node of the document is. The elements of its name that its parent
// may hold are the candidates; element is the one it is, or none when there
// is no candidate or its type is none of theirs.
struct Placed {
  ConfigElement element = E::none;
  std::vector<const ConfigElementInfo*> candidates;
};

Placed place(const xmlNode* node, ConfigElement parent) {
  Placed placed;
  if (node->type != XML_ELEMENT_NODE) return placed;
  placed.candidates = elements_named(parent, element_name(node));
  if (placed.candidates.empty()) return placed;
  if (placed.candidates.front()->type == nullptr) {
    placed.element = placed.candidates.front()->element;
  } else {
    XmlText type = xml_attribute(node, kType);
    placed.element = element_of_type(placed.candidates, xml_chars(type));
  }
  return placed;
}

// The five rule lists as config.xml holds them: one `filter` element each,
// in this order, with one `rule` per entry, whose attributes are the rows
// of the rule element.

// A rule's view is the index of its word.
static_assert(static_cast<int>(RuleView::decoded) == 1 && static_cast<int>(RuleView::both) == 2);

// An entry's fields as read from one `rule` element.
struct RuleFields {
  const char* name = nullptr;
  const char* keyword = nullptr;
  const char* detector = nullptr;
  const char* description = nullptr;
  int status = 0;
  int32_t value = 0;
  int32_t group = 0;
  RuleView view = RuleView::raw;
  const char* places = nullptr;  // the `in` attribute, when given
};

struct RuleListFormat {
  ConfigElement filter;
  ConfigElement rule;
  ListLink SiteConfig::*list;
  // Adds the entry with the list's own add operation, which skips
  // duplicate names (looked up in index). A pattern rule whose keyword does
  // not compile is kept, never matched, so that the next save writes it
  // back: its result is then -2 and compile_error says why.
  int (*add)(const RuleFields& fields, ListLink& list, std::string* compile_error, RuleNameIndex* index);
};

// The entry an adder has just appended.
RuleEntry& last_entry(ListLink& list) { return *static_cast<RuleEntry*>(list.prev); }

// Whether an adder appended its entry: also a rule whose keyword does not
// compile (-2 with the compiler's message), which is kept whole so that a
// save writes back every attribute it was read with.
bool appended(int result, const std::string* compile_error) {
  return result == 0 || (result == -2 && compile_error != nullptr && !compile_error->empty());
}

const RuleListFormat kRuleLists[] = {
    {E::method_filter, E::method_rule, &SiteConfig::method_rules,
     [](const RuleFields& f, ListLink& list, std::string*, RuleNameIndex* index) {
       return add_method_rule(f.name, f.description, f.status, list, index);
     }},
    {E::buffer_filter, E::buffer_rule, &SiteConfig::buffer_rules,
     [](const RuleFields& f, ListLink& list, std::string*, RuleNameIndex* index) {
       return add_buffer_rule(f.name, f.description, f.value, f.status, list, index);
     }},
    // Groups are always in force: the reader passes no status on.
    {E::group_filter, E::group_rule, &SiteConfig::rule_groups,
     [](const RuleFields& f, ListLink& list, std::string*, RuleNameIndex* index) {
       return add_rule_group(f.name, f.value, f.description, list, index);
     }},
    {E::file_filter, E::file_rule, &SiteConfig::file_rules,
     [](const RuleFields& f, ListLink& list, std::string* compile_error, RuleNameIndex* index) {
       const int result = add_file_rule(f.name, f.keyword, f.status, f.description, list, compile_error, index);
       if (appended(result, compile_error)) last_entry(list).view = f.view;
       return result;
     }},
    {E::basic_filter, E::basic_rule, &SiteConfig::basic_rules,
     [](const RuleFields& f, ListLink& list, std::string* compile_error, RuleNameIndex* index) {
       if (f.detector != nullptr) {
         const int result = add_detector_rule(f.name, f.detector, f.keyword, f.status, f.group, f.description,
                                              list, compile_error, index);
         // Detectors read values, not a view; the attribute is kept for the save.
         if (appended(result, compile_error)) last_entry(list).view = f.view;
         return result;
       }
       if (f.keyword == nullptr) return -1;  // neither: nothing to run
       const int result =
           add_basic_rule(f.name, f.keyword, f.status, f.group, f.description, list, compile_error, index);
       if (appended(result, compile_error)) last_entry(list).view = f.view;
       return result;
     }},
};

const RuleListFormat* rule_list_of(ConfigElement filter) {
  for (const RuleListFormat& format : kRuleLists) {
    if (format.filter == filter) return &format;
  }
  return nullptr;
}

// What a rule element is called in a message: its name when it has one.
std::string rule_called(const xmlNode* rule, const char* filter_type) {
  std::string where = "<rule";
  if (XmlText name = xml_attribute(rule, "name")) {
    where += " name=\"" + std::string(xml_chars(name)) + "\"";
  } else if (XmlText keyword = xml_attribute(rule, "keyword")) {
    where += " keyword=\"" + std::string(xml_chars(keyword)) + "\"";
  }
  return where + "> in <filter type=\"" + filter_type + "\">";
}

// An element as the messages about its numbers call it: its name, its type
// as the document gives it, and its parent where that tells it apart.
std::string called(const xmlNode* node, const ConfigElementInfo& info) {
  const ConfigElementInfo& parent = element_info(info.parent);
  if (parent.element != E::none && rule_list_of(parent.element) != nullptr) return rule_called(node, parent.type);
  std::string where = "<" + std::string(info.name);
  if (info.type != nullptr) where += " type=\"" + std::string(xml_shown(xml_attribute(node, kType))) + "\"";
  where += ">";
  if (info.named_with_parent) where += " in " + called(node->parent, parent);
  return where;
}

// The row that checks a number attribute of a node placed as placed: its
// element's, or, for an element of a type not known, the row all the
// candidates share with the same limits (so that a number is checked
// wherever its limits do not depend on the type).
const ConfigAttribute* number_row(const Placed& placed, const ConfigAttribute& row) {
  if (row.kind != ValueKind::number) return nullptr;
  if (placed.element != E::none) return &row;
  for (const ConfigElementInfo* candidate : placed.candidates) {
    const ConfigAttribute* other = find_attribute(candidate->element, row.name);
    if (other == nullptr || other->kind != ValueKind::number || other->min != row.min || other->max != row.max) {
      return nullptr;
    }
  }
  return &row;
}

// Every number attribute of node and of what it holds against its row.
// Returns false with problem set at the first that does not fit.
bool numbers_fit(const xmlNode* node, ConfigElement parent, std::string& problem) {
  const Placed placed = place(node, parent);
  if (placed.candidates.empty()) return true;
  const ConfigElement rows_of = placed.element != E::none ? placed.element : placed.candidates.front()->element;
  for (const ConfigAttribute& candidate_row : attributes_of(rows_of)) {
    if (candidate_row.kind == ValueKind::listen_address && placed.element != E::none) {
      // A firewall told to listen on one address must not listen on every
      // other.
      XmlText value = xml_attribute(node, candidate_row.name);
      IpAddress address;
      if (!value || *xml_chars(value) == '\0' || parse_ip(xml_chars(value), address)) continue;
      problem = "the " + std::string(candidate_row.name) + " attribute of " + called(node, element_info(rows_of)) +
                " is \"" + xml_chars(value) + "\", not an IPv4 or IPv6 address";
      return false;
    }
    const ConfigAttribute* row = number_row(placed, candidate_row);
    if (row == nullptr) continue;
    XmlText value = xml_attribute(node, row->name);
    if (!value || plain_decimal(xml_chars(value), row->min, row->max)) continue;
    if (row->zero_word != nullptr && std::strcmp(xml_chars(value), row->zero_word) == 0) continue;
    problem = "the " + std::string(row->name) + " attribute of " + called(node, element_info(rows_of)) + " is \"" +
              xml_chars(value) + "\", not a whole number from " + std::to_string(row->min) + " to " +
              std::to_string(row->max);
    if (row->zero_word != nullptr) problem += std::string(" or \"") + row->zero_word + "\"";
    return false;
  }
  if (placed.element == E::none) return true;
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (!numbers_fit(child, placed.element, problem)) return false;
  }
  return true;
}

// The body settings of <site> that their rows alone do not make sound: the
// over-limit choice is one of its words (a misspelt one must not turn a
// refusal into a pass without a word), and a body of the limit fits the
// share of the budget one client may hold (it could never be read
// otherwise). The numbers themselves fit their rows.
bool body_settings_fit(const xmlNode* site, std::string& problem) {
  const ConfigAttribute& over = *find_attribute(E::site, "body_over_limit");
  XmlText choice = xml_attribute(site, over.name);
  if (choice && word_index(over, xml_chars(choice)) < 0) {
    problem = "the body_over_limit attribute of <site> is \"" + std::string(xml_chars(choice)) + "\", not \"" +
              std::string(*word_of(over, 0)) + "\" or \"" + std::string(*word_of(over, 1)) + "\"";
    return false;
  }
  XmlText limit_text = xml_attribute(site, "body_limit");
  XmlText budget_text = xml_attribute(site, "body_budget");
  const uint64_t limit = limit_text ? std::strtoull(xml_chars(limit_text), nullptr, 10) : kDefaultBodyLimit;
  const uint64_t budget = budget_text ? std::strtoull(xml_chars(budget_text), nullptr, 10) : kDefaultBodyBudget;
  if (limit <= body_limit_max(budget)) return true;
  problem = "the body_limit of <site>, " + std::to_string(limit) + " bytes, is more than a quarter of its body_budget, " +
            std::to_string(budget) + " bytes: one client may hold at most a quarter of the budget, so a body of the "
            "limit could never be read; raise body_budget or lower body_limit";
  return false;
}

bool document_numbers_fit(const xmlNode* site, std::string& problem) {
  return numbers_fit(site, E::none, problem) && body_settings_fit(site, problem);
}

// The line of an element in its file, or 0 when the parser did not keep
// one. From line 65535 on the library keeps exact numbers only for text
// (the parser is told to keep them), and answers for an element with the
// line of the text after it, which is one too many. The text before it,
// the blanks that separate elements, ends where the element starts: its
// line is the element's.
int line_of(const xmlNode* node) {
  long line = xmlGetLineNo(node);
  if (line >= 65535 && node->prev != nullptr && node->prev->type == XML_TEXT_NODE) line = xmlGetLineNo(node->prev);
  return line > 0 && line <= 0x7FFFFFFF ? static_cast<int>(line) : 0;
}

// The names config.xml does not know: an element that its parent cannot
// hold, one whose type is none of the known ones, and an attribute that is
// not one of its element's. Each is ignored, as it always was, and
// becomes a finding that names it, its line and the nearest known name, so
// that a misspelt <dos-protect enabel="1"> no longer leaves DoS protection
// off without a word.
class UnknownNames {
 public:
  explicit UnknownNames(std::vector<ConfigFinding>& findings) : findings_(findings) {}

  // The document below site, site included.
  void document(const xmlNode* site) { element(site, E::none); }

 private:
  void element(const xmlNode* node, ConfigElement parent) {
    const Placed placed = place(node, parent);
    if (placed.candidates.empty()) {
      unknown_element(node, parent);
      return;
    }
    if (placed.element == E::none) {
      unknown_type(node, parent, placed);
      return;
    }
    attributes(node, placed.element);
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
      if (child->type == XML_ELEMENT_NODE) element(child, placed.element);
    }
  }

  // "<name> in <parent>" for an element whose type is not known.
  static std::string untyped_heading(const char* name, ConfigElement parent) {
    if (parent == E::site) return "<" + std::string(name) + ">";
    return "<" + std::string(name) + "> in " + element_heading(parent);
  }

  void unknown_element(const xmlNode* node, ConfigElement parent) {
    const std::string name = element_name(node);
    std::vector<std::string> known;
    for (const ConfigElementInfo& e : config_elements()) {
      if (e.element != E::none && e.parent == parent && std::find(known.begin(), known.end(), e.name) == known.end()) {
        known.emplace_back(e.name);
      }
    }
    const std::string where = element_heading(parent);
    const int line = line_of(node);
    std::string message = "line " + std::to_string(line) + ": ";
    if (known.empty()) {
      message += "<" + name + "> is ignored: " + where + " holds no elements";
    } else {
      message += "<" + name + "> is not an element of " + where + " and is ignored; the nearest known name is <" +
                 nearest_name(name, known) + ">";
    }
    findings_.push_back({ConfigFinding::Severity::warning, name, "", "", line, message});
  }

  // A type that is none of the known ones. An element without a type says
  // nothing of a type: the writer itself writes a log's <file> without one
  // while the log has no path.
  void unknown_type(const xmlNode* node, ConfigElement parent, const Placed& placed) {
    XmlText type = xml_attribute(node, kType);
    if (!type) return;
    const char* name = element_name(node);
    std::vector<std::string> types;
    for (const ConfigElementInfo* candidate : placed.candidates) types.emplace_back(candidate->type);
    const int line = line_of(node);
    findings_.push_back({ConfigFinding::Severity::warning, name, kType, xml_chars(type), line,
                         "line " + std::to_string(line) + ": " + untyped_heading(name, parent) + " has no type \"" +
                             xml_chars(type) + "\", so it is ignored with all it holds; the nearest known type is \"" +
                             nearest_name(xml_chars(type), types) + "\""});
  }

  void attributes(const xmlNode* node, ConfigElement element) {
    std::vector<std::string> known;
    for (const ConfigAttribute& a : attributes_of(element)) known.emplace_back(a.name);
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
      const std::string name = reinterpret_cast<const char*>(a->name);
      if (find_attribute(element, name) != nullptr) continue;
      XmlText value = xml_attribute(node, name.c_str());
      const int line = line_of(node);
      std::string message = "line " + std::to_string(line) + ": ";
      if (known.empty()) {
        message += name + " is ignored: " + element_heading(element) + " takes no attributes";
      } else {
        message += name + " is not an attribute of " + element_heading(element) +
                   " and is ignored; the nearest known name is " + nearest_name(name, known);
      }
      findings_.push_back(
          {ConfigFinding::Severity::warning, element_name(node), name, value ? xml_chars(value) : "", line, message});
    }
  }

  std::vector<ConfigFinding>& findings_;
};

// The elements of which a site has one, met more than once. Each is still
// read in document order, as every stored file has always been read; every
// repetition becomes a finding that names its line, the first one's, and
// what is in force, so that a second <trust> no longer lets an address skip
// every rule without a word.
class Repeats {
 public:
  // An element met among the children of <site>; elements that are not
  // single are not counted.
  void element(const xmlNode* node, ConfigElement element) {
    for (Seen& seen : seen_) {
      if (seen.element == element) seen.lines.push_back(line_of(node));
    }
  }

  void trust(const xmlNode* node, const XmlText& ip) {
    trusts_.push_back({line_of(node), ip ? std::optional<std::string>(xml_chars(ip)) : std::nullopt});
  }

  // The findings, once the whole document has been read.
  void report(std::vector<ConfigFinding>& findings) const {
    for (const Seen& seen : seen_) {
      const char* name = element_info(seen.element).name;
      for (std::size_t i = 1; i < seen.lines.size(); ++i) {
        findings.push_back({ConfigFinding::Severity::warning, name, "", "", seen.lines[i],
                            again(name, seen.lines[i], seen.lines[0]) + seen.resolution});
      }
    }
    if (trusts_.size() < 2) return;
    // A <trust> without ip changes nothing: the last one with an ip is the
    // one in force.
    const TrustSeen* in_force = nullptr;
    for (const TrustSeen& t : trusts_) {
      if (t.ip) in_force = &t;
    }
    const std::string resolution = in_force == nullptr ? "none of them gives an ip, so no address is trusted"
                                                       : "the one on line " + std::to_string(in_force->line) +
                                                             " is in force: ip=\"" + *in_force->ip + "\"";
    const ConfigAttribute& ip = attributes_of(E::trust).front();
    for (std::size_t i = 1; i < trusts_.size(); ++i) {
      findings.push_back({ConfigFinding::Severity::warning, element_info(E::trust).name, ip.name,
                          trusts_[i].ip.value_or(""), trusts_[i].line,
                          again(element_info(E::trust).name, trusts_[i].line, trusts_[0].line) + resolution});
    }
  }

 private:
  static std::string again(const char* element, int line, int first) {
    return "line " + std::to_string(line) + ": <" + element + "> is given again (first on line " +
           std::to_string(first) + "); ";
  }

  struct Seen {
    ConfigElement element;
    // How the reader resolves them, which is how it always has.
    const char* resolution;
    std::vector<int> lines;
  };
  struct TrustSeen {
    int line;
    std::optional<std::string> ip;
  };
  Seen seen_[5] = {
      {E::ssl, "each is read in turn, and a later file of one type replaces an earlier one", {}},
      {E::authentication,
       "each is read in turn: authentication is on when any of them has status=\"valid\", and a later password "
       "file replaces an earlier one",
       {}},
      {E::dos_protect,
       "each is read in turn: DoS protection is on when any of them has enable=\"1\", and a later max, damp or "
       "timeout other than 0 replaces an earlier one",
       {}},
      {E::log, "each is read in turn, and a later setting of a log replaces an earlier one", {}},
      {E::real_ip,
       "each is read in turn: the peers of all of them are trusted, and a later proxy_protocol replaces an earlier "
       "one",
       {}},
  };
  std::vector<TrustSeen> trusts_;
};

// The value a choice or a switch stands for in text.
int64_t chosen(const ConfigAttribute& a, const char* text, int64_t otherwise) {
  const int64_t index = word_index(a, text);
  return index >= 0 ? index : otherwise;
}

// Stores text into a row's text field, cut where the field is fixed.
void store_text(SiteConfig& c, const ConfigAttribute& a, const std::string& text) {
  if (a.cut) {
    set_text(*text_in(c, a), text);
  } else {
    *text_in(c, a) = text;
  }
}

// An address: IPv6 where the text is one, otherwise IPv4 as the classic
// reading takes it.
IpAddress read_address(const char* text) {
  IpAddress address;
  if (std::strchr(text, ':') != nullptr && parse_ip(text, address)) return address;
  return IpAddress::v4(parse_ipv4_classic(text));
}

// The backend: an IPv4 address into the row's field, as it always was read
// (a text that is neither address nor name is 255.255.255.255, as ever);
// an IPv6 address or a host name as written into site_host.
void read_backend(SiteConfig& c, const ConfigAttribute& a, const char* text) {
  const IpAddress address = read_address(text);
  std::string host;
  if (!address.is_v4() ||
      (address.v4_value() == 0xFFFFFFFFu && std::strcmp(text, "255.255.255.255") != 0 && is_host_name(text))) {
    host = text;
  }
  set_number(c, a, host.empty() ? address.v4_value() : 0);
  c.site_host = std::move(host);
}

// A row's text (present) into the record, as its kind reads it.
void read_value(SiteConfig& c, const ConfigAttribute& a, const char* text) {
  switch (a.kind) {
    case ValueKind::type:
    case ValueKind::note:
    case ValueKind::network: break;  // its parent's reader adds the entry
    case ValueKind::text:
    case ValueKind::listen_address: store_text(c, a, text); break;
    case ValueKind::number: {
      const int64_t value = a.zero_word != nullptr && std::strcmp(text, a.zero_word) == 0 ? 0 : decimal(text);
      if (!(a.zero_keeps && value == 0)) set_number(c, a, value);
      break;
    }
    case ValueKind::address:
      if (const auto* field = std::get_if<IpAddress SiteConfig::*>(&a.field)) {
        c.**field = read_address(text);
      } else {
        set_number(c, a, parse_ipv4_classic(text));  // an IPv4-only address
      }
      break;
    case ValueKind::backend: read_backend(c, a, text); break;
    case ValueKind::choice: set_number(c, a, chosen(a, text, static_cast<int64_t>(a.standard))); break;
    case ValueKind::switch_on:
      if (word_index(a, text) == 1) set_number(c, a, 1);
      break;
    case ValueKind::working_file: store_text(c, a, current_directory() + "/" + a.place + "/" + text); break;
    case ValueKind::base_file:
    case ValueKind::log_directory:
      if (!(a.empty_is_none && *text == '\0')) store_text(c, a, under_base_dir(c, std::string(a.place) + text));
      break;
  }
}

// Whether the writer writes a row of element for the record c, and as what.
std::optional<std::string> written_value(const SiteConfig& c, const ConfigElementInfo& element,
                                         const ConfigAttribute& a) {
  const std::string* text = text_in(c, a);
  const int64_t number = text == nullptr ? number_in(c, a) : 0;
  switch (a.written) {
    case Written::always: break;
    case Written::unless_default:
      if (number == static_cast<int64_t>(a.standard)) return std::nullopt;
      break;
    case Written::when_set:
      if (text != nullptr ? text->empty() : number == 0) return std::nullopt;
      break;
    case Written::never: return std::nullopt;
  }
  switch (a.kind) {
    case ValueKind::type: return std::string(element.type);
    case ValueKind::note:
    case ValueKind::network: return std::nullopt;
    case ValueKind::text:
    case ValueKind::listen_address: return *text;
    case ValueKind::number:
      if (number == 0 && a.zero_word != nullptr) return std::string(a.zero_word);
      return std::to_string(number);
    case ValueKind::address: {
      if (const auto* field = std::get_if<IpAddress SiteConfig::*>(&a.field)) return ip_text(c.**field);
      char address[16];
      format_ipv4(static_cast<uint32_t>(number), address);
      return std::string(address);
    }
    case ValueKind::backend: {
      if (!c.site_host.empty()) return c.site_host;
      char address[16];
      format_ipv4(static_cast<uint32_t>(number), address);
      return std::string(address);
    }
    case ValueKind::choice:
    case ValueKind::switch_on: {
      const std::optional<std::string_view> word = word_of(a, number);
      return word ? std::string(*word) : std::to_string(number);
    }
    case ValueKind::working_file:
    case ValueKind::base_file: return std::string(last_component(*text));
    case ValueKind::log_directory: return std::string(" ");
  }
  return std::nullopt;
}

// The attributes of element for the record c, in the rows' order.
void write_attributes(XmlOutput& out, const SiteConfig& c, ConfigElement element) {
  const ConfigElementInfo& info = element_info(element);
  for (const ConfigAttribute& a : attributes_of(element)) {
    if (std::optional<std::string> value = written_value(c, info, a)) out.attribute(a.name, *value);
  }
}

class Reader {
 public:
  Reader(SiteConfig& config, std::vector<ConfigFinding>& findings, const std::atomic<int>* interrupt, int* ttl)
      : c_(config), findings_(findings), interrupt_(interrupt), ttl_(ttl) {}

  // Whether the load was asked to end before it was done.
  bool interrupted() const { return interrupt_ != nullptr && interrupt_->load(std::memory_order_relaxed) != 0; }

  void root(const xmlNode* site) {
    UnknownNames(findings_).document(site);
    read_attributes(site, E::site);
    for (const xmlNode* child = site->children; child != nullptr && !interrupted(); child = child->next) {
      const ConfigElement element = place(child, E::site).element;
      repeats_.element(child, element);
      switch (element) {
        case E::static_policy: static_policy(child); break;
        case E::dynamic_policy: dynamic_policy(child); break;
        case E::log: log(child); break;
        case E::ssl: ssl(child); break;
        case E::authentication: authentication(child); break;
        case E::dos_protect: dos_protect(child); break;
        case E::metrics: metrics(child); break;
        case E::real_ip: real_ip(child); break;
        default: break;
      }
    }
    repeats_.report(findings_);
  }

 private:
  template <class... Args>
  void progress(const char* format, Args... args) {
    if (c_.verbose) std::printf(format, args...);
  }
  void progress(const char* text) {
    if (c_.verbose) std::fputs(text, stdout);
  }

  // The rows of element from node, in their order, each echoed in the
  // progress lines as its row says.
  void read_attributes(const xmlNode* node, ConfigElement element) {
    for (const ConfigAttribute& a : attributes_of(element)) {
      XmlText value = xml_attribute(node, a.name);
      if (a.echo != nullptr && (value || a.echo_absent)) progress(a.echo, xml_shown(value));
      if (!value) continue;
      if (ttl_ != nullptr && std::holds_alternative<GlobalNumber>(a.field)) {
        // The process's own number, the idle timeout, is kept aside for a
        // document read to be checked or taken in later.
        *ttl_ = static_cast<int>(decimal(xml_chars(value)));
      } else {
        read_value(c_, a, xml_chars(value));
      }
      if (a.advised_max != 0) advise(node, a, xml_chars(value));
      if (a.other_word_said && word_index(a, xml_chars(value)) < 0) other_word(node, a, xml_chars(value));
      if (a.kind == ValueKind::address || a.kind == ValueKind::backend) check_address(node, a, xml_chars(value));
    }
  }

  // An address that is none (and for the backend no host name either): it
  // is stored as 255.255.255.255, as it always was, and the administrator
  // hears what that means.
  void check_address(const xmlNode* node, const ConfigAttribute& a, const char* text) {
    const bool backend = a.kind == ValueKind::backend;
    const bool both_families = backend || std::holds_alternative<IpAddress SiteConfig::*>(a.field);
    const uint32_t read = both_families ? read_address(text).v4_value() : parse_ipv4_classic(text);
    const bool v6 = both_families && !read_address(text).is_v4();
    if (v6 || read != 0xFFFFFFFFu || std::string_view(text) == "255.255.255.255") return;
    if (backend && is_host_name(text)) return;
    const char* element = element_info(a.element).name;
    const char* what = backend                 ? "an IPv4 or IPv6 address or a host name, so there is no backend to "
                                                 "forward to"
                       : a.element == E::trust ? "an IPv4 or IPv6 address, so no client is trusted"
                                               : "an IPv4 address in dotted decimal, so the metrics endpoint listens "
                                                 "on 127.0.0.1";
    const int line = line_of(node);
    findings_.push_back({ConfigFinding::Severity::warning, element, a.name, text, line,
                         "line " + std::to_string(line) + ": " + a.name + "=\"" + text + "\" of <" + element +
                             "> is not " + what});
  }

  // A number used although it lies outside what the console offers.
  void advise(const xmlNode* node, const ConfigAttribute& a, const char* text) {
    const int64_t value = decimal(text);
    if (value >= static_cast<int64_t>(a.advised_min) && value <= static_cast<int64_t>(a.advised_max)) return;
    findings_.push_back({ConfigFinding::Severity::advice, element_info(a.element).name, a.name, text, line_of(node),
                         std::string(a.name) + "=\"" + std::to_string(value) + "\" lies outside " +
                             std::to_string(a.advised_min) + " to " + std::to_string(a.advised_max) + a.advice});
  }

  // A choice none of whose words the text is: the default stays.
  void other_word(const xmlNode* node, const ConfigAttribute& a, const char* text) {
    std::string words;
    for (int64_t i = 0; const std::optional<std::string_view> word = word_of(a, i); ++i) {
      if (word->empty()) continue;
      words += (words.empty() ? "" : ", ") + std::string(*word);
    }
    findings_.push_back({ConfigFinding::Severity::warning, element_info(a.element).name, a.name, text, line_of(node),
                         std::string(a.name) + "=\"" + text + "\" is not one of " + words + "; " +
                             std::string(*word_of(a, static_cast<int64_t>(a.standard))) + " stays"});
  }

  // The children of node, an element parent, that bear the name of an
  // element parent holds, each with the element it is (none for a type not
  // known).
  template <class Visit>
  void each_child(const xmlNode* node, ConfigElement parent, Visit visit) {
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
      const Placed placed = place(child, parent);
      if (!placed.candidates.empty()) visit(child, placed.element);
    }
  }

  void static_policy(const xmlNode* policy) {
    read_attributes(policy, E::static_policy);
    progress("\nparse policy static:\n ");
    each_child(policy, E::static_policy, [&](const xmlNode* filter, ConfigElement element) {
      progress("  filter type: %s\n ", xml_shown(xml_attribute(filter, kType)));
      const RuleListFormat* format = rule_list_of(element);
      if (format == nullptr) return;
      read_attributes(filter, element);
      rules(filter, *format);
    });
  }

  void rules(const xmlNode* filter, const RuleListFormat& format) {
    RuleFields carried;
    RuleNameIndex& index = index_for(format);
    const std::span<const ConfigAttribute> rows = attributes_of(format.rule);
    std::vector<XmlText> values(rows.size());
    for (const xmlNode* rule = filter->children; rule != nullptr && !interrupted(); rule = rule->next) {
      if (!xml_named(rule, element_info(format.rule).name)) continue;
      RuleFields fields;
      fields.value = carried.value;
      fields.group = carried.group;
      bool complete = true;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const ConfigAttribute& a = rows[i];
        values[i] = xml_attribute(rule, a.name);
        if (a.echo != nullptr) progress(a.echo, xml_shown(values[i]));
        if (!values[i]) {
          if (a.required) complete = false;
          continue;
        }
        rule_field(a, xml_chars(values[i]), fields);
        if (a.carried) {
          carried.value = fields.value;
          carried.group = fields.group;
        }
      }
      if (!complete) continue;
      const int line = line_of(rule);
      if (const int* first = index.find(fields.name)) {
        repeated_name(rule, format, fields.name, line, *first);
        continue;
      }
      std::string compile_error;
      const int added = format.add(fields, c_.*format.list, &compile_error, &index);
      if (added == 0 || added == -2) index.set(fields.name, line);
      if (fields.places != nullptr && appended(added, &compile_error)) {
        places(last_entry(c_.*format.list), format, fields.places, line);
      }
      if (added == -2 && !compile_error.empty()) {
        // Refusing the whole configuration for one rule would leave the
        // site unprotected; silence would let the rule look in force.
        const bool detector = fields.detector != nullptr;
        findings_.push_back({ConfigFinding::Severity::warning, "rule", detector ? "detector" : "keyword",
                             detector ? fields.detector : fields.keyword, line,
                             std::string("the ") + element_info(format.filter).type + " rule \"" + fields.name +
                                 "\" is kept but never matches: " +
                                 (detector ? "" : "its keyword does not compile: ") + compile_error});
      }
    }
  }

  // A rule attribute's text into the entry's fields.
  static void rule_field(const ConfigAttribute& a, const char* text, RuleFields& fields) {
    switch (std::get<RuleField>(a.field)) {
      case RuleField::name: fields.name = text; break;
      case RuleField::keyword: fields.keyword = text; break;
      case RuleField::detector: fields.detector = text; break;
      case RuleField::description: fields.description = text; break;
      case RuleField::status: fields.status = static_cast<int>(chosen(a, text, 0)); break;
      case RuleField::value: fields.value = static_cast<int32_t>(decimal(text)); break;
      case RuleField::group: fields.group = static_cast<int32_t>(decimal(text)); break;
      case RuleField::view: fields.view = static_cast<RuleView>(chosen(a, text, 0)); break;
      case RuleField::places: fields.places = text; break;
    }
  }

  // Gives the entry just added the places its `in` attribute names. A word
  // that names none is left out, said, and kept in the entry so that a save
  // writes the attribute back as it was.
  void places(RuleEntry& entry, const RuleListFormat& format, const char* text, int line) {
    std::string_view unknown;
    if (parse_places(text, entry.places, &unknown)) return;
    entry.places_source = text;
    const std::string reads = entry.places == 0 ? "so it reads no place and never matches"
                                                : "so it reads only: " + places_text(entry.places);
    findings_.push_back({ConfigFinding::Severity::warning, "rule", "in", text, line,
                         "line " + std::to_string(line) + ": the " + element_info(format.filter).type + " rule \"" +
                             entry.name + "\" has in=\"" + text + "\", and \"" + std::string(unknown) +
                             "\" is no place (the places are: " + every_place_text() + "); " + reads});
  }

  // The index of names of the list that format reads into, made from the
  // list at its first use.
  RuleNameIndex& index_for(const RuleListFormat& format) {
    std::unique_ptr<RuleNameIndex>& index = indexes_[&format - kRuleLists];
    if (!index) index = std::make_unique<RuleNameIndex>(c_.*format.list);
    return *index;
  }

  // A rule whose name its list holds already: the first stays in force, as
  // it always has, and the administrator hears which one that is.
  void repeated_name(const xmlNode* rule, const RuleListFormat& format, const char* name, int line, int first) {
    const std::string kept = first > 0 ? "the rule on line " + std::to_string(first) + ", which is in force"
                                       : "a rule listed already, which stays in force";
    findings_.push_back({ConfigFinding::Severity::warning, "rule", attributes_of(format.rule).front().name, name, line,
                         "line " + std::to_string(line) + ": " + rule_called(rule, element_info(format.filter).type) +
                             " has the name of " + kept + "; this one is skipped"});
  }

  void dynamic_policy(const xmlNode* policy) {
    read_attributes(policy, E::dynamic_policy);
    progress("\nparse policy dynamic:\n ");
    for (const xmlNode* child = policy->children; child != nullptr; child = child->next) {
      const ConfigElement element = place(child, E::dynamic_policy).element;
      if (element == E::trust) repeats_.trust(child, xml_attribute(child, attributes_of(E::trust).front().name));
      if (element != E::none) read_attributes(child, element);
    }
  }

  void log(const xmlNode* log) {
    read_attributes(log, E::log);
    progress("\nparse log config:\n ");
    each_child(log, E::log, [&](const xmlNode* file, ConfigElement element) {
      progress("  filter type: %s\n ", xml_shown(xml_attribute(file, kType)));
      if (element != E::none) read_attributes(file, element);
    });
  }

  void ssl(const xmlNode* ssl) {
    progress(" access log file name: ssl\n ");
    progress("\nparse ssl config:\n ");
    each_child(ssl, E::ssl, [&](const xmlNode* file, ConfigElement element) {
      progress("  filter type: %s\n ", xml_shown(xml_attribute(file, kType)));
      if (element != E::none) read_attributes(file, element);
    });
  }

  void authentication(const xmlNode* auth) {
    progress(" authentication parse\n ");
    read_attributes(auth, E::authentication);
    progress("\nparse auth config:\n ");
    each_child(auth, E::authentication,
               [&](const xmlNode* file, ConfigElement element) { read_attributes(file, element); });
  }

  void dos_protect(const xmlNode* dos) {
    progress(" dos-protect parse\n ");
    read_attributes(dos, E::dos_protect);
    progress("\nparse dos config:\n ");
    if (c_.dos_table == nullptr) return;
    each_child(dos, E::dos_protect, [&](const xmlNode* ip, ConfigElement element) { read_attributes(ip, element); });
  }

  // <metrics enable address port>. An address that is not one would have
  // the endpoint listen where nobody asked it to: the default stays, with a
  // word.
  void metrics(const xmlNode* metrics) {
    read_attributes(metrics, E::metrics);
    // What the reader makes of a text that is no address (said as it was
    // read).
    if (c_.metrics_address == 0xFFFFFFFFu) c_.metrics_address = kMetricsAddressDefault;
  }

  // <real-ip proxy_protocol> with a <from ip> for each trusted peer. A
  // <from> that names no address or network trusts nothing, and is said:
  // misspelt, it would leave the balancer's connections refused or its
  // clients counted as one.
  void real_ip(const xmlNode* real_ip) {
    read_attributes(real_ip, E::real_ip);
    const ConfigAttribute& ip = attributes_of(E::real_ip_from).front();
    each_child(real_ip, E::real_ip, [&](const xmlNode* from, ConfigElement) {
      XmlText value = xml_attribute(from, ip.name);
      IpNetwork network;
      if (value && parse_ip_network(xml_chars(value), network)) {
        if (std::find(c_.real_ip_from.begin(), c_.real_ip_from.end(), network) == c_.real_ip_from.end()) {
          c_.real_ip_from.push_back(network);
        }
        return;
      }
      const int line = line_of(from);
      const std::string text = value ? xml_chars(value) : "";
      findings_.push_back({ConfigFinding::Severity::warning, element_info(E::real_ip_from).name, ip.name, text, line,
                           "line " + std::to_string(line) + ": " +
                               (value ? std::string(ip.name) + "=\"" + text + "\" of <from> in <real-ip> is not"
                                      : std::string("<from> in <real-ip> has no ip, which would be")) +
                               " an IPv4 or IPv6 address or a network (address/length), so it trusts no peer"});
    });
  }

  SiteConfig& c_;
  std::vector<ConfigFinding>& findings_;
  const std::atomic<int>* interrupt_;
  int* ttl_;
  Repeats repeats_;
  std::unique_ptr<RuleNameIndex> indexes_[std::size(kRuleLists)];
};

// An element with the attributes of its rows, and whatever children writes
// inside it.
template <class Children>
void write_element(XmlOutput& out, const SiteConfig& c, ConfigElement element, Children children) {
  out.start(element_info(element).name);
  write_attributes(out, c, element);
  children();
  out.end();
}
void write_element(XmlOutput& out, const SiteConfig& c, ConfigElement element) {
  write_element(out, c, element, [] {});
}

void write_rule(XmlOutput& out, const RuleEntry& rule, ConfigElement element) {
  out.start(element_info(element).name);
  for (const ConfigAttribute& a : attributes_of(element)) {
    int64_t number = 0;
    const std::string* text = nullptr;
    switch (std::get<RuleField>(a.field)) {
      case RuleField::name: text = &rule.name; break;
      case RuleField::keyword:
        // A detector rule has no keyword, unless it was read with one as
        // well (and is kept, unusable, to be written back as read).
        if (!rule.detector_source.empty() && rule.keyword.empty()) continue;
        text = &rule.keyword;
        break;
      case RuleField::detector:
        if (rule.detector_source.empty()) continue;
        text = &rule.detector_source;
        break;
      case RuleField::description:
        if (!rule.description) continue;
        text = &*rule.description;
        break;
      case RuleField::status: number = rule.status; break;
      case RuleField::value: number = rule.value; break;
      case RuleField::group: number = rule.group; break;
      case RuleField::view: number = static_cast<int64_t>(rule.view); break;
      case RuleField::places:
        // What was read when it named something else than places; else the
        // places, unless they are the target alone.
        if (!rule.places_source.empty()) {
          out.attribute(a.name, rule.places_source);
        } else if (rule.places != kTargetOnly) {
          out.attribute(a.name, places_text(rule.places));
        }
        continue;
    }
    if (a.written == Written::unless_default && number == static_cast<int64_t>(a.standard)) continue;
    if (text != nullptr) {
      out.attribute(a.name, *text);
    } else if (const std::optional<std::string_view> word = word_of(a, number)) {
      out.attribute(a.name, std::string(*word));
    } else {
      out.attribute(a.name, static_cast<long long>(number));
    }
  }
  out.end();
}

void write_rules(XmlOutput& out, const SiteConfig& c) {
  write_element(out, c, E::static_policy, [&] {
    for (const RuleListFormat& format : kRuleLists) {
      write_element(out, c, format.filter, [&] {
        for (const RuleEntry& rule : list_entries<RuleEntry>(c.*format.list)) write_rule(out, rule, format.rule);
      });
    }
  });
}

}  // namespace

int config_load(const char* file_name, SiteConfig& config, std::string* problem, ConfigReport* report) {
  std::string path;
  bool verbose;
  {
    std::lock_guard lock(config.mutex);
    if (!config.base_dir.empty()) path = config.base_dir + "/";
    path += file_name;
    set_text(config.config_path, path);
    path = config.config_path;
    verbose = config.verbose != 0;
  }

  // Parsed outside the lock: only filling the record needs it.
  std::string phrase;
  XmlDocument doc = parse_site_document(path.c_str(), &phrase);
  if (!doc) {
    if (problem != nullptr) *problem = path + " cannot be used: " + phrase;
    return -1;
  }
  std::string numbers;
  if (!document_numbers_fit(xmlDocGetRootElement(doc.get()), numbers)) {
    if (problem != nullptr) *problem = path + " cannot be used: " + numbers;
    return -1;
  }
  if (verbose) std::printf("\nparse config from file:%s\n ", file_name);
  std::vector<ConfigFinding> own_findings;
  std::vector<ConfigFinding>& findings = report != nullptr ? report->findings : own_findings;
  {
    std::lock_guard lock(config.mutex);
    Reader reader(config, findings, report != nullptr ? report->interrupt : nullptr,
                  report != nullptr ? report->ttl : nullptr);
    reader.root(xmlDocGetRootElement(doc.get()));
    if (reader.interrupted()) {
      if (problem != nullptr) *problem = path + " was not read to its end: the load was interrupted";
      return -2;
    }
  }
  if (report == nullptr) print_findings(own_findings, stderr);
  if (problem != nullptr) problem->clear();
  return 0;
}

namespace {

// The whole document for c, into out.
void write_document(XmlOutput& out, const SiteConfig& c) {
  out.start(element_info(E::site).name);
  write_attributes(out, c, E::site);

  // Without a server certificate SSL cannot run, so the other two files are
  // not worth keeping either.
  if (!c.server_certificate.empty()) {
    write_element(out, c, E::ssl, [&] {
      write_element(out, c, E::server_certificate_file);
      if (!c.server_key.empty()) write_element(out, c, E::server_key_file);
      if (!c.ca_certificate.empty()) write_element(out, c, E::ca_certificate_file);
    });
  }

  write_rules(out, c);

  write_element(out, c, E::dynamic_policy, [&] {
    write_element(out, c, E::trust);
    if (!c.profile_file.empty()) write_element(out, c, E::profile_file);
  });

  write_element(out, c, E::authentication, [&] {
    if (!c.auth_file.empty()) write_element(out, c, E::password_file);
  });

  write_element(out, c, E::dos_protect, [&] { write_element(out, c, E::dos_ip); });

  write_element(out, c, E::log, [&] {
    write_element(out, c, E::access_log_file);
    write_element(out, c, E::attack_log_file);
    write_element(out, c, E::system_log_file);
  });

  // Only once something differs from the defaults (off, 127.0.0.1:9145), so
  // that a file that never used it is saved as it always was.
  if (c.metrics_enable != 0 || c.metrics_address != kMetricsAddressDefault || c.metrics_port != kMetricsPortDefault) {
    write_element(out, c, E::metrics);
  }

  if (c.real_ip_proxy_protocol != 0 || !c.real_ip_from.empty()) {
    write_element(out, c, E::real_ip, [&] {
      for (const IpNetwork& network : c.real_ip_from) {
        out.start(element_info(E::real_ip_from).name);
        out.attribute(attributes_of(E::real_ip_from).front().name, network_text(network));
        out.end();
      }
    });
  }
}

}  // namespace

int config_save(const char* path, SiteConfig& config) {
  // The document is made in memory under the lock, a consistent snapshot
  // of the record; the file is written after it is released, so that the
  // engine never waits on the disk.
  XmlOutput out;
  {
    std::lock_guard lock(config.mutex);
    write_document(out, config);
  }
  int count = out.finish();
  if (count < 0) return -1;
  std::string_view document = out.data();
  if (commit_document(path, document) != 0) return -1;
  return count;
}

int config_check(const char* path, std::string& problem) {
  XmlDocument doc = read_site_document(path, problem);
  if (!doc) return -1;
  return document_numbers_fit(xmlDocGetRootElement(doc.get()), problem) ? 0 : -1;
}

}  // namespace bastivo
