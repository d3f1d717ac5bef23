// The manual page of config.xml, bastivo-config.xml(5), against the
// configuration table that the reader, the writer and the checks walk:
// every element of the table has its subsection and every row its entry
// under it; the page describes nothing the table does not know; and every
// word the table spells (element names, types, the words of choices and
// switches) is on the page. A row added to the table fails here until the
// page describes it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "config/config_table.h"

namespace bastivo {
namespace {

// Heading -> attributes. A heading is the table's element_heading:
// "<element>" for the root and its children (a policy with its type) and
// "<element> in <parent>" below them.
using Entries = std::map<std::string, std::set<std::string>>;

constexpr char kPage[] = BASTIVO_SOURCE_DIR "/docs/man/bastivo-config.xml.5";

std::string read_whole(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The table's elements, each with the names of its rows.
Entries table_entries() {
  Entries table;
  for (const ConfigElementInfo& e : config_elements()) {
    if (e.element == ConfigElement::none) continue;
    std::set<std::string>& attributes = table[element_heading(e.element)];
    for (const ConfigAttribute& a : attributes_of(e.element)) attributes.insert(a.name);
  }
  return table;
}

// The words the table spells: element names, types, and the words of the
// choices and switches.
std::set<std::string> table_words() {
  std::set<std::string> words;
  for (const ConfigElementInfo& e : config_elements()) {
    if (e.element == ConfigElement::none) continue;
    words.insert(e.name);
    if (e.type != nullptr) words.insert(e.type);
  }
  for (const ConfigAttribute& a : config_attributes()) {
    for (int64_t i = 0; const std::optional<std::string_view> word = word_of(a, i); ++i) {
      if (!word->empty()) words.emplace(*word);
    }
  }
  return words;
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
  const std::regex whole("(^|[^A-Za-z0-9_-])" +
                         std::regex_replace(word, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                         "($|[^A-Za-z0-9_-])");
  return std::regex_search(text, whole);
}

TEST(ConfigManPage, EveryElementAndAttributeOfTheTableHasItsEntry) {
  const Entries page = page_entries();
  ASSERT_FALSE(page.empty()) << "no .Ss subsections in " << kPage;
  for (const auto& [where, attributes] : table_entries()) {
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

TEST(ConfigManPage, DescribesNothingTheTableDoesNotKnow) {
  const Entries table = table_entries();
  for (const auto& [where, attributes] : page_entries()) {
    const auto entry = table.find(where);
    if (entry == table.end()) {
      ADD_FAILURE() << kPage << " describes \"" << where << "\", which the configuration table does not know";
      continue;
    }
    for (const std::string& attribute : attributes) {
      EXPECT_EQ(entry->second.count(attribute), 1u)
          << kPage << " describes " << attribute << " of \"" << where << "\", which the table does not know";
    }
  }
}

TEST(ConfigManPage, NamesEveryWordOfTheTable) {
  const std::string text = page_text();
  const std::set<std::string> words = table_words();
  // The table itself is checked: its words reach every kind of value.
  for (const char* word : {"site", "dos-protect", "server certificate", "basic", "valid", "decoded", "enable"}) {
    EXPECT_EQ(words.count(word), 1u) << word << " is missing from the table's words";
  }
  for (const std::string& word : words) EXPECT_TRUE(has_word(text, word)) << kPage << " never names " << word;
}

}  // namespace
}  // namespace bastivo
