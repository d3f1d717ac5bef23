// The configuration wizard: eight pages on a QWizard, a path that Back
// retraces (jumps included), and writes only at Finish, only by the pages on
// the path. Cancel, Esc and closing the window write nothing.
#pragma once

#include <QString>
#include <QWizard>

namespace bastivo {

class CWizardPage;

class CWizardFrame : public QWizard {
  Q_OBJECT

 public:
  explicit CWizardFrame(QWidget* parent = nullptr);

  CWizardPage* Page(int page_id) const;
  // The pages from the welcome page to the one shown, as Next took them.
  QList<int> Path() const { return visitedIds(); }
  // The summary of the path, as the finish page last showed it.
  QString Summary() const { return summary_; }
  // The summary the path would give now.
  QString AssembleSummary() const;

 protected:
  // Finish: the path's pages write in path order; a page that refuses
  // (step 1's check) keeps the wizard open.
  void accept() override;

 private:
  void OnCurrentIdChanged(int id);

  QString summary_;
};

// Runs the wizard modally over parent (through the dialog seam). True when
// it ended with Finish.
bool RunWizard(QWidget* parent);

}  // namespace bastivo
