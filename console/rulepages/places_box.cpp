/*
 * Turns a set of place bits into words and into check boxes, and back, all driven by one table.
 * PlacesText walks the table and joins the words of the set bits. The box makes one check box per
 * table row and keeps its pointer at the row's index, so SetPlaces, Places and Box find the right
 * check box by index alone.
 */
#include "console/rulepages/places_box.h"

#include <QCheckBox>
#include <QGridLayout>

#include "console/rulepages/rulepages_texts.h"

namespace bastivo {

namespace {

// Each place with its words and its tool tip, in the order of Place.
struct PlaceTexts {
  Place place;
  RulePageTextId word;
  RulePageTextId tip;
  const char* object;
};

// The row number is also the index into boxes_, which has six elements: a further row needs a
// larger array in the header, or the constructor writes past its end.
constexpr PlaceTexts kPlaces[] = {
    {Place::target, kTextPlaceTarget, kTextPlaceTargetTip, "place_target"},
    {Place::body, kTextPlaceBody, kTextPlaceBodyTip, "place_body"},
    {Place::names, kTextPlaceNames, kTextPlaceNamesTip, "place_names"},
    {Place::cookies, kTextPlaceCookies, kTextPlaceCookiesTip, "place_cookies"},
    {Place::headers, kTextPlaceHeaders, kTextPlaceHeadersTip, "place_headers"},
    {Place::uploads, kTextPlaceUploads, kTextPlaceUploadsTip, "place_uploads"},
};

}  // namespace

QString PlacesText(PlaceSet places) {
  QStringList words;
  for (const PlaceTexts& p : kPlaces) {
    if ((places & place_bit(p.place)) != 0) words << MessageCatalog::Text(p.word);
  }
  return words.isEmpty() ? MessageCatalog::Text(kTextNoPlace) : words.join(MessageCatalog::Text(kTextPlaceSeparator));
}

CPlacesBox::CPlacesBox(QWidget* parent) : QGroupBox(MessageCatalog::Text(kTextPlacesHeader), parent) {
  setObjectName(QStringLiteral("placesBox"));
  auto* grid = new QGridLayout(this);
  for (std::size_t i = 0; i < std::size(kPlaces); ++i) {
    auto* box = new QCheckBox(MessageCatalog::Text(kPlaces[i].word), this);
    box->setObjectName(QString::fromLatin1(kPlaces[i].object));
    box->setToolTip(MessageCatalog::Text(kPlaces[i].tip));
    grid->addWidget(box, int(i) / 3, int(i) % 3);
    boxes_[i] = box;
  }
}

void CPlacesBox::SetPlaces(PlaceSet places) {
  for (std::size_t i = 0; i < std::size(kPlaces); ++i) boxes_[i]->setChecked((places & place_bit(kPlaces[i].place)) != 0);
}

// Built from zero out of the boxes alone, so a bit without a row in the table is not carried over
// from SetPlaces.
PlaceSet CPlacesBox::Places() const {
  PlaceSet places = 0;
  for (std::size_t i = 0; i < std::size(kPlaces); ++i) {
    if (boxes_[i]->isChecked()) places |= place_bit(kPlaces[i].place);
  }
  return places;
}

QCheckBox* CPlacesBox::Box(Place place) const {
  for (std::size_t i = 0; i < std::size(kPlaces); ++i) {
    if (kPlaces[i].place == place) return boxes_[i];
  }
  return nullptr;
}

}  // namespace bastivo
