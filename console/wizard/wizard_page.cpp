/*
 * Gives the wizard's pages their common frame: the picture at the side, the bold heading, and an
 * inner layout that derived pages fill. A page id is looked up in one constant table, which
 * supplies title, heading and picture, so the constructor and FrameTitle cannot disagree about a
 * page. The constructor puts the heading in place first and the inner layout after it, so whatever
 * AddText or a derived page adds lands below the heading.
 */
#include "console/wizard/wizard_page.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QWizard>

#include "console/wizard/wizard_texts.h"

// Stays at global scope because Q_INIT_RESOURCE declares a function of its own and cannot be used
// inside a namespace.
static void init_wizard_resources() { Q_INIT_RESOURCE(wizard); }

namespace bastivo {

namespace {

// The strip's size; every page is laid out to this height so that the
// picture covers it.
constexpr int kStripWidth = 150;
constexpr int kStripHeight = 420;

struct PageFacts {
  int page_id;
  WizardTextId title;
  WizardTextId heading;
  const char* picture;
};

// FactsOf searches by id, so the order of rows is free except for the first, which it returns for
// an id it does not find.
constexpr PageFacts kPageFacts[] = {
    {kPageWelcome, kTitleWelcome, kHeadingWelcome, ":/wizard/welcome.svg"},
    {kPageSite, kTitleSite, kHeadingSite, ":/wizard/step1.svg"},
    {kPageLevel, kTitleLevel, kHeadingLevel, ":/wizard/step2.svg"},
    {kPageMethods, kTitleMethods, kHeadingMethods, ":/wizard/step3.svg"},
    {kPageBuffers, kTitleBuffers, kHeadingBuffers, ":/wizard/step4.svg"},
    {kPageFileTypes, kTitleFileTypes, kHeadingFileTypes, ":/wizard/step5.svg"},
    {kPageRules, kTitleRules, kHeadingRules, ":/wizard/step6.svg"},
    {kPageFinish, kTitleFinish, kHeadingFinish, ":/wizard/welcome.svg"},
};

const PageFacts& FactsOf(int page_id) {
  for (const PageFacts& facts : kPageFacts)
    if (facts.page_id == page_id) return facts;
  return kPageFacts[0];
}

QPixmap StripPicture(const char* path) {
  // The static's initializer registers the resources once, on the first call; it must come before
  // the renderer opens a ":/wizard/" path.
  static const bool registered = (init_wizard_resources(), true);
  (void)registered;
  QPixmap picture(kStripWidth, kStripHeight);
  // A new pixmap's contents are undefined, so parts the drawing leaves transparent need this fill.
  picture.fill(Qt::white);
  QSvgRenderer renderer{QString::fromLatin1(path)};
  QPainter painter(&picture);
  renderer.render(&painter, QRectF(0, 0, kStripWidth, kStripHeight));
  return picture;
}

}  // namespace

CWizardPage::CWizardPage(int page_id, int next_id, QWidget* parent)
    : QWizardPage(parent), page_id_(page_id), next_id_(next_id), body_(new QVBoxLayout) {
  const PageFacts& facts = FactsOf(page_id);
  setPixmap(QWizard::WatermarkPixmap, StripPicture(facts.picture));
  setMinimumHeight(kStripHeight);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(MessageCatalog::Text(facts.heading), this);
  heading->setObjectName(QStringLiteral("heading"));
  SetTitleFont(heading);
  layout->addWidget(heading);
  // body_ was made without a parent; adding it here hands it to the page's layout.
  layout->addLayout(body_);
}

QString CWizardPage::FrameTitle() const { return MessageCatalog::Text(FactsOf(page_id_).title); }

void CWizardPage::SetTitleFont(QLabel* heading) {
  QFont font = heading->font();
  const QString family = font.family();
  font.setFamilies({QStringLiteral("Tahoma"), family});
  font.setPixelSize(11);
  font.setWeight(QFont::Bold);
  heading->setFont(font);
}

QLabel* CWizardPage::AddText(const QString& text) {
  auto* label = new QLabel(text, this);
  label->setWordWrap(true);
  body_->addWidget(label);
  return label;
}

void CWizardPage::UseWhiteBackground() {
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  colours.setColor(QPalette::WindowText, Qt::black);
  setPalette(colours);
  // Without this a child widget does not paint its palette's Window colour.
  setAutoFillBackground(true);
}

}  // namespace bastivo
