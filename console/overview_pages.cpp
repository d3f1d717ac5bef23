/*
 * Builds pages that show four navigation nodes as icons and turn a double click on one into
 * NavigateRequested with its node number. The base constructor does this from the numbers it is
 * given, in their order; the derived constructors choose them. The site page then reshapes the
 * list and extends the layout that the base has already built, to fit charts below.
 */
#include "console/overview_pages.h"

#include <QListWidget>
#include <QVBoxLayout>

#include "console/base/message_catalog.h"
#include "console/base/nav_node.h"
#include "console/base/resources.h"
#include "console/traffic_charts.h"

namespace bastivo {

COverviewPage::COverviewPage(const std::array<int, 4>& children, QWidget* parent) : CPage(parent) {
  InitConsoleResources();
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("overviewList"));
  list_->setViewMode(QListView::IconMode);
  list_->setIconSize(QSize(32, 32));
  list_->setMovement(QListView::Static);
  list_->setResizeMode(QListView::Adjust);
  list_->setWrapping(true);
  // Wide enough for the longest label (six characters) in one line.
  list_->setGridSize(QSize(128, 80));
  list_->setWordWrap(true);
  list_->setTextElideMode(Qt::ElideNone);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Base and text are set as a pair: a white background alone could leave a dark theme's light
  // text unreadable.
  QPalette colours = list_->palette();
  colours.setColor(QPalette::Base, Qt::white);
  colours.setColor(QPalette::Text, Qt::black);
  list_->setPalette(colours);
  for (const int node : children) {
    // Passing list_ as parent appends the item, so no addItem call is needed.
    auto* item = new QListWidgetItem(QIcon(NodeIconPath(node)), MessageCatalog::Text(kNodeLabels, node), list_);
    item->setData(Qt::UserRole, node);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
  }
  // doubleClicked carries only a row under the pointer, so a double click on
  // empty space navigates nowhere.
  connect(list_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { emit NavigateRequested(item->data(Qt::UserRole).toInt()); });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
}

CSiteOverviewPage::CSiteOverviewPage(QWidget* parent)
    : COverviewPage({kNodeBasicSetting, kNodeAdvancedSetting, kNodeSecurityRules, kNodeSystemLog}, parent) {
  setObjectName(QStringLiteral("siteOverviewPage"));
  // The four icons take one row; the charts the rest of the page.
  List()->setWrapping(false);
  // One grid row of 80 plus 8 spare gives 88 pixels.
  List()->setFixedHeight(List()->gridSize().height() + 8);
  charts_ = new CTrafficCharts(this);
  layout()->addWidget(charts_);
  // The cast relies on the base constructor installing a QVBoxLayout. Index 0 is the list, index 1
  // the charts, which take the spare height.
  static_cast<QVBoxLayout*>(layout())->setStretch(1, 1);
  charts_->StartSampling();
}

CRulesOverviewPage::CRulesOverviewPage(QWidget* parent)
    : COverviewPage({kNodeRequestMethods, kNodeBufferLength, kNodeFileTypes, kNodeBasicRules}, parent) {
  setObjectName(QStringLiteral("rulesOverviewPage"));
}

CLogOverviewPage::CLogOverviewPage(QWidget* parent)
    : COverviewPage({kNodeLogOptions, kNodeOperationLog, kNodeAttackLog, kNodeAccessLog}, parent) {
  setObjectName(QStringLiteral("logOverviewPage"));
}

}  // namespace bastivo
