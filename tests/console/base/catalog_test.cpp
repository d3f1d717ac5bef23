// The text tables and the command table: every id reaches a row of its own
// table through the one accessor, every row holds a displayed text, and the
// menus name only commands that have a row.
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "console/base/commands.h"
#include "console/base/message_catalog.h"
#include "console/console_texts.h"
#include "console/logview/logview_texts.h"
#include "console/rulepages/rulepages_texts.h"
#include "console/settings/settings_texts.h"
#include "console/startup_texts.h"
#include "console/traffic_texts.h"
#include "console/wizard/wizard_texts.h"
#include "tests/console/support/console_test.h"

using namespace bastivo;

namespace {

// Every id from the first to the count reaches a row with both members
// set and a displayed text; a row missing from a table sized by its count
// would be zero-filled, and an id past the rows would read nothing.
template <class Id, std::size_t N>
QStringList holes(const CatalogText (&table)[N], Id count) {
  QStringList out;
  if (N != static_cast<std::size_t>(count)) out << QStringLiteral("%1 rows for %2 ids").arg(N).arg(int(count));
  for (int row = 0; row < int(count); ++row) {
    const Id id = static_cast<Id>(row);
    const CatalogText& entry = table[row];
    if (!entry.reserved || !entry.english || !entry.chinese) {
      out << QStringLiteral("row %1 has a null member").arg(row);
      continue;
    }
    if (MessageCatalog::Text(id).isEmpty()) out << QStringLiteral("row %1 shows nothing").arg(row);
    if (MessageCatalog::Text(id) != QString::fromUtf8(entry.chinese)) out << QStringLiteral("row %1 differs").arg(row);
    if (MessageCatalog::Twin(id) != QString::fromUtf8(entry.english)) out << QStringLiteral("twin %1 differs").arg(row);
  }
  return out;
}

// The letter after '&' in a menu text, upper case; none when there is none.
QChar mnemonic(const QString& text) {
  static const QRegularExpression marked(QStringLiteral("&([^&])"));
  const QRegularExpressionMatch match = marked.match(text);
  return match.hasMatch() ? match.captured(1).at(0).toUpper() : QChar();
}

}  // namespace

class CatalogTest : public QObject {
  Q_OBJECT

 private slots:
  void EveryIdHasItsRow() {
    QCOMPARE(holes(kConsoleTexts, kConsoleTextCount), QStringList());
    QCOMPARE(holes(kEngineStateTexts, kEngineStateTextCount), QStringList());
    QCOMPARE(holes(kStartupTexts, kStartupTextCount), QStringList());
    QCOMPARE(holes(kSettingsTexts, kSettingsTextCount), QStringList());
    QCOMPARE(holes(kLogviewTexts, kLogviewTextCount), QStringList());
    QCOMPARE(holes(kRulePageTexts, kRulePageTextCount), QStringList());
    QCOMPARE(holes(kWizardTexts, kWizardTextCount), QStringList());
    QCOMPARE(holes(kTrafficTexts, kTrafficTextCount), QStringList());
  }

  void AccessorReadsTheRowOfItsOwnTable() {
    // Two enums share row numbers; each id reads its own table.
    QCOMPARE(MessageCatalog::Text(kTextApply), QString::fromUtf8("应用(&A)"));
    QCOMPARE(MessageCatalog::Text(kTextWindowTitle), QString::fromUtf8("Quillon - Web 应用防火墙"));
    QCOMPARE(MessageCatalog::Twin(kTextWindowTitle), QString("Bastivo - Web Application Firewall"));
    QCOMPARE(int(kTextApply), int(kTextWindowTitle));
  }

  void CommandsHaveOneRowEachAndMenusUseThem() {
    QSet<int> ids;
    QSet<QString> names;
    for (const Command& row : kCommands) {
      QVERIFY2(!ids.contains(row.id), qPrintable(QString::number(row.id)));
      ids.insert(row.id);
      QVERIFY(!MessageCatalog::Text(row.entry).isEmpty());
      QVERIFY(!MessageCatalog::Twin(row.entry).isEmpty());
      QCOMPARE(find_command(row.id), &row);
      if (row.name) {
        QVERIFY2(!names.contains(QString::fromLatin1(row.name)), row.name);
        names.insert(QString::fromLatin1(row.name));
      }
    }
    QCOMPARE(find_command(12345), nullptr);
    // Within one menu no two entries share a mnemonic, so that a letter
    // always picks one entry.
    auto check_menu = [](const int* begin, const int* end, const char* menu) {
      QSet<QChar> letters;
      for (const int* id = begin; id != end; ++id) {
        if (*id == kSeparator) continue;
        const QChar letter = mnemonic(MessageCatalog::Text(find_command(*id)->entry));
        if (letter.isNull()) continue;
        QVERIFY2(!letters.contains(letter), menu);
        letters.insert(letter);
      }
    };
    QSet<QChar> bar_letters;
    for (const MenuLayout& menu : kMenuBar) {
      check_menu(menu.entries.data(), menu.entries.data() + menu.count, menu.title.english);
      const QChar letter = mnemonic(MessageCatalog::Text(menu.title));
      if (letter.isNull()) continue;
      QVERIFY(!bar_letters.contains(letter));
      bar_letters.insert(letter);
    }
    check_menu(std::begin(kTrayMenu), std::end(kTrayMenu), "tray");
    check_menu(std::begin(kInfoBarMenu), std::end(kInfoBarMenu), "title strip");
  }
};

BASTIVO_CONSOLE_TEST(CatalogTest)
#include "catalog_test.moc"
