// Where a rule looks, as the rule pages and dialogs show it: the places in
// words for a list column, and a box of one check box per place.
#pragma once

#include <QGroupBox>
#include <QString>

#include "rules/rule_places.h"

class QCheckBox;

namespace bastivo {

// The places in words, in the order of Place ("请求目标、Cookie"); "无" for
// none.
QString PlacesText(PlaceSet places);

class CPlacesBox : public QGroupBox {
  Q_OBJECT

 public:
  explicit CPlacesBox(QWidget* parent = nullptr);

  void SetPlaces(PlaceSet places);
  PlaceSet Places() const;
  QCheckBox* Box(Place place) const;

 private:
  QCheckBox* boxes_[6] = {};
};

}  // namespace bastivo
