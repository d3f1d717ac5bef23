// Pages as a user sees them in the main window at 1280 x 800: whether every
// label, button and group title has the room its text needs, and the grab
// saved as a PNG when BASTIVO_SCREENSHOT_DIR names a directory (that is how
// docs/screenshots is made). The settings and log viewer tests share it.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QTest>

#include "console/base/page.h"
#include "console/main_dialog.h"

namespace bastivo::test {

// The main window (without an engine runner) at 1280 x 800 on a node.
inline void ShowNodeAt1280x800(CMainDialog& window, int node) {
  window.showNormal();
  window.resize(1280, 800);
  window.ShowNode(node);
  QApplication::processEvents();
}

// Texts of the widgets inside page that have less room than they need.
inline QStringList CutTexts(QWidget* page) {
  QStringList cut;
  for (QLabel* label : page->findChildren<QLabel*>()) {
    if (label->isVisible() && label->width() < label->sizeHint().width()) cut << label->text();
  }
  for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
    if (button->isVisible() && !button->text().isEmpty() && button->width() < button->sizeHint().width()) {
      cut << button->text();
    }
  }
  for (QGroupBox* group : page->findChildren<QGroupBox*>()) {
    if (group->isVisible() && group->width() < group->fontMetrics().horizontalAdvance(group->title()) + 20) {
      cut << group->title();
    }
  }
  return cut;
}

inline void SaveShot(const QImage& image, const char* name) {
  const QString dir = qEnvironmentVariable("BASTIVO_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QVERIFY(image.save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
}

}  // namespace bastivo::test
