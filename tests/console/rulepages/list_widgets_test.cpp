// The list widgets driven by real mouse and key events: the checked report
// list's item changes, and the editable list's in-place editor (open, Enter,
// Esc, a click on another row or elsewhere, a scroll, widening, and the
// cases where nothing may be edited).
#include <QAbstractItemModelTester>
#include <QAction>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "console/rulepages/checked_list_ctrl.h"
#include "console/rulepages/editable_list_ctrl.h"
#include "tests/console/rulepages/rule_page_test_util.h"
#include "tests/console/support/console_test.h"

using namespace bastivo;

namespace {

// Exercises the row model alone, then the checked list, then the editable list with its in-place
// editor, mostly through events sent to the viewport or the editor. EditableFixture records every
// EndLabelEdit together with the row selected at that moment, so a test can check both the text
// delivered and its order against the selection. An editor opens on a second click, once the row
// has the focus, and each way of leaving it ends in one such record. The list only reports the
// text; writing it into the cell is left to whoever receives the signal.
struct EndEdit {
  int row;
  int column;
  bool has_text;
  QString text;
};

// A window with an editable list of 40 rows (column 2 editable, digits
// only) and a line edit beside it to click away to.
struct EditableFixture {
  // Before the window: closing the window with an editor open ends the edit.
  std::vector<EndEdit> ends;
  // The selected row at the moment each end of edit arrived.
  std::vector<int> selected_at_end;
  QWidget window;
  // Owned by the window as its parent, like the line edit, so neither is deleted here.
  CEditableListCtrl* list;
  QLineEdit* elsewhere;

  EditableFixture() {
    auto* layout = new QVBoxLayout(&window);
    list = new CEditableListCtrl(&window);
    elsewhere = new QLineEdit(&window);
    layout->addWidget(list);
    layout->addWidget(elsewhere);
    list->Rows()->SetHeaders({"A", "Name", "Length", "Description"});
    // Row i shows 100 + i in the editable column, so a text such as 103 tells which row an editor
    // was opened on.
    for (int i = 0; i < 40; ++i)
      list->Rows()->AppendRow({"x", QString("rule%1").arg(i), QString::number(100 + i), "d"});
    list->SetColumnWidths({60, 80, 60, 150});
    list->SetColumnEditable(2, true);
    list->SetEditorId(kLengthEditorId);
    list->SetEditorStyle(kEditorDigits);
    // The switch for the whole list. Without it even a column marked editable opens no editor.
    list->SetLabelEditing(true);
    // Passing the list as context ends the connection when the list is destroyed.
    QObject::connect(list, &CEditableListCtrl::EndLabelEdit, list,
                     [this](int row, int column, bool has_text, const QString& text) {
                       ends.push_back({row, column, has_text, text});
                       // Read inside the slot, since by the time the click returns the selection
                       // may have moved on.
                       selected_at_end.push_back(list->SelectedRow());
                     });
    window.resize(400, 300);
    window.show();
    // The editor can take the keyboard focus only in an active window, so the tests wait for
    // activation before they open one.
    window.activateWindow();
  }

  // The centre of the cell in viewport coordinates. The row has to be scrolled into view for a
  // click there to reach it.
  QPoint Cell(int row, int column) const { return list->visualRect(list->Rows()->index(row, column)).center(); }
  void Click(int row, int column) { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Cell(row, column)); }
  // Focuses the row, then clicks its cell: the editor opens.
  CCellEditor* Open(int row, int column) {
    // Column 1 is not editable, so this click only selects the row. The next one then falls on a
    // focused row and opens the editor; the result is null if it did not.
    Click(row, 1);
    Click(row, column);
    return list->Editor();
  }
};

}  // namespace

class ListWidgetsTest : public QObject {
  Q_OBJECT

