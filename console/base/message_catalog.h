// The console's paired texts: every text the console puts on the screen is
// held with its English twin; the Chinese member is the one shown.
//
// Each module keeps its own small tables (node labels, help texts, one page's
// messages) as constant arrays of CatalogText, UTF-8 in the source. A table
// of texts has an enum of row ids, ending in a count that sizes the table,
// and names itself to the accessor beside it:
//
//   constexpr const auto& catalog_table(SettingsText) { return kSettingsTexts; }
//
// so that MessageCatalog::Text(kTextApply) finds its table from the id's
// type. The tables indexed by node number are addressed by table and row.
#pragma once

#include <QString>
#include <cstddef>
#include <type_traits>

namespace bastivo {

struct CatalogText {
  const char* reserved;  // empty; kept so that every entry has the same three roles
  const char* english;
  const char* chinese;
};

// An enum of row ids whose table names itself with catalog_table.
template <class Id>
concept CatalogTextId = std::is_enum_v<Id> && requires(Id id) { catalog_table(id); };

class MessageCatalog {
 public:
  // The displayed member of the row `id` names in its own table.
  template <CatalogTextId Id>
  static QString Text(Id id) {
    return Text(catalog_table(id), static_cast<std::size_t>(id));
  }
  template <CatalogTextId Id>
  static QString Twin(Id id) {
    return Twin(catalog_table(id), static_cast<std::size_t>(id));
  }

  // The displayed (Chinese) member of row `row` of `table`.
  template <std::size_t N>
  static QString Text(const CatalogText (&table)[N], std::size_t row) {
    return row < N ? QString::fromUtf8(table[row].chinese) : QString();
  }
  // The English member; kept with every entry, shown nowhere.
  template <std::size_t N>
  static QString Twin(const CatalogText (&table)[N], std::size_t row) {
    return row < N ? QString::fromUtf8(table[row].english) : QString();
  }
  static QString Text(const CatalogText& entry) { return QString::fromUtf8(entry.chinese); }
  static QString Twin(const CatalogText& entry) { return QString::fromUtf8(entry.english); }
};

}  // namespace bastivo
