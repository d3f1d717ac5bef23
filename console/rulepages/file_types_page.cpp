/*
 * Shows the file type rules as rows and turns what the user does there into rule edits. Row n
 * stands for entry n, and check marks and places are matched by that index, while edits and
 * deletions find their entry by the name in column 1. Adding, editing, deleting and undoing change
 * the rules first and then rebuild the rows from them; a toggled check mark goes the other way,
 * from the row into the rules. The filling_ flag keeps these two directions apart. One deleted
 * entry is remembered for undo, tied to the count of configuration saves.
 */
#include "console/rulepages/file_types_page.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QVBoxLayout>

#include "console/base/commands.h"
#include "console/base/message_box.h"
#include "control/config_file.h"
#include "console/rulepages/file_type_dialog.h"
#include "console/rulepages/places_box.h"
#include "console/rulepages/rule_page_support.h"
#include "console/rulepages/rulepages_texts.h"

namespace bastivo {

namespace {

void ShowBox(QWidget* parent, BoxIcon icon, RulePageTextId text) {
  MessageBoxes::Show(parent, icon, QString::fromLatin1(kApplicationName), MessageCatalog::Text(text));
}

}  // namespace

CFileTypesPage::CFileTypesPage(QWidget* parent)
    : CPage(parent),
      list_(new CCheckedListCtrl(this)),
      clock_(new CShownTicker(this, [this] { UpdateHits(); })),
      undo_(new QAction(this)) {
  setObjectName(QStringLiteral("fileTypesPage"));
  undo_->setObjectName(QStringLiteral("undoDeleteAction"));
  undo_->setShortcut(QKeySequence::Undo);
  // Anywhere in the window while the page is shown: the focus is often
  // still in the navigation tree.
  undo_->setShortcutContext(Qt::WindowShortcut);
  connect(undo_, &QAction::triggered, this, &CFileTypesPage::UndoDelete);
  addAction(undo_);
  UpdateUndoAction();
  list_->setObjectName(QStringLiteral("fileTypeList"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  list_->Rows()->SetHeaders({MessageCatalog::Text(kTextActionHeader), MessageCatalog::Text(kTextExtensionHeader),
                             MessageCatalog::Text(kTextDescriptionHeader), MessageCatalog::Text(kTextPlacesHeader),
                             MessageCatalog::Text(kTextHitsHeader)});
  list_->Rows()->SetCounterColumn(kHitsColumn);
  list_->Rows()->SetHeaderToolTip(kHitsColumn, MessageCatalog::Text(kTextHitsToolTip));
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position comes in the coordinates of the list's viewport, below the header, so it is
  // mapped from there and not from the list.
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { ShowContextMenu(list_->viewport()->mapToGlobal(position)); });
  // Without a selected row Edit would answer with a message box, so a double click on empty space
  // is dropped here.
  connect(list_, &CCheckedListCtrl::DoubleClicked, this, [this] {
    if (list_->SelectedRow() >= 0) Edit();
  });
  connect(list_, &CCheckedListCtrl::ItemChanged, this, &CFileTypesPage::Synchronise);
  connect(list_, &CCheckedListCtrl::ClientWidthChanged, this, &CFileTypesPage::SetColumnWidths);
  Rebuild();
}

// The list is a child widget and is destroyed by the base class, after this class's members are
// gone; a signal it sent then would call into a half-destroyed page.
CFileTypesPage::~CFileTypesPage() { list_->disconnect(this); }

// Setting a check mark is an item change and leads to Synchronise, so filling_ stays set until the
// last row is in. Rows start unchecked, which is why just a nonzero status needs SetChecked.
void CFileTypesPage::Rebuild() {
  filling_ = true;
  CListRowsModel* rows = list_->Rows();
  rows->RemoveAllRows();
  for (const RuleRow& rule : rule_rows(RuleList::FileTypes)) {
    const int row = rows->AppendRow({MessageCatalog::Text(kTextDeny), QString::fromStdString(rule.name),
                                     QString::fromStdString(rule.description), PlacesText(rule.places),
                                     HitsText(rule.hits)});
    if (rule.status != 0) rows->SetChecked(row, true);
    ShowRuleProblem(rows, row, rule);
  }
  filling_ = false;
}

void CFileTypesPage::Refresh() {
  const std::vector<RuleRow> rules = rule_rows(RuleList::FileTypes);
  CListRowsModel* rows = list_->Rows();
  // Only this page adds and removes file types, so the rows still pair with
  // the entries; should they not, the rows are made again.
  if (int(rules.size()) != rows->rowCount()) {
    Rebuild();
    return;
  }
  // Without the flag, setting row 0 would make Synchronise pass the old mark of row 1 to the rules
  // before this loop has reached it.
  filling_ = true;
  for (int row = 0; row < rows->rowCount(); ++row) {
    rows->SetChecked(row, rules[std::size_t(row)].status != 0);
    rows->SetCounter(row, HitsText(rules[std::size_t(row)].hits));
  }
  filling_ = false;
}

void CFileTypesPage::UpdateHits() {
  const std::vector<RuleRow> rules = rule_rows(RuleList::FileTypes);
  CListRowsModel* rows = list_->Rows();
  // Stops at the shorter of the two lists and leaves a mismatch to Refresh, so the clock never
  // costs the user the selection. Counters are not item changes, so filling_ is not needed.
  for (int row = 0; row < rows->rowCount() && row < int(rules.size()); ++row)
    rows->SetCounter(row, HitsText(rules[std::size_t(row)].hits));
}

void CFileTypesPage::New() { EditEntry(true); }

void CFileTypesPage::Edit() { EditEntry(false); }

// Runs the dialog for a new or the selected entry, checks the result and hands it to the rules.
// Cancelling or failing the checks on places and length returns before the rules or the modified
// flag are touched.
void CFileTypesPage::EditEntry(bool is_new) {
  const int row = list_->SelectedRow();
  if (!is_new && row < 0) {
    ShowBox(this, BoxIcon::Information, kTextSelectFileType);
    return;
  }
  CFileTypeDialog dialog(this);
  const CListRowsModel* rows = list_->Rows();
  std::string old_name;
  if (!is_new) {
    // The name as it stands before the dialog is the key by which edit_file_type finds the entry,
    // even if the extension is changed.
    old_name = rows->Text(row, 1).toStdString();
    dialog.SetValues(rows->Text(row, 1), rows->Text(row, 2), rows->IsChecked(row));
    // The places column holds display text, so the set itself is read from the rules by row index.
    const std::vector<RuleRow> rules = rule_rows(RuleList::FileTypes);
    if (std::size_t(row) < rules.size()) dialog.SetPlaces(rules[std::size_t(row)].places);
  }
  if (MessageBoxes::Exec(&dialog) != QDialog::Accepted) return;
  if (dialog.Places() == 0) {
    ShowBox(this, BoxIcon::Error, kTextChooseAPlace);
    return;
  }

  const QByteArray extension = dialog.Extension().toUtf8();
  // The limit counts UTF-8 bytes, not characters: eight ASCII letters fit, but of letters that
  // take two bytes each just four do.
  if (extension.size() < 1 || extension.size() > kMaxExtensionBytes) {
    ShowBox(this, BoxIcon::Error, kTextExtensionLength);
    return;
  }
  const std::string name = file_type_name(extension.toStdString());
  const std::string pattern = file_type_pattern(name);
  const std::string description = dialog.Description().toStdString();
  const int status = dialog.Enabled() ? 1 : 0;

  // The flag is set before the entry is even tried: a refused New or Edit
  // still counts as the administrator's change.
  MarkModified();
  // An Edit checks the new values before it removes anything, so a refused
  // Edit keeps the old entry where it was.
  const int result = is_new ? add_file_type(name, pattern, status, description, dialog.Places())
                            : edit_file_type(old_name, name, pattern, status, description, dialog.Places());
  if (result == -1) ShowBox(this, BoxIcon::Error, kTextFileTypeExists);
  if (result == -2) ShowBox(this, BoxIcon::Error, kTextPatternFailed);
  if (result == -3) {
    MessageBoxes::Show(this, BoxIcon::Error, QString::fromLatin1(kApplicationName),
                       MessageCatalog::Text(kTextMatchesOrdinaryPaths)
                           .arg(QString::fromStdString(ordinary_path_matched(pattern))));
  }
  // Runs after a refusal as well, so the rows show what the rules now hold.
  Rebuild();
}

void CFileTypesPage::Delete() {
  const int row = list_->SelectedRow();
  if (row < 0) {
    ShowBox(this, BoxIcon::Error, kTextSelectFileType);
    return;
  }
  Deleted deleted;
  // The undo record is replaced just when the deletion returns 0; one that matched nothing leaves
  // the earlier record in place.
  if (delete_file_type(list_->Rows()->Text(row, 1).toStdString(), &deleted.rule, &deleted.position) == 0) {
    deleted.saves = configuration_saves();
    deleted_ = std::move(deleted);
  }
  // Also when nothing matched: the administrator asked for a change.
  MarkModified();
  Rebuild();
  UpdateUndoAction();
}

// A deletion made at save count 3 can be undone while the count is still 3; at 4 the record is
// stale.
bool CFileTypesPage::CanUndoDelete() const { return deleted_ && deleted_->saves == configuration_saves(); }

void CFileTypesPage::UndoDelete() {
  if (!CanUndoDelete()) {
    deleted_.reset();
    UpdateUndoAction();
    return;
  }
  // The record is taken out before the restore, so it is spent even if the restore is refused.
  const Deleted deleted = std::move(*deleted_);
  deleted_.reset();
  if (restore_file_type(deleted.rule, deleted.position) != 0) {
    ShowBox(this, BoxIcon::Error, kTextFileTypeExists);
  } else {
    MarkModified();
  }
  Rebuild();
  UpdateUndoAction();
}

void CFileTypesPage::UpdateUndoAction() {
  // deleted_ may be empty, so its name is read just when undo is possible; otherwise the argument
  // is empty and trimmed() drops the blank it leaves at the end.
  const bool possible = CanUndoDelete();
  undo_->setEnabled(possible);
  undo_->setText(MessageCatalog::Text(kTextMenuUndoDelete)
                     .arg(possible ? QString::fromStdString(deleted_->rule.name) : QString())
                     .trimmed());
}

void CFileTypesPage::ShowContextMenu(const QPoint& global_position) {
  QMenu menu(this);
  auto add = [&menu](CommandId command) {
    // The command's number travels in the action's data and is read back below for
    // CommandRequested.
    menu.addAction(MessageCatalog::Text(find_command(command)->entry))->setData(int(command));
  };
  if (list_->SelectedRow() >= 0) {
    menu.setObjectName(QStringLiteral("PopModifyMenu"));
    add(kCmdEdit);
    add(kCmdDelete);
  } else {
    menu.setObjectName(QStringLiteral("PopNewMenu"));
    add(kCmdNew);
  }
  // A save since the last update may have made the record stale, so the action is brought up to
  // date before it can be offered.
  UpdateUndoAction();
  if (CanUndoDelete()) {
    menu.addSeparator();
    menu.addAction(undo_);
  }
  QAction* chosen = MessageBoxes::ExecMenu(&menu, global_position);
  if (chosen == undo_) {
    // A menu on the screen has triggered it already; a second call finds
    // nothing left to undo.
    UndoDelete();
    return;
  }
  // The pointer is null when the menu was dismissed without a choice.
  if (chosen) emit CommandRequested(chosen->data().toInt());
}

void CFileTypesPage::contextMenuEvent(QContextMenuEvent* event) { ShowContextMenu(event->globalPos()); }

void CFileTypesPage::Synchronise() {
  if (filling_) return;
  const CListRowsModel* rows = list_->Rows();
  // Passes on the marks of all rows, not just the one that changed. A result of 1 marks the page
  // modified, and a negative one ends the walk.
  for (int row = 0; row < rows->rowCount(); ++row) {
    const int changed = set_rule_status(RuleList::FileTypes, std::size_t(row), rows->IsChecked(row) ? 1 : 0);
    if (changed < 0) break;
    if (changed == 1) MarkModified();
  }
}

void CFileTypesPage::SetColumnWidths(int width) {
  // The hits column is taken off first and appended last, as it is the last column: with a width
  // of 500 and 60 for hits, ShareWidths gets 440 for the four columns before it.
  const int hits = HitsColumnWidth(list_);
  QList<int> widths = ShareWidths(width - hits, {{10, 1}, {15, 1}, {50, 1}, {25, 1}});
  widths << hits;
  list_->SetColumnWidths(widths);
}

}  // namespace bastivo