 private slots:
  void ModelKeepsItsContractThroughEveryChange() {
    CListRowsModel rows;
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy changes(&rows, &CListRowsModel::ItemChanged);
    rows.SetHeaders({"A", "B", "C"});
    QCOMPARE(rows.rowCount(), 0);
    QCOMPARE(rows.headerData(1, Qt::Horizontal).toString(), QString("B"));
    // AppendRow returns the index of the new row. Two texts for three columns are accepted, and
    // the missing cell reads as empty.
    QCOMPARE(rows.AppendRow({"1", "2"}), 0);
    rows.AppendRow({"x", "y", "z"});
    QCOMPARE(rows.Text(0, 2), QString());
    QVERIFY(!rows.IsChecked(0));
    QVERIFY(rows.flags(rows.index(0, 0)) & Qt::ItemIsUserCheckable);
    QVERIFY(!(rows.flags(rows.index(0, 1)) & Qt::ItemIsUserCheckable));
    QVERIFY(rows.setData(rows.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(rows.IsChecked(1));
    // Typed text is refused by the model itself, so cells change only through SetText.
    QVERIFY(!rows.setData(rows.index(1, 1), "typed", Qt::EditRole));
    rows.SetText(1, 2, "0080");
    QCOMPARE(rows.data(rows.index(1, 2)).toString(), QString("0080"));
    // The check mark and SetText make two. Appending rows and the refused setData add nothing.
    QCOMPARE(changes.count(), 2);
    // Counters and problem marks are no item changes.
    rows.SetCounterColumn(2);
    rows.SetCounter(0, "7");
    rows.SetRowProblem(0, "missing )");
    QCOMPARE(changes.count(), 2);
    QCOMPARE(rows.data(rows.index(0, 2)).toString(), QString("7"));
    rows.RemoveAllRows();
    QCOMPARE(rows.rowCount(), 0);
    rows.SetHeaders({"only"});
    QCOMPARE(rows.columnCount(), 0 + 1);
  }

  void ProblemRowsAreMarkedWithTheMessageAsToolTip() {
    CListRowsModel rows;
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    rows.SetHeaders({"A", "Name"});
    rows.AppendRow({"x", "good"});
    rows.AppendRow({"x", "bad"});
    rows.SetRowProblem(1, "missing closing parenthesis at offset 4");
    QVERIFY(!rows.data(rows.index(0, 1), Qt::ToolTipRole).isValid());
    QVERIFY(!rows.data(rows.index(0, 1), Qt::ForegroundRole).isValid());
    QCOMPARE(rows.data(rows.index(1, 0), Qt::ToolTipRole).toString(),
             QString("missing closing parenthesis at offset 4"));
    QVERIFY(rows.data(rows.index(1, 1), Qt::ForegroundRole).isValid());
    QVERIFY(!rows.data(rows.index(1, 1), Qt::DecorationRole).value<QIcon>().isNull());
    // An empty message takes the mark off again.
    rows.SetRowProblem(1, QString());
    QVERIFY(!rows.data(rows.index(1, 1), Qt::ToolTipRole).isValid());
  }

  void CheckBoxClicksAndSelectionsAreItemChanges() {
    QWidget window;
    auto* list = new CCheckedListCtrl(&window);
    list->Rows()->SetHeaders({"A", "B"});
    list->Rows()->AppendRow({"a", "first"});
    list->Rows()->AppendRow({"a", "second"});
    // The columns end at x = 300 in a list 320 wide, which leaves the bare strip that the last
    // check probes at x = 310.
    list->SetColumnWidths({100, 200});
    list->resize(320, 200);
    window.resize(320, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy changes(list, &CCheckedListCtrl::ItemChanged);

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->CheckBoxRect(1).center());
    QVERIFY(list->Rows()->IsChecked(1));
    QVERIFY(!list->Rows()->IsChecked(0));
    QVERIFY(!changes.isEmpty());

    // Drops what the check box click reported, so the signals seen next belong to the selection.
    changes.clear();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->Rows()->index(0, 1)).center());
    QCOMPARE(list->SelectedRow(), 0);
    QVERIFY(!changes.isEmpty());
    // Clicking the text of row 0 selects it without touching any check mark.
    QVERIFY(list->Rows()->IsChecked(1));

    // Space switches the focused row's box, whichever cell was clicked.
    QTest::keyClick(list, Qt::Key_Space);
    QVERIFY(list->Rows()->IsChecked(0));
    QTest::keyClick(list, Qt::Key_Space);
    QVERIFY(!list->Rows()->IsChecked(0));

    // Empty space below the rows takes the selection away.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(50, list->viewport()->height() - 5));
    QCOMPARE(list->SelectedRow(), -1);
    QCOMPARE(list->HitTestCell(QPoint(50, list->viewport()->height() - 5)).row, -1);
    // Right of the last column nothing is hit either.
    QCOMPARE(list->HitTestCell(QPoint(310, list->visualRect(list->Rows()->index(0, 0)).center().y())).row, -1);
  }

