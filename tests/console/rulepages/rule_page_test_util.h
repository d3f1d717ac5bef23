// What the rule page tests share: one program runs several test objects
// (each file registers its own), and a real config.xml in a temporary
// directory is loaded into the process's configuration.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTemporaryDir;

namespace bastivo {
class CCheckedListCtrl;
}

namespace bastivo::test {

// Three methods (GET and HEAD allowed, POST not), three buffer limits (Url
// 100 and Query 65535 in force, Cookie 80 not), two file types (.bak
// refused, .mdb not), four groups (ids 1, 2, 2 again and 8) and five basic
// rules: one in group 1, two in group 2, one in 8 and one in group 99, which
// no group has.
std::string SampleFilters();

// Writes a config.xml with these filters into dir and loads it into the
// process's configuration (freed first); the modified flag is cleared.
void LoadConfig(const QTemporaryDir& dir, const std::string& filters = SampleFilters());

// A point inside a cell of the list's viewport.
QPoint CellPoint(const CCheckedListCtrl* list, int row, int column);
// Clicks a cell / a row's check box with the left button.
void ClickCell(CCheckedListCtrl* list, int row, int column);
void ClickCheckBox(CCheckedListCtrl* list, int row);

}  // namespace bastivo::test
