// The manual page of config.xml, bastivo-config.xml(5), against what the
// programs know: every element and attribute that the writer writes for a
// configuration that uses everything, and those the reader takes but never
// writes, has its entry under the right heading; the page describes nothing
// the programs do not know; and every name the reader and writer spell is on
// the page. An attribute added to the reader or the writer fails here until
// the page describes it.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "config/config_xml.h"
#include "config/site_config.h"
#include "config/xml_file.h"
#include "rules/rule_entry.h"
#include "tests/config/full_document.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

using test::kFullDocument;
using test::TempDir;

// Heading -> attributes. A heading is "<element>" for the root and its
// children and "<element> in <parent>" below them, the way the programs'
// messages name an element; a policy is told by its type, and so is a
// filter where it is the parent.
using Entries = std::map<std::string, std::set<std::string>>;

constexpr char kPage[] = BASTIVO_SOURCE_DIR "/docs/man/bastivo-config.xml.5";
constexpr char kReaderSource[] = BASTIVO_SOURCE_DIR "/config/config_xml.cpp";

// What the reader takes and the writer never writes back.
const Entries kReadOnly = {
    {"<file> in <authentication>", {"range"}},
    {"<log>", {"name"}},
};

// Attributes whose values are a fixed set of words, each of which the page
// must name.
const std::set<std::string> kWordValues = {"type", "ssl", "status", "view", "in", "body_over_limit"};

std::string read_whole(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string text_of(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

std::string shown(const xmlNode* node, bool as_parent) {
  const std::string name = text_of(node->name);
  std::string out = "<" + name;
  if (name == "policy" || (as_parent && name == "filter")) {
    XmlText type = xml_attribute(node, "type");
    out += " type=\"" + std::string(type ? xml_chars(type) : "") + "\"";
  }
  return out + ">";
}

std::string heading(const xmlNode* node) {
  const xmlNode* parent = node->parent;
  if (parent == nullptr || parent->type != XML_ELEMENT_NODE || xml_named(parent, "site")) return shown(node, false);
  return shown(node, false) + " in " + shown(parent, true);
}

void collect(const xmlNode* node, Entries& entries, std::set<std::string>& values) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    std::set<std::string>& attributes = entries[heading(node)];
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
      const std::string name = text_of(a->name);
      attributes.insert(name);
      if (kWordValues.count(name) == 0 || a->children == nullptr) continue;
      const std::string value = text_of(a->children->content);
      if (name != "in") {
        values.insert(value);
        continue;
      }
      // A list of places: each word is one value.
      std::istringstream words(value);
      for (std::string word; words >> word;) values.insert(word);
    }
    collect(node->children, entries, values);
  }
}

// The document the writer makes of the full configuration, with the
// settings it writes only when they are not the default (a log rotation and
// retention of their own) set as well.
struct Written {
  Entries entries;
  std::set<std::string> values;  // of the attributes in kWordValues
};

Written written_full_configuration() {
  Written result;
  TempDir dir;
  const int saved_ttl = get_ttl();
  SiteConfig config;
  config_init(&config, dir.path().c_str());
  EXPECT_TRUE(dir.write("config.xml", kFullDocument));
  std::string problem;
  EXPECT_EQ(config_load("config.xml", config, &problem), 0) << problem;
  config.log_rotation = 1;
  config.log_retention = kDefaultLogRetention / 2;
  config.get_body_allowed = 1;
  config.max_connections_per_ip = kDefaultConnectionsPerAddress / 2;
  config.body_limit = kDefaultBodyLimit * 2;
  config.body_over_limit = BodyOverLimit::pass;
  config.body_budget = kDefaultBodyBudget * 2;
  // Places other than the target alone, every one on some rule.
  static_cast<RuleEntry*>(config.file_rules.prev)->places = kTargetOnly | place_bit(Place::uploads);
  static_cast<RuleEntry*>(config.basic_rules.prev)->places = kEveryPlace;
  const std::string saved = dir.file("saved.xml");
  EXPECT_GT(config_save(saved.c_str(), config), 0);
  config_free(&config);
  set_ttl(saved_ttl);

  xmlDoc* doc = xmlReadFile(saved.c_str(), nullptr, XML_PARSE_NONET);
  EXPECT_NE(doc, nullptr) << saved;
  if (doc == nullptr) return result;
  collect(xmlDocGetRootElement(doc), result.entries, result.values);
  xmlFreeDoc(doc);
  return result;
}

