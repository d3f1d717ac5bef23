/*
 * Hands the parent to QWidget, which then owns the page.
 */
#include "console/base/page.h"

namespace bastivo {

CPage::CPage(QWidget* parent) : QWidget(parent) {}

}  // namespace bastivo
