/*
 * Converts between blank-separated place words and a PlaceSet of bits, with one table serving both
 * directions. Writing follows the table's order, not the order read: "body target body" parses to
 * two bits and comes back as "target body".
 */
#include "rules/rule_places.h"

namespace bastivo {

namespace {

struct PlaceWord {
  Place place;
  std::string_view word;
};

constexpr PlaceWord kPlaceWords[] = {
    {Place::target, "target"},   {Place::body, "body"},       {Place::names, "names"},
    {Place::cookies, "cookies"}, {Place::headers, "headers"}, {Place::uploads, "uploads"},
};

// Blanks as XML attribute values carry them once the parser has read them.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string_view place_word(Place place) {
  for (const PlaceWord& w : kPlaceWords) {
    if (w.place == place) return w.word;
  }
  return {};
}

// Unknown words do not stop the reading; the known ones still set their bits. Empty text gives the
// empty set and true.
bool parse_places(std::string_view text, PlaceSet& places, std::string_view* unknown) {
  places = 0;
  bool known_all = true;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && blank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !blank(text[at])) ++at;
    // Blanks at the end of the text lead here with no word left.
    if (at == start) break;
    const std::string_view word = text.substr(start, at - start);
    bool found = false;
    for (const PlaceWord& w : kPlaceWords) {
      if (w.word == word) {
        places |= place_bit(w.place);
        found = true;
      }
    }
    if (!found && known_all) {
      known_all = false;
      // Only the first unknown word is reported, as a view into text, which must outlive it.
      if (unknown != nullptr) *unknown = word;
    }
  }
  return known_all;
}

std::string places_text(PlaceSet places) {
  std::string text;
  for (const PlaceWord& w : kPlaceWords) {
    if ((places & place_bit(w.place)) == 0) continue;
    if (!text.empty()) text += ' ';
    text += w.word;
  }
  return text;
}

std::string every_place_text() { return places_text(kEveryPlace); }

}  // namespace bastivo
