/*
 * Draws a clickable text link and builds the modal about dialog that holds two of them, one for
 * mail and one for a web site. A left click hands the link's target to the desktop opener, whose
 * callback later reports the outcome. On success the link changes colour and signals it; on
 * failure the target and exit code are classified into a cause, which is turned into text for a
 * warning box. Hover and visited flags drive the colour, and changing either one requests a
 * repaint.
 */
#include "console/about_box.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/base/message_box.h"
#include "console/base/message_catalog.h"
#include "console/base/resources.h"
#include "console/desktop_opener.h"
#include "console/maker_site.h"

namespace bastivo {

namespace {

const QColor kUnvisited(0, 0, 255);
const QColor kVisited(128, 0, 128);

QFont link_font(const QFont& base) {
  QFont font = base;
  font.setUnderline(true);
  return font;
}

}  // namespace

CHyperlink::CHyperlink(const QString& text, const QUrl& target, QWidget* parent)
    : QWidget(parent), text_(text), target_(target) {
  setCursor(Qt::PointingHandCursor);
  setToolTip(target.toString());
  setFont(link_font(font()));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The two extra pixels each way are the one-pixel margin that paintEvent trims off again: text 100
// wide and 16 high asks for 102 by 18 and is drawn in 100 by 16. The fixed size policy makes
// layouts keep this size, so both numbers must change together.
QSize CHyperlink::sizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(text_) + 2, metrics.height() + 2);
}

// Hovering wins over the visited state, so a visited link shows its own colour again only once the
// pointer leaves.
QColor CHyperlink::TextColor() const {
  if (hovered_) return palette().color(QPalette::Highlight);
  return visited_ ? kVisited : kUnvisited;
}

void CHyperlink::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(TextColor());
  painter.drawText(rect().adjusted(1, 1, -1, -1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

void CHyperlink::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void CHyperlink::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// Qt keeps sending mouse events to the widget that was pressed, so a release can arrive from
// outside it. The rectangle test lets the user cancel a click by dragging away.
void CHyperlink::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Open();
}

void CHyperlink::Open() {
  // A link the desktop did not take must not look opened: it turns visited
  // only once the opener has said it took it.
  OpenWithDesktop(target_, this, [this](bool opened, int exit_code) {
    if (opened) {
      visited_ = true;
      update();
      emit Opened();
      return;
    }
    // A failure leaves visited_ as it was, so a link that opened earlier keeps its visited colour.
    MessageBoxes::Beep();
    MessageBoxes::Show(window(), BoxIcon::Warning, QString::fromLatin1(kApplicationName),
                       QString::fromLatin1(kHyperlinkFailure) + LinkFailureText(ClassifyLinkFailure(target_, exit_code),
                                                                                exit_code));
    emit OpenFailed();
  });
}

LinkFailure ClassifyLinkFailure(const QUrl& target, int exit_code) {
  // xdg-open's statuses: 1 a wrong call, 2 no such file, 3 no program for
  // the link, 4 the program failed (which says no more than its number).
  if (exit_code == 1 || exit_code >= 4) return LinkFailure::Unknown;
  if (exit_code == 3) return LinkFailure::NoAssociation;
  // Status 2 and values below 1 get here. The directory is tested before the file because a
  // missing directory makes the file missing too, and the broader cause would be lost. A mailto:
  // target with status 2 skips these tests and ends as NoAssociation.
  if (target.isLocalFile()) {
    const QFileInfo file(target.toLocalFile());
    if (!file.dir().exists()) return LinkFailure::PathNotFound;
    if (!file.exists()) return LinkFailure::FileNotFound;
    if (!file.isReadable()) return LinkFailure::AccessDenied;
  }
  return LinkFailure::NoAssociation;
}

// The cause is the index into kLinkFailureReasons, so the table must follow the enum's order. Only
// the Unknown text is a format string that takes the code; the others are returned as they stand,
// percent signs included.
QString LinkFailureText(LinkFailure cause, int code) {
  const char* reason = kLinkFailureReasons[static_cast<int>(cause)];
  if (cause == LinkFailure::Unknown) return QString::asprintf(reason, code);
  return QString::fromLatin1(reason);
}

CAboutBox::CAboutBox(QWidget* parent) : QDialog(parent) {
  InitConsoleResources();
  setObjectName(QStringLiteral("aboutBox"));
  setWindowTitle(MessageCatalog::Text(kTextAboutTitle));
  setModal(true);

  auto* image = new QLabel(this);
  image->setObjectName(QStringLiteral("aboutImage"));
  image->setPixmap(QIcon(QStringLiteral(":/bastivo.svg")).pixmap(64, 64));
  image->setAlignment(Qt::AlignTop);

  // The two-argument arg() fills both places in one pass, so a percent sequence inside the version
  // is not replaced by the date.
  auto* program = new QLabel(QString::fromUtf8(kAboutProgramLine)
                                 .arg(QString::fromLatin1(kProgramVersion), QString::fromLatin1(kReleaseDate)),
                             this);
  program->setObjectName(QStringLiteral("programLine"));

  const QString mail = QString::fromLatin1(kMakerSupportMail);
  auto* support = new CHyperlink(mail, QUrl(QStringLiteral("mailto:") + mail), this);
  support->setObjectName(QStringLiteral("supportLink"));
  const QUrl site_url(QString::fromLatin1(kMakerWebSite));
  auto* site = new CHyperlink(site_url.toString(), site_url, this);
  site->setObjectName(QStringLiteral("siteLink"));

  auto* links = new QGridLayout;
  links->setHorizontalSpacing(8);
  links->addWidget(new QLabel(QString::fromUtf8(kAboutSupportLabel), this), 0, 0);
  links->addWidget(support, 0, 1, Qt::AlignLeft);
  links->addWidget(new QLabel(QString::fromUtf8(kAboutSiteLabel), this), 1, 0);
  links->addWidget(site, 1, 1, Qt::AlignLeft);
  links->setColumnStretch(1, 1);

  auto* text = new QVBoxLayout;
  text->addWidget(program);
  text->addSpacing(10);
  text->addLayout(links);
  text->addStretch(1);

  auto* top = new QHBoxLayout;
  top->setSpacing(16);
  top->addWidget(image);
  top->addLayout(text, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QString::fromUtf8(kAboutOk), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 12);
  layout->addLayout(top);
  layout->addSpacing(8);
  layout->addWidget(buttons);
  // Comes last because the hint is computed from the finished layout; fixed any earlier, the size
  // would leave out whatever was added afterwards.
  setFixedSize(sizeHint());
}

}  // namespace bastivo
