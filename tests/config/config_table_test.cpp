// The configuration table: its shape (what the lookups rely on), its
// defaults against the record's, the writer against it, and the nearest
// name that a message about an unknown one proposes.
#include "config/config_table.h"
#include "rules/rule_entry.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/config_xml.h"
#include "config/xml_file.h"
#include "tests/config/full_document.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

using test::TempDir;

TEST(ConfigTable, ElementsStandInTheirOrderAndRowsStandTogether) {
  const std::span<const ConfigElementInfo> elements = config_elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(elements[i].element), i) << elements[i].name;
  }
  // attributes_of hands out one run of rows per element: an element's rows
  // apart from each other would lose the later ones.
  std::set<ConfigElement> done;
  std::set<std::pair<ConfigElement, std::string>> names;
  const std::span<const ConfigAttribute> rows = config_attributes();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ConfigAttribute& row = rows[i];
    if (i > 0 && rows[i - 1].element != row.element) done.insert(rows[i - 1].element);
    EXPECT_EQ(done.count(row.element), 0u)
        << row.name << " of " << element_heading(row.element) << " stands apart from the other rows of its element";
    EXPECT_TRUE(names.emplace(row.element, row.name).second)
        << element_heading(row.element) << " has two rows named " << row.name;
    EXPECT_NE(row.element, ConfigElement::none) << row.name;
    if (row.kind == ValueKind::number) {
      EXPECT_LE(row.min, row.max) << row.name;
    }
    // A type row says which element is meant: only an element with a type
    // has one.
    if (row.kind == ValueKind::type) {
      EXPECT_NE(element_info(row.element).type, nullptr) << row.name;
    }
  }
}

// What config_init makes of a record is what the table calls the defaults:
// a row whose default drifted from the record's would be written where it
// should not be, or read back as something else.
TEST(ConfigTable, ARecordStartsWithEveryRowsDefault) {
  TempDir dir("table-defaults");
  SiteConfig config;
  config_init(&config, dir.path().c_str());
  for (const ConfigAttribute& row : config_attributes()) {
    SCOPED_TRACE(element_heading(row.element) + " " + row.name);
    if (const std::string* text = text_in(config, row)) {
      EXPECT_EQ(*text, "");
    } else if (!std::holds_alternative<GlobalNumber>(row.field) && !std::holds_alternative<RuleField>(row.field)) {
      EXPECT_EQ(number_in(config, row), static_cast<int64_t>(row.standard));
    }
  }
  config_free(&config);
}

// Every element and attribute of what the writer writes, for a
// configuration that sets everything, is in the table, and every row the
// writer may write is written for it.
TEST(ConfigTable, TheWriterWritesTheTableAndNothingElse) {
  TempDir dir("table-writer");
  const int saved_ttl = get_ttl();
  SiteConfig config;
  config_init(&config, dir.path().c_str());
  ASSERT_TRUE(dir.write("config.xml", test::kFullDocument));
  std::string problem;
  ASSERT_EQ(config_load("config.xml", config, &problem), 0) << problem;
  // The settings written only where they are not the default.
  config.log_rotation = 1;
  config.log_retention = kDefaultLogRetention / 2;
  config.get_body_allowed = 1;
  config.max_connections_per_ip = kDefaultConnectionsPerAddress / 2;
  config.workers = 0;
  config.listen_address = "::";
  config.tls_port = 8443;
  config.http_beside_tls = 1;
  config.https_redirect = 1;
  config.max_tls_handshakes = kDefaultTlsHandshakes / 2;
  config.body_limit = kDefaultBodyLimit * 2;
  config.body_over_limit = BodyOverLimit::pass;
  config.body_budget = kDefaultBodyBudget * 2;
  // Places other than the target alone.
  static_cast<RuleEntry*>(config.file_rules.prev)->places = kTargetOnly | place_bit(Place::uploads);
  static_cast<RuleEntry*>(config.basic_rules.prev)->places = kEveryPlace;
  const std::string saved = dir.file("saved.xml");
  ASSERT_GT(config_save(saved.c_str(), config), 0);
  config_free(&config);
  set_ttl(saved_ttl);

  xmlDoc* doc = xmlReadFile(saved.c_str(), nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  std::set<std::pair<ConfigElement, std::string>> written;
  const std::function<void(const xmlNode*, ConfigElement)> walk = [&](const xmlNode* first, ConfigElement parent) {
    for (const xmlNode* n = first; n != nullptr; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      XmlText type = xml_attribute(n, "type");
      const ConfigElement element =
          element_of_type(elements_named(parent, reinterpret_cast<const char*>(n->name)), xml_chars(type));
      ASSERT_NE(element, ConfigElement::none) << "the writer writes <" << n->name << ">, which the table lacks";
      for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
        const std::string name = reinterpret_cast<const char*>(a->name);
        EXPECT_NE(find_attribute(element, name), nullptr)
            << "the writer writes " << name << " of " << element_heading(element) << ", which the table lacks";
        written.emplace(element, name);
      }
      walk(n->children, element);
    }
  };
  walk(xmlDocGetRootElement(doc), ConfigElement::none);
  xmlFreeDoc(doc);
  for (const ConfigAttribute& row : config_attributes()) {
    if (row.written == Written::never) continue;
    EXPECT_EQ(written.count({row.element, row.name}), 1u)
        << row.name << " of " << element_heading(row.element) << " is not written for a full configuration";
  }
}

TEST(ConfigTable, TheNearestNameIsTheOneFewestLettersAway) {
  const std::vector<std::string> site = {"ssl", "policy", "authentication", "dos-protect", "log"};
  const struct {
    const char* name;
    std::vector<std::string> names;
    const char* nearest;
  } cases[] = {
      {"dos-protection", site, "dos-protect"},
      {"logs", site, "log"},
      {"athentication", site, "authentication"},
      {"enabel", {"enable"}, "enable"},
      {"descripton", {"keyword", "status", "description"}, "description"},
      {"Enable", {"enable", "name"}, "enable"},
      // Cut short, or gone on: the name it starts with.
      {"server cert", {"server certificate", "server key", "ca certificate"}, "server certificate"},
      {"auth", {"ssl", "policy", "authentication", "log"}, "authentication"},
      // As near as each other: the first of them.
      {"x", {"ab", "cd"}, "ab"},
      {"", {"ssl", "log"}, "ssl"},
      {"anything", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_name(c.name, c.names), c.nearest) << c.name;
}

}  // namespace
}  // namespace bastivo
