#include "config/config_xml.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/xml_file.h"
#include "rules/rule_list.h"

namespace bastivo {

namespace {

// Classic atoi: leading white space, an optional sign, then digits; anything
// else ends the number and no digits give 0. Overflow wraps modulo 2^32
// instead of being undefined, which keeps the low bits that the 16-bit
// fields take.
int32_t decimal(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<uint32_t>(*p++ - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int32_t decimal(const XmlText& text) { return decimal(xml_chars(text)); }

// The numbers of config.xml are read as atoi reads them, which takes
// "70000" for a port as 4464, "-1" as 65535 and "18500abc" as 18500, and a
// firewall that listens elsewhere than it was told, or drops every
// connection, starts without a word. So before anything is read, every
// number attribute the reader knows must be plain decimal digits whose value
// fits the field it goes to; a document with one that is not is refused.
struct NumberRange {
  const char* attribute;
  uint64_t min;
  uint64_t max;
};

constexpr uint64_t kInt32Max = 0x7FFFFFFFu;
constexpr uint64_t kUint32Max = 0xFFFFFFFFu;
constexpr uint64_t kUint16Max = 0xFFFFu;
constexpr uint64_t kUint8Max = 0xFFu;
// The idle time: 0 would drop every connection at once, and a partial head
// held for more than a day is no longer an idle connection.
constexpr uint64_t kTtlMax = 86400;
// Bytes a log may keep: anything a file system can hold.
constexpr uint64_t kRetentionMax = uint64_t{1} << 62;
// Bytes of bodies held at once: as much memory as a machine may have.
constexpr uint64_t kBodyBudgetMax = uint64_t{1} << 46;
constexpr const char* kOverLimitRefuse = "refuse";
constexpr const char* kOverLimitPass = "pass";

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

// Checks the attributes of node that ranges names; where says which element
// it is, for the message. Returns false with problem set at the first that
// does not fit.
bool numbers_fit(const xmlNode* node, const std::string& where, std::initializer_list<NumberRange> ranges,
                 std::string& problem) {
  for (const NumberRange& range : ranges) {
    XmlText value = xml_attribute(node, range.attribute);
    if (!value || plain_decimal(xml_chars(value), range.min, range.max)) continue;
    problem = "the " + std::string(range.attribute) + " attribute of " + where + " is \"" + xml_chars(value) +
              "\", not a whole number from " + std::to_string(range.min) + " to " + std::to_string(range.max);
    return false;
  }
  return true;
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

// The body settings of <site> that numbers alone do not make sound: the
// over-limit choice is one of its two words, and a body of the limit fits
// the share of the budget one client may hold (it could never be read
// otherwise).
bool body_settings_fit(const xmlNode* site, std::string& problem) {
  XmlText over = xml_attribute(site, "body_over_limit");
  if (over && !xml_equals(over, kOverLimitRefuse) && !xml_equals(over, kOverLimitPass)) {
    problem = std::string("the body_over_limit attribute of <site> is \"") + xml_chars(over) + "\", not \"" +
              kOverLimitRefuse + "\" or \"" + kOverLimitPass + "\"";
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

// Every number attribute of the document against its field. Returns false
// with problem set at the first that does not fit.
bool document_numbers_fit(const xmlNode* site, std::string& problem) {
  if (!numbers_fit(site, "<site>",
                   {{"port", 0, kUint16Max},  // 0: not set yet, as the writer writes it
                    {"listen_port", 0, kUint16Max},
                    {"start_count", 0, kUint32Max},
                    {"ttl", 1, kTtlMax},
                    {"max_connections_per_ip", 0, kInt32Max},
                    {"body_limit", 1, uint64_t{kBodyLimitMax}},
                    {"body_budget", 1, kBodyBudgetMax}},
                   problem) ||
      !body_settings_fit(site, problem)) {
    return false;
  }
  for (const xmlNode* child = site->children; child != nullptr; child = child->next) {
    if (xml_named(child, "policy") && xml_equals(xml_attribute(child, "type"), "static")) {
      for (const xmlNode* filter = child->children; filter != nullptr; filter = filter->next) {
        if (!xml_named(filter, "filter")) continue;
        XmlText type = xml_attribute(filter, "type");
        const char* rule_number = xml_equals(type, "buffer") ? "length"
                                  : xml_equals(type, "group") ? "id"
                                  : xml_equals(type, "basic") ? "group"
                                                              : nullptr;
        if (xml_equals(type, "file") &&
            !numbers_fit(filter, "<filter type=\"file\">", {{"enable", 0, kUint16Max}}, problem)) {
          return false;
        }
        if (rule_number == nullptr) continue;
        for (const xmlNode* rule = filter->children; rule != nullptr; rule = rule->next) {
          if (!xml_named(rule, "rule")) continue;
          if (!numbers_fit(rule, rule_called(rule, xml_chars(type)), {{rule_number, 0, kInt32Max}}, problem)) {
            return false;
          }
        }
      }
    } else if (xml_named(child, "dos-protect")) {
      for (const xmlNode* ip = child->children; ip != nullptr; ip = ip->next) {
        if (!xml_named(ip, "ip")) continue;
        if (!numbers_fit(ip, "<ip> in <dos-protect>",
                         {{"max", 0, kUint32Max}, {"damp", 0, kInt32Max}, {"timeout", 0, kInt32Max}}, problem)) {
          return false;
        }
      }
    } else if (xml_named(child, "log")) {
      if (!numbers_fit(child, "<log>", {{"log_rotation", 0, kUint32Max}, {"log_retention", 1, kRetentionMax}},
                       problem)) {
        return false;
      }
      for (const xmlNode* file = child->children; file != nullptr; file = file->next) {
        if (!xml_named(file, "file")) continue;
        XmlText type = xml_attribute(file, "type");
        if (!numbers_fit(file, "<file type=\"" + std::string(xml_shown(type)) + "\"> in <log>",
                         {{"enable", 0, kUint8Max}}, problem)) {
          return false;
        }
      }
    }
  }
  return true;
}

// The idle times the console offers; others work but are worth a word.
constexpr int kTtlAdvisedMin = 5;
constexpr int kTtlAdvisedMax = 3600;

// inet_addr's reading of a dotted address, in host order. A text that is not
// an address gives INADDR_NONE, which is 255.255.255.255 in either order.
uint32_t ipv4(const XmlText& text) { return ntohl(inet_addr(xml_chars(text))); }

int rule_status(const XmlText& text) { return xml_equals(text, "valid") ? 1 : 0; }

std::string current_directory() {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return ".";  // the relative form still names the same file
  std::string result(cwd);
  std::free(cwd);
  return result;
}

// cwd/<dir>/<name>: where the SSL and password files live.
std::string under_working_directory(const char* dir, const char* name) {
  return current_directory() + "/" + dir + "/" + name;
}

// base_dir/<rest>, or <rest> alone when base_dir is absent.
std::string under_base_dir(const SiteConfig& config, const std::string& rest) {
  if (config.base_dir.empty()) return rest;
  return config.base_dir + "/" + rest;
}

// The five rule lists as config.xml holds them: one `filter` element each,
// in this order, with one `rule` per entry. The reader and the writer both
// work from this table, so that they agree on every attribute.

// The entry fields an attribute stands for.
enum class RuleField : uint8_t { name, keyword, status, description, value, group, view, places };

struct RuleAttribute {
  const char* attribute;
  RuleField field;
  // A rule without it is skipped: there is nothing sound to store for it.
  bool required = false;
  // A rule without it takes the value of the rule before it (0 for the
  // first rule of the filter).
  bool carried = false;
};

// An entry's fields as read from one `rule` element.
struct RuleFields {
  const char* name = nullptr;
  const char* keyword = nullptr;
  const char* description = nullptr;
  int status = 0;
  int32_t value = 0;
  int32_t group = 0;
  RuleView view = RuleView::raw;
  const char* places = nullptr;  // the `in` attribute, when given
};

// The most attributes a rule element of any list has.
constexpr int kMostRuleAttributes = 7;

struct RuleListFormat {
  const char* type;  // the filter's `type`
  ListLink SiteConfig::*list;
  // Attributes in the order the writer writes them; a description is
  // written only when the entry has one.
  RuleAttribute attributes[kMostRuleAttributes];
  int attribute_count;
  // The attribute the reader's progress line shows for each rule, or null.
  const char* shown;
  // Adds the entry with the list's own add operation, which skips
  // duplicate names (looked up in index). A pattern rule whose keyword does
  // not compile is kept, never matched, so that the next save writes it
  // back: its result is then -2 and compile_error says why.
  int (*add)(const RuleFields& fields, ListLink& list, std::string* compile_error, RuleNameIndex* index);
};

constexpr RuleAttribute kStatus{"status", RuleField::status};
constexpr RuleAttribute kDescription{"description", RuleField::description};
// Which view of the target a pattern reads: "decoded", "both" (the raw
// target or the decoded view) or, when absent (as in every file written
// before there was a choice), the raw target. The raw target is never
// written, so other files are saved as they were read.
constexpr RuleAttribute kView{"view", RuleField::view};
constexpr const char* kDecodedView = "decoded";
constexpr const char* kBothViews = "both";
// Where a pattern looks (rules/rule_places.h): absent, as in every file
// written before there was a choice, is the target alone, and the target
// alone is never written.
constexpr RuleAttribute kPlaces{"in", RuleField::places};

RuleView rule_view(const XmlText& value) {
  if (xml_equals(value, kDecodedView)) return RuleView::decoded;
  if (xml_equals(value, kBothViews)) return RuleView::both;
  return RuleView::raw;
}

// The entry an adder has just appended.
RuleEntry& last_entry(ListLink& list) { return *static_cast<RuleEntry*>(list.prev); }

// Whether an adder appended its entry: also a rule whose keyword does not
// compile (-2 with the compiler's message), which is kept whole so that a
// save writes back every attribute it was read with.
bool appended(int result, const std::string* compile_error) {
  return result == 0 || (result == -2 && compile_error != nullptr && !compile_error->empty());
}

const RuleListFormat kRuleLists[] = {
    {"method",
     &SiteConfig::method_rules,
     {{"keyword", RuleField::name, true}, kStatus, kDescription},
     3,
     "keyword",
     [](const RuleFields& f, ListLink& list, std::string*, RuleNameIndex* index) {
       return add_method_rule(f.name, f.description, f.status, list, index);
     }},
    {"buffer",
     &SiteConfig::buffer_rules,
     {{"name", RuleField::name, true}, kStatus, kDescription, {"length", RuleField::value, true}},
     4,
     "name",
     [](const RuleFields& f, ListLink& list, std::string*, RuleNameIndex* index) {
       return add_buffer_rule(f.name, f.description, f.value, f.status, list, index);
     }},
    // Groups are always in force: the reader passes no status on.
    {"group",
     &SiteConfig::rule_groups,
     {{"name", RuleField::name, true}, kStatus, kDescription, {"id", RuleField::value, false, true}},
     4,
     nullptr,
     [](const RuleFields& f, ListLink& list, std::string*, RuleNameIndex* index) {
       return add_rule_group(f.name, f.value, f.description, list, index);
     }},
    {"file",
     &SiteConfig::file_rules,
     {{"name", RuleField::name, true}, {"keyword", RuleField::keyword, true}, kStatus, kDescription, kView, kPlaces},
     6,
     "keyword",
     [](const RuleFields& f, ListLink& list, std::string* compile_error, RuleNameIndex* index) {
       const int result = add_file_rule(f.name, f.keyword, f.status, f.description, list, compile_error, index);
       if (appended(result, compile_error)) last_entry(list).view = f.view;
       return result;
     }},
    {"basic",
     &SiteConfig::basic_rules,
     {{"name", RuleField::name, true},
      {"keyword", RuleField::keyword, true},
      kStatus,
      kDescription,
      {"group", RuleField::group, false, true},
      kView,
      kPlaces},
     7,
     "keyword",
     [](const RuleFields& f, ListLink& list, std::string* compile_error, RuleNameIndex* index) {
       const int result =
           add_basic_rule(f.name, f.keyword, f.status, f.group, f.description, list, compile_error, index);
       if (appended(result, compile_error)) last_entry(list).view = f.view;
       return result;
     }},
};

// The static policy's switch to detection only: its rule checks log what
// they would refuse and let it pass.
constexpr const char* kDetectOnly = "detect_only";

// The filter of file types carries the file type check's switch.
constexpr const char* kFileFilterType = "file";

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

// The elements of which a site has one, met more than once. Each is still
// read in document order, as every stored file has always been read; every
// repetition becomes a finding that names its line, the first one's, and
// what is in force, so that a second <trust> no longer lets an address skip
// every rule without a word.
class Repeats {
 public:
  // An element met among the children of <site>; elements that are not
  // single are not counted.
  void element(const xmlNode* node) {
    for (Seen& seen : seen_) {
      if (xml_named(node, seen.element)) seen.lines.push_back(line_of(node));
    }
  }

  void trust(const xmlNode* node, const XmlText& ip) {
    trusts_.push_back({line_of(node), ip ? std::optional<std::string>(xml_chars(ip)) : std::nullopt});
  }

  // The findings, once the whole document has been read.
  void report(std::vector<ConfigFinding>& findings) const {
    for (const Seen& seen : seen_) {
      for (std::size_t i = 1; i < seen.lines.size(); ++i) {
        findings.push_back({ConfigFinding::Severity::warning, seen.element, "", "", seen.lines[i],
                            again(seen.element, seen.lines[i], seen.lines[0]) + seen.resolution});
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
    for (std::size_t i = 1; i < trusts_.size(); ++i) {
      findings.push_back({ConfigFinding::Severity::warning, "trust", "ip", trusts_[i].ip.value_or(""),
                          trusts_[i].line, again("trust", trusts_[i].line, trusts_[0].line) + resolution});
    }
  }

 private:
  static std::string again(const char* element, int line, int first) {
    return "line " + std::to_string(line) + ": <" + element + "> is given again (first on line " +
           std::to_string(first) + "); ";
  }

  struct Seen {
    const char* element;
    // How the reader resolves them, which is how it always has.
    const char* resolution;
    std::vector<int> lines;
  };
  struct TrustSeen {
    int line;
    std::optional<std::string> ip;
  };
  Seen seen_[4] = {
      {"ssl", "each is read in turn, and a later file of one type replaces an earlier one", {}},
      {"authentication",
       "each is read in turn: authentication is on when any of them has status=\"valid\", and a later password "
       "file replaces an earlier one",
       {}},
      {"dos-protect",
       "each is read in turn: DoS protection is on when any of them has enable=\"1\", and a later max, damp or "
       "timeout other than 0 replaces an earlier one",
       {}},
      {"log", "each is read in turn, and a later setting of a log replaces an earlier one", {}},
  };
  std::vector<TrustSeen> trusts_;
};

class Reader {
 public:
  Reader(SiteConfig& config, std::vector<ConfigFinding>& findings, const std::atomic<int>* interrupt)
      : c_(config), findings_(findings), interrupt_(interrupt) {}

  // Whether the load was asked to end before it was done.
  bool interrupted() const { return interrupt_ != nullptr && interrupt_->load(std::memory_order_relaxed) != 0; }

  void root(const xmlNode* site) {
    read_root_attributes(site);
    for (const xmlNode* child = site->children; child != nullptr && !interrupted(); child = child->next) {
      repeats_.element(child);
      if (xml_named(child, "policy")) {
        XmlText type = xml_attribute(child, "type");
        if (xml_equals(type, "static")) {
          static_policy(child);
        } else if (xml_equals(type, "dynamic")) {
          dynamic_policy(child);
        }
      } else if (xml_named(child, "log")) {
        log(child);
      } else if (xml_named(child, "ssl")) {
        ssl(child);
      } else if (xml_named(child, "authentication")) {
        authentication(child);
      } else if (xml_named(child, "dos-protect")) {
        dos_protect(child);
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

  void read_root_attributes(const xmlNode* site) {
    if (XmlText v = xml_attribute(site, "name")) {
      progress(" site name is %s\n", xml_chars(v));
      set_text(c_.site_name, xml_chars(v));
    }
    if (XmlText v = xml_attribute(site, "url")) {
      progress(" site url is %s\n", xml_chars(v));
      set_text(c_.site_url, xml_chars(v));
    }
    if (XmlText v = xml_attribute(site, "ip")) {
      progress("  site ip address is %s\n ", xml_chars(v));
      c_.site_ip = ipv4(v);
    }
    if (XmlText v = xml_attribute(site, "port")) {
      progress("  site port is %s\n ", xml_chars(v));
      c_.site_port = static_cast<uint16_t>(decimal(v));
    }
    if (XmlText v = xml_attribute(site, "listen_port")) {
      progress("  listening port is %s\n ", xml_chars(v));
      c_.listen_port = static_cast<uint16_t>(decimal(v));
    }
    if (XmlText v = xml_attribute(site, "start_count")) {
      progress("  start_count is %s\n ", xml_chars(v));
      c_.start_count = static_cast<uint32_t>(decimal(v));
    }
    if (XmlText v = xml_attribute(site, "ttl")) {
      progress("  ttl is %s\n ", xml_chars(v));
      const int ttl = decimal(v);
      if (ttl < kTtlAdvisedMin || ttl > kTtlAdvisedMax) {
        findings_.push_back({ConfigFinding::Severity::warning, "site", "ttl", xml_chars(v), line_of(site),
                             "ttl=\"" + std::to_string(ttl) + "\" lies outside " + std::to_string(kTtlAdvisedMin) +
                                 " to " + std::to_string(kTtlAdvisedMax) +
                                 " seconds, the idle times the console offers"});
      }
      set_ttl(ttl);
    }
    if (XmlText v = xml_attribute(site, "ssl")) {
      progress("  site ssl is %s\n ", xml_chars(v));
      c_.ssl_enable = xml_equals(v, "enable") ? 1 : 0;
    }
    if (XmlText v = xml_attribute(site, "get_body")) {
      progress("  get_body is %s\n ", xml_chars(v));
      c_.get_body_allowed = xml_equals(v, "allow") ? 1 : 0;
    }
    if (XmlText v = xml_attribute(site, "max_connections_per_ip")) {
      progress("  max_connections_per_ip is %s\n ", xml_chars(v));
      c_.max_connections_per_ip = static_cast<uint32_t>(decimal(v));
    }
    // Checked before anything was read (body_settings_fit): the numbers fit
    // their fields and the word is one of the two.
    if (XmlText v = xml_attribute(site, "body_limit")) {
      c_.body_limit = static_cast<uint32_t>(std::strtoul(xml_chars(v), nullptr, 10));
    }
    if (XmlText v = xml_attribute(site, "body_over_limit")) {
      c_.body_over_limit = xml_equals(v, kOverLimitPass) ? BodyOverLimit::pass : BodyOverLimit::refuse;
    }
    if (XmlText v = xml_attribute(site, "body_budget")) c_.body_budget = std::strtoull(xml_chars(v), nullptr, 10);
  }

  void static_policy(const xmlNode* policy) {
    if (XmlText v = xml_attribute(policy, kDetectOnly)) c_.detect_only = xml_equals(v, "1") ? 1 : 0;
    progress("\nparse policy static:\n ");
    for (const xmlNode* filter = policy->children; filter != nullptr; filter = filter->next) {
      if (!xml_named(filter, "filter")) continue;
      XmlText type = xml_attribute(filter, "type");
      progress("  filter type: %s\n ", xml_shown(type));
      for (const RuleListFormat& format : kRuleLists) {
        if (!xml_equals(type, format.type)) continue;
        if (xml_equals(type, kFileFilterType)) {
          if (XmlText enable = xml_attribute(filter, "enable")) {
            c_.file_filter_enable = static_cast<uint16_t>(decimal(enable));
          }
        }
        rules(filter, format);
      }
    }
  }

  void rules(const xmlNode* filter, const RuleListFormat& format) {
    RuleFields carried;
    RuleNameIndex& index = index_for(format);
    for (const xmlNode* rule = filter->children; rule != nullptr && !interrupted(); rule = rule->next) {
      if (!xml_named(rule, "rule")) continue;
      const Span shown_attribute = format.shown != nullptr ? format.shown : "";
      XmlText values[kMostRuleAttributes];
      RuleFields fields;
      fields.value = carried.value;
      fields.group = carried.group;
      bool complete = true;
      for (int i = 0; i < format.attribute_count; ++i) {
        const RuleAttribute& a = format.attributes[i];
        values[i] = xml_attribute(rule, a.attribute);
        if (a.attribute == shown_attribute) progress("    basic rule keyword: %s\n ", xml_shown(values[i]));
        if (!values[i]) {
          if (a.required) complete = false;
          continue;
        }
        const char* text = xml_chars(values[i]);
        switch (a.field) {
          case RuleField::name: fields.name = text; break;
          case RuleField::keyword: fields.keyword = text; break;
          case RuleField::description: fields.description = text; break;
          case RuleField::status: fields.status = rule_status(values[i]); break;
          case RuleField::value: fields.value = decimal(text); break;
          case RuleField::group: fields.group = decimal(text); break;
          case RuleField::view: fields.view = rule_view(values[i]); break;
          case RuleField::places: fields.places = text; break;
        }
        if (a.carried) {
          if (a.field == RuleField::value) carried.value = fields.value;
          if (a.field == RuleField::group) carried.group = fields.group;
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
        findings_.push_back({ConfigFinding::Severity::warning, "rule", "keyword", fields.keyword, line,
                             std::string("the ") + format.type + " rule \"" + fields.name +
                                 "\" is kept but never matches: its keyword does not compile: " + compile_error});
      }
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
                         "line " + std::to_string(line) + ": the " + format.type + " rule \"" + entry.name +
                             "\" has in=\"" + text + "\", and \"" + std::string(unknown) +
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
    findings_.push_back({ConfigFinding::Severity::warning, "rule", format.attributes[0].attribute, name, line,
                         "line " + std::to_string(line) + ": " + rule_called(rule, format.type) +
                             " has the name of " + kept + "; this one is skipped"});
  }

  // A flag attribute switches its flag on when it is exactly "1" and leaves
  // it as it was otherwise.
  static void switch_on(const xmlNode* node, const char* name, int32_t& flag) {
    if (xml_equals(xml_attribute(node, name), "1")) flag = 1;
  }

  void dynamic_policy(const xmlNode* policy) {
    switch_on(policy, "static_lrn_enable", c_.static_lrn_enable);
    switch_on(policy, "dynamic_lrn_enable", c_.dynamic_lrn_enable);
    switch_on(policy, "static_enable", c_.static_enable);
    switch_on(policy, "dynamic_enable", c_.dynamic_enable);
    progress("\nparse policy dynamic:\n ");
    for (const xmlNode* child = policy->children; child != nullptr; child = child->next) {
      if (xml_named(child, "trust")) {
        XmlText ip = xml_attribute(child, "ip");
        progress("  trust ip: %s\n ", xml_shown(ip));
        repeats_.trust(child, ip);
        if (ip) c_.trust_ip = ipv4(ip);
      } else if (xml_named(child, "file")) {
        XmlText name = xml_attribute(child, "name");
        progress("  file name: %s\n ", xml_shown(name));
        // An empty name is no file: made into a path it would name the base
        // directory itself, which learning cannot write.
        if (name && *xml_chars(name) != '\0') set_text(c_.profile_file, under_base_dir(c_, xml_chars(name)));
      }
    }
  }

  void log(const xmlNode* log) {
    progress(" access log file name: %s\n ", xml_shown(xml_attribute(log, "name")));
    // Absent in files written before the rotation was kept: the default stays.
    if (XmlText v = xml_attribute(log, "log_rotation")) c_.log_rotation = static_cast<uint32_t>(decimal(v));
    // Files written before the limit was kept get the default.
    if (XmlText v = xml_attribute(log, "log_retention")) c_.log_retention = std::strtoull(xml_chars(v), nullptr, 10);
    progress("\nparse log config:\n ");
    for (const xmlNode* file = log->children; file != nullptr; file = file->next) {
      if (!xml_named(file, "file")) continue;
      XmlText type = xml_attribute(file, "type");
      progress("  filter type: %s\n ", xml_shown(type));
      struct LogKind {
        const char* type;
        std::string* path;
        uint8_t* enable;
        const char* dir;
      };
      const LogKind kinds[] = {
          {"access", &c_.access_log, &c_.access_log_enable, "logfiles/access/"},
          {"attack", &c_.attack_log, &c_.attack_log_enable, "logfiles/attack/"},
          {"system", &c_.system_log, &c_.system_log_enable, "logfiles/"},
      };
      for (const LogKind& kind : kinds) {
        if (!xml_equals(type, kind.type)) continue;
        if (XmlText name = xml_attribute(file, "name")) {
          *kind.path = under_base_dir(c_, std::string(kind.dir) + xml_chars(name));
        }
        if (XmlText v = xml_attribute(file, "enable")) *kind.enable = static_cast<uint8_t>(decimal(v));
      }
    }
  }

  void ssl(const xmlNode* ssl) {
    progress(" access log file name: ssl\n ");
    progress("\nparse ssl config:\n ");
    for (const xmlNode* file = ssl->children; file != nullptr; file = file->next) {
      if (!xml_named(file, "file")) continue;
      XmlText type = xml_attribute(file, "type");
      progress("  filter type: %s\n ", xml_shown(type));
      std::string* path = nullptr;
      if (xml_equals(type, "server certificate")) {
        path = &c_.server_certificate;
      } else if (xml_equals(type, "server key")) {
        path = &c_.server_key;
      } else if (xml_equals(type, "ca certificate")) {
        path = &c_.ca_certificate;
      } else {
        continue;
      }
      if (XmlText name = xml_attribute(file, "name")) *path = under_working_directory("ssl", xml_chars(name));
    }
  }

  void authentication(const xmlNode* auth) {
    progress(" authentication parse\n ");
    if (xml_equals(xml_attribute(auth, "status"), "valid")) c_.auth_status = 1;
    progress("\nparse auth config:\n ");
    for (const xmlNode* file = auth->children; file != nullptr; file = file->next) {
      if (!xml_named(file, "file")) continue;
      progress("  auth range: %s\n ", xml_shown(xml_attribute(file, "range")));
      if (XmlText name = xml_attribute(file, "name")) c_.auth_file = under_working_directory("auth", xml_chars(name));
    }
  }

  void dos_protect(const xmlNode* dos) {
    progress(" dos-protect parse\n ");
    if (xml_equals(xml_attribute(dos, "enable"), "1")) c_.dos_enable = 1;
    progress("\nparse dos config:\n ");
    DosTable* table = c_.dos_table.get();
    if (table == nullptr) return;
    for (const xmlNode* ip = dos->children; ip != nullptr; ip = ip->next) {
      if (!xml_named(ip, "ip")) continue;
      // Absent or 0 keeps what the table holds.
      if (XmlText v = xml_attribute(ip, "max"); v && decimal(v) != 0) table->max = static_cast<uint32_t>(decimal(v));
      if (XmlText v = xml_attribute(ip, "damp"); v && decimal(v) != 0) table->damp = decimal(v);
      if (XmlText v = xml_attribute(ip, "timeout"); v && decimal(v) != 0) table->timeout = decimal(v);
    }
  }

  SiteConfig& c_;
  std::vector<ConfigFinding>& findings_;
  const std::atomic<int>* interrupt_;
  Repeats repeats_;
  std::unique_ptr<RuleNameIndex> indexes_[std::size(kRuleLists)];
};

const char* valid_text(int32_t status) { return status == 1 ? "valid" : "invalid"; }

void write_rules(XmlOutput& out, const SiteConfig& c) {
  out.start("policy");
  out.attribute("type", "static");
  // Written only while on, so that a configuration that never used it is
  // saved as it always was.
  if (c.detect_only == 1) out.attribute(kDetectOnly, "1");
  for (const RuleListFormat& format : kRuleLists) {
    out.start("filter");
    out.attribute("type", format.type);
    if (Span(format.type) == kFileFilterType) out.attribute("enable", c.file_filter_enable);
    for (const RuleEntry& rule : list_entries<RuleEntry>(c.*format.list)) {
      out.start("rule");
      for (int i = 0; i < format.attribute_count; ++i) {
        const RuleAttribute& a = format.attributes[i];
        switch (a.field) {
          case RuleField::name: out.attribute(a.attribute, rule.name); break;
          case RuleField::keyword: out.attribute(a.attribute, rule.keyword); break;
          case RuleField::description:
            if (rule.description) out.attribute(a.attribute, *rule.description);
            break;
          case RuleField::status: out.attribute(a.attribute, valid_text(rule.status)); break;
          case RuleField::value: out.attribute(a.attribute, rule.value); break;
          case RuleField::group: out.attribute(a.attribute, rule.group); break;
          case RuleField::view:
            if (rule.view == RuleView::decoded) out.attribute(a.attribute, kDecodedView);
            if (rule.view == RuleView::both) out.attribute(a.attribute, kBothViews);
            break;
          case RuleField::places:
            if (!rule.places_source.empty()) {
              out.attribute(a.attribute, rule.places_source);
            } else if (rule.places != kTargetOnly) {
              out.attribute(a.attribute, places_text(rule.places));
            }
            break;
        }
      }
      out.end();
    }
    out.end();
  }
  out.end();  // policy
}

void write_file_name(XmlOutput& out, const std::string& path) {
  out.attribute("name", std::string(last_component(path)));
}

void write_log_file(XmlOutput& out, const char* type, const std::string& path, const char* name, uint8_t enable) {
  out.start("file");
  if (!path.empty()) {
    out.attribute("type", type);
    if (name != nullptr) {
      out.attribute("name", name);
    } else {
      write_file_name(out, path);
    }
  }
  out.attribute("enable", enable);
  out.end();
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
    Reader reader(config, findings, report != nullptr ? report->interrupt : nullptr);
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
  char address[16];

  out.start("site");
  out.attribute("name", c.site_name);
  out.attribute("url", c.site_url);
  format_ipv4(c.site_ip, address);
  out.attribute("ip", address);
  out.attribute("port", c.site_port);
  out.attribute("listen_port", c.listen_port);
  out.attribute("start_count", c.start_count);
  out.attribute("ttl", get_ttl());
  out.attribute("ssl", c.ssl_enable ? "enable" : "disable");
  // Written only where they differ from the defaults, so that files without
  // them stay as they were.
  if (c.get_body_allowed == 1) out.attribute("get_body", "allow");
  if (c.max_connections_per_ip != kDefaultConnectionsPerAddress) {
    out.attribute("max_connections_per_ip", c.max_connections_per_ip);
  }
  if (c.body_limit != kDefaultBodyLimit) out.attribute("body_limit", c.body_limit);
  if (c.body_over_limit == BodyOverLimit::pass) out.attribute("body_over_limit", kOverLimitPass);
  if (c.body_budget != kDefaultBodyBudget) out.attribute("body_budget", static_cast<long long>(c.body_budget));

  // Without a server certificate SSL cannot run, so the other two files are
  // not worth keeping either.
  if (!c.server_certificate.empty()) {
    out.start("ssl");
    out.start("file");
    out.attribute("type", "server certificate");
    write_file_name(out, c.server_certificate);
    out.end();
    if (!c.server_key.empty()) {
      out.start("file");
      out.attribute("type", "server key");
      write_file_name(out, c.server_key);
      out.end();
    }
    if (!c.ca_certificate.empty()) {
      out.start("file");
      out.attribute("type", "ca certificate");
      write_file_name(out, c.ca_certificate);
      out.end();
    }
    out.end();
  }

  write_rules(out, c);

  out.start("policy");
  out.attribute("type", "dynamic");
  out.attribute("static_lrn_enable", c.static_lrn_enable);
  out.attribute("dynamic_lrn_enable", c.dynamic_lrn_enable);
  out.attribute("static_enable", c.static_enable);
  out.attribute("dynamic_enable", c.dynamic_enable);
  out.start("trust");
  format_ipv4(c.trust_ip, address);
  out.attribute("ip", address);
  out.end();
  if (!c.profile_file.empty()) {
    out.start("file");
    write_file_name(out, c.profile_file);
    out.end();
  }
  out.end();

  out.start("authentication");
  out.attribute("status", c.auth_status ? "valid" : "invalid");
  if (!c.auth_file.empty()) {
    out.start("file");
    write_file_name(out, c.auth_file);
    out.end();
  }
  out.end();

  out.start("dos-protect");
  out.attribute("enable", c.dos_enable ? "1" : "0");
  out.start("ip");
  const DosTable* table = c.dos_table.get();
  out.attribute("max", table != nullptr ? table->max : 0u);
  out.attribute("damp", table != nullptr ? table->damp : 0);
  out.attribute("timeout", table != nullptr ? table->timeout : 0);
  out.end();
  out.end();

  // The access and attack file names are chosen by the log writers; only
  // their directories are configured, so a blank stands for the name.
  out.start("log");
  // Hourly, the default, is what a file without the attribute means.
  if (c.log_rotation != 0) out.attribute("log_rotation", static_cast<long long>(c.log_rotation));
  // The default is what a file without the attribute means.
  if (c.log_retention != kDefaultLogRetention) {
    out.attribute("log_retention", static_cast<long long>(c.log_retention));
  }
  write_log_file(out, "access", c.access_log, " ", c.access_log_enable);
  write_log_file(out, "attack", c.attack_log, " ", c.attack_log_enable);
  write_log_file(out, "system", c.system_log, nullptr, c.system_log_enable);
  out.end();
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
