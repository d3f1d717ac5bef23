// The base of the wizard's pages: the bold heading and texts at the top, the
// picture strip on the left (one picture per step, the welcome and finish
// pages share one), the page's place in the sequence, and the two things the
// frame asks of every page at the end: its write at Finish and its summary.
#pragma once

#include <QString>
#include <QWizardPage>

class QLabel;
class QVBoxLayout;

namespace bastivo {

class CWizardPage : public QWizardPage {
  Q_OBJECT

 public:
  // next_id: the page Next leads to (-1 on the last page).
  CWizardPage(int page_id, int next_id, QWidget* parent = nullptr);

  int PageId() const { return page_id_; }
  // The frame's title while this page is shown.
  QString FrameTitle() const;
  int nextId() const override { return next_id_; }

  // Writes the page's values into the configuration; the frame calls it for
  // the pages on the path only, in path order. False keeps the wizard open.
  virtual bool WriteAtFinish() { return true; }
  // The page's part of the finish page's summary; empty unless it has one.
  virtual QString Summary() const { return QString(); }

  // The heading's font: bold Tahoma, 11 pixels high (the application's
  // font family stands in where Tahoma is missing).
  static void SetTitleFont(QLabel* heading);

 protected:
  // Where a page puts its controls, below the heading and texts.
  QVBoxLayout* Body() const { return body_; }
  QLabel* AddText(const QString& text);
  // The welcome and finish pages are drawn black on white.
  void UseWhiteBackground();

 private:
  int page_id_;
  int next_id_;
  QVBoxLayout* body_;
};

}  // namespace bastivo