Entries known_entries() {
  Entries known = written_full_configuration().entries;
  for (const auto& [where, attributes] : kReadOnly) known[where].insert(attributes.begin(), attributes.end());
  return known;
}

// The page's subsections and the attributes entered under each: ".Ss" lines
// (quoted, with \(dq for a double quote) and ".It Cm <attribute>" lines.
Entries page_entries() {
  Entries page;
  std::istringstream lines(read_whole(kPage));
  std::string line;
  std::string current;
  while (std::getline(lines, line)) {
    if (line.rfind(".Sh ", 0) == 0) {
      current.clear();
    } else if (line.rfind(".Ss ", 0) == 0) {
      current = line.substr(4);
      if (current.size() >= 2 && current.front() == '"' && current.back() == '"') {
        current = current.substr(1, current.size() - 2);
      }
      current = std::regex_replace(current, std::regex(R"(\\\(dq)"), "\"");
      page[current];
    } else if (line.rfind(".It Cm ", 0) == 0 && !current.empty()) {
      std::istringstream words(line.substr(7));
      std::string attribute;
      words >> attribute;
      page[current].insert(attribute);
    }
  }
  return page;
}

// The page's text with roff escapes for quotes undone, for word searches.
std::string page_text() { return std::regex_replace(read_whole(kPage), std::regex(R"(\\\(dq)"), "\""); }

bool has_word(const std::string& text, const std::string& word) {
  const std::regex whole("(^|[^A-Za-z0-9_-])" + std::regex_replace(word, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                         "($|[^A-Za-z0-9_-])");
  return std::regex_search(text, whole);
}

TEST(ConfigManPage, EveryElementAndAttributeTheProgramsKnowHasItsEntry) {
  const Entries known = known_entries();
  const Entries page = page_entries();
  ASSERT_FALSE(page.empty()) << "no .Ss subsections in " << kPage;
  // The table itself is checked: the full configuration reaches every part.
  for (const char* element : {"<site>", "<ssl>", "<file> in <ssl>", "<rule> in <filter type=\"basic\">",
                              "<ip> in <dos-protect>", "<file> in <log>"}) {
    EXPECT_EQ(known.count(element), 1u) << element << " is missing from the written full configuration";
  }
  for (const auto& [where, attributes] : known) {
    const auto entry = page.find(where);
    if (entry == page.end()) {
      ADD_FAILURE() << kPage << " has no subsection \"" << where << "\"";
      continue;
    }
    for (const std::string& attribute : attributes) {
      EXPECT_EQ(entry->second.count(attribute), 1u)
          << kPage << ": \"" << where << "\" has no entry \".It Cm " << attribute << "\"";
    }
  }
}

TEST(ConfigManPage, DescribesNothingTheProgramsDoNotKnow) {
  const Entries known = known_entries();
  for (const auto& [where, attributes] : page_entries()) {
    const auto entry = known.find(where);
    if (entry == known.end()) {
      ADD_FAILURE() << kPage << " describes \"" << where << "\", which the reader and writer do not know";
      continue;
    }
    for (const std::string& attribute : attributes) {
      EXPECT_EQ(entry->second.count(attribute), 1u)
          << kPage << " describes " << attribute << " of \"" << where << "\", which the programs do not know";
    }
  }
}

// Every lower-case name the reader and writer spell as a string (elements,
// attributes and their word values, directories) and every word value the
// writer writes: a name read by a later reader only, or written only in a
// case the full configuration does not reach, is caught here.
TEST(ConfigManPage, NamesEveryWordTheReaderAndWriterSpell) {
  const std::string source = read_whole(kReaderSource);
  ASSERT_FALSE(source.empty()) << kReaderSource;
  const std::string text = page_text();
  std::set<std::string> words;
  const std::regex literal(R"re("([a-z][a-z0-9_-]*)")re");
  for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) words.insert((*it)[1]);
  ASSERT_GT(words.size(), 30u) << "too few names found in " << kReaderSource;
  for (const std::string& value : written_full_configuration().values) words.insert(value);
  for (const std::string& word : words) EXPECT_TRUE(has_word(text, word)) << kPage << " never names " << word;
}

}  // namespace
}  // namespace bastivo
