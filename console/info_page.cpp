/*
 * Builds the icon and the wrapped text label side by side and fills the label from the help
 * catalogue. The catalogue text is kept unchanged for Text(), while the label gets a copy without
 * carriage returns.
 */
#include "console/info_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

#include "console/console_texts.h"

namespace bastivo {

CInfoPage::CInfoPage(QWidget* parent) : CPage(parent) {
  setObjectName(QStringLiteral("infoPage"));
  setAutoFillBackground(true);
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("infoIcon"));
  icon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  icon_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  icon_->setContentsMargins(0, 8, 0, 0);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("helpText"));
  // Plain text keeps Qt from taking a help text that looks like markup for rich text.
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 0, 8, 4);
  layout->setSpacing(10);
  layout->addWidget(icon_, 0);
  layout->addWidget(label_, 1);
}

void CInfoPage::SetText(int node) {
  // The node number is used directly as the row of kHelpTexts, so it must not be negative.
  text_ = MessageCatalog::Text(kHelpTexts, static_cast<std::size_t>(node));
  // A label breaks lines at LF; the CR of each CR LF pair would show as a
  // blank glyph.
  QString shown = text_;
  shown.remove(QLatin1Char('\r'));
  label_->setText(shown);
}

}  // namespace bastivo
