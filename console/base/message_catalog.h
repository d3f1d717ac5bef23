// The console's paired texts: every text the console puts on the screen is
// held with its English twin; the Chinese member is the one shown.
//
// Each module keeps its own small tables (node labels, help texts, one page's
// messages) as constant arrays of CatalogText, UTF-8 in the source, and
// addresses a text by table and row.
#pragma once

#include <QString>
#include <cstddef>

namespace bastivo {

struct CatalogText {
  const char* reserved;  // empty; kept so that every entry has the same three roles
  const char* english;
  const char* chinese;
};

class MessageCatalog {
 public:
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