  void ClickOnEditableCellOfFocusedRowOpensEditorWithTextSelected() {
    EditableFixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    // A non-editable column only selects.
    f.Click(3, 1);
    QVERIFY(!f.list->Editor());
    QCOMPARE(f.list->SelectedRow(), 3);
    f.Click(3, 2);
    CCellEditor* editor = f.list->Editor();
    QVERIFY(editor);
    QCOMPARE(editor->text(), QString("103"));
    QCOMPARE(editor->selectedText(), QString("103"));
    QCOMPARE(editor->property("controlId").toInt(), kLengthEditorId);
    QTRY_VERIFY(editor->hasFocus());
    // Digits only.
    QTest::keyClicks(editor, "4a5-");
    QCOMPARE(editor->text(), QString("45"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The end of the edit may arrive only once the event loop runs, hence the retry.
    QTRY_COMPARE(int(f.ends.size()), 1);
    QCOMPARE(f.ends[0].row, 3);
    QCOMPARE(f.ends[0].column, 2);
    QVERIFY(f.ends[0].has_text);
    QCOMPARE(f.ends[0].text, QString("45"));
    QTRY_VERIFY(!f.list->Editor());
    // The editor never writes the cell.
    QCOMPARE(f.list->Rows()->Text(3, 2), QString("103"));
  }

  void EditorKeysNeverReachTheWindowsShortcuts() {
    EditableFixture f;
    int deletes = 0;
    int escapes = 0;
    auto* remove = new QAction(&f.window);
    // Qt offers a key to the shortcuts before the focused widget gets it, unless that widget
    // claims it first. The editor has to claim Delete and Escape, or this action would fire in the
    // middle of an edit.
    remove->setShortcut(Qt::Key_Delete);
    QObject::connect(remove, &QAction::triggered, [&deletes] { ++deletes; });
    auto* close = new QAction(&f.window);
    close->setShortcut(Qt::Key_Escape);
    QObject::connect(close, &QAction::triggered, [&escapes] { ++escapes; });
    f.window.addAction(remove);
    f.window.addAction(close);
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    CCellEditor* editor = f.Open(6, 2);
    QVERIFY(editor);
    QTRY_VERIFY(editor->hasFocus());
    // Home drops the selection and puts the cursor before the 1 of 106, so Delete removes that one
    // digit and leaves 06.
    QTest::keyClick(editor, Qt::Key_Home);
    QTest::keyClick(editor, Qt::Key_Delete);
    QCOMPARE(editor->text(), QString("06"));
    QCOMPARE(deletes, 0);
    QTest::keyClick(editor, Qt::Key_Escape);
    QCOMPARE(escapes, 0);
    QTRY_COMPARE(int(f.ends.size()), 1);
    QVERIFY(!f.ends[0].has_text);
    // Without an editor the window's shortcut works, so the test could fail.
    QTRY_VERIFY(f.list->hasFocus());
    QTest::keyClick(f.list, Qt::Key_Delete);
    QCOMPARE(deletes, 1);
  }

  void EscEndsTheEditWithoutText() {
    EditableFixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    CCellEditor* editor = f.Open(1, 2);
    QVERIFY(editor);
    // Something is typed first, so the empty text below shows that Esc discards input and does not
    // merely report an untouched cell.
    QTest::keyClicks(editor, "9");
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_COMPARE(int(f.ends.size()), 1);
    QVERIFY(!f.ends[0].has_text);
    QVERIFY(f.ends[0].text.isEmpty());
    QVERIFY(!f.list->Editor());
  }

  void ClickOnAnotherRowDeliversTheTextBeforeSelecting() {
    EditableFixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    CCellEditor* editor = f.Open(2, 2);
    QVERIFY(editor);
    QTest::keyClicks(editor, "77");
    f.Click(5, 1);
    // Compared at once and without a retry: the edit must have ended by the time the click
    // returns.
    QCOMPARE(int(f.ends.size()), 1);
    QVERIFY(f.ends[0].has_text);
    QCOMPARE(f.ends[0].text, QString("77"));
    QCOMPARE(f.ends[0].row, 2);
    // Row 2 is still selected when the text arrives and row 5 only afterwards. A receiver that
    // applies the text to the selected row therefore hits the edited one.
    QCOMPARE(f.selected_at_end[0], 2);
    QCOMPARE(f.list->SelectedRow(), 5);
    QVERIFY(!f.list->Editor());
  }

  void ClickOutsideTheListDeliversTheText() {
    EditableFixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    CCellEditor* editor = f.Open(0, 2);
    QVERIFY(editor);
    // The editor must really hold the focus first, or the click on the line edit would take
    // nothing away from it.
    QTRY_VERIFY(editor->hasFocus());
    QTest::keyClicks(editor, "12");
    QTest::mouseClick(f.elsewhere, Qt::LeftButton);
    QTRY_COMPARE(int(f.ends.size()), 1);
    QVERIFY(f.ends[0].has_text);
    QCOMPARE(f.ends[0].text, QString("12"));
  }

  void ScrollingTheListDeliversTheText() {
    EditableFixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    CCellEditor* editor = f.Open(1, 2);
    QVERIFY(editor);
    QTest::keyClicks(editor, "300");
    QScrollBar* bar = f.list->verticalScrollBar();
    // Forty rows do not fit into a window 300 pixels high. Without a range to scroll, the page
    // step would move nothing and the test would prove nothing.
    QVERIFY(bar->maximum() > 0);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(int(f.ends.size()), 1);
    QVERIFY(f.ends[0].has_text);
    QCOMPARE(f.ends[0].text, QString("300"));
    QVERIFY(!f.list->Editor());
  }

  void TypingWidensTheEditorUpToTheListsEdge() {
    EditableFixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    CCellEditor* editor = f.Open(0, 2);
    QVERIFY(editor);
    const int start_width = editor->width();
    const int right_edge = f.list->viewport()->width();
    QTest::keyClicks(editor, "1234567890");
    QVERIFY(editor->width() > start_width);
    // QRect::right() is x + width - 1, the last pixel inside, so being below the viewport width
    // means the editor does not stick out.
    QVERIFY(editor->geometry().right() < right_edge);
    // Eighty more digits need far more room than the list has, so the width is cut off exactly
    // where the viewport ends.
    QTest::keyClicks(editor, QString(80, '9'));
    QCOMPARE(editor->x() + editor->width(), right_edge);
  }

  void NarrowColumnsAndSwitchedOffEditingEditNothing() {
    EditableFixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    // Pins the limit from both sides: a column 4 pixels wide opens no editor, one of 5 does.
    f.list->setColumnWidth(2, 4);
    QVERIFY(!f.list->EditCell(0, 2));
    f.list->setColumnWidth(2, 5);
    QVERIFY(f.list->EditCell(0, 2));
    f.list->FinishEdit();
    // Finishing the editor opened just above reports an end of its own. It is cleared so that the
    // last check covers only the refused attempts.
    f.ends.clear();

    // Columns not marked are never edited, nor are columns beyond the header.
    QVERIFY(!f.list->EditCell(0, 1));
    // The header has columns 0 to 3, so marking column 9 is ignored and does not enlarge anything.
    f.list->SetColumnEditable(9, true);
    QVERIFY(!f.list->IsColumnEditable(9));

    // Column 2 stays marked as editable, yet with the switch off neither the two clicks that
    // normally open an editor nor a direct EditCell does so.
    f.list->SetLabelEditing(false);
    f.Click(4, 1);
    f.Click(4, 2);
    QVERIFY(!f.list->Editor());
    QVERIFY(!f.list->EditCell(4, 2));
    QVERIFY(f.ends.empty());
  }
};

BASTIVO_CONSOLE_TEST(ListWidgetsTest)
#include "list_widgets_test.moc"
