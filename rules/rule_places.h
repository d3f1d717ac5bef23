// Where in a request a file type or basic rule looks: its places, the
// words of the `in` attribute of its element in config.xml.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bastivo {

// One place; each is a bit, so that a rule's places are one small set.
enum class Place : uint8_t {
  target = 1u << 0,   // the request target: path and query
  body = 1u << 1,     // the values of body parameters
  names = 1u << 2,    // the names of query and body parameters and JSON keys
  cookies = 1u << 3,  // the values of the Cookie header's pairs
  headers = 1u << 4,  // request header values other than the framing ones, Cookie and Authorization
  uploads = 1u << 5,  // the file names of multipart uploads
};

using PlaceSet = uint8_t;

constexpr PlaceSet place_bit(Place place) { return static_cast<PlaceSet>(place); }

// What a rule without the attribute reads, as every stored configuration
// was written for.
constexpr PlaceSet kTargetOnly = place_bit(Place::target);

// Every place a value can come from.
constexpr PlaceSet kEveryPlace = 0x3F;

// The places that need the request body read.
constexpr PlaceSet kBodyPlaces = place_bit(Place::body) | place_bit(Place::names) | place_bit(Place::uploads);

// The word config.xml spells a place with ("target", "body", ...).
std::string_view place_word(Place place);

// Reads the blank-separated words of an `in` attribute. Returns true when
// every word names a place (also none: an empty text reads no place), with
// places set to the set they name; false at the first word that does not,
// with unknown set to it and places to the set of the words that do.
bool parse_places(std::string_view text, PlaceSet& places, std::string_view* unknown = nullptr);

// The attribute's text for places, the words in the order of Place and
// separated by one blank ("target cookies").
std::string places_text(PlaceSet places);

// The words of every place, each once, in the order of Place ("target body
// names cookies headers uploads"): for messages that list what may be said.
std::string every_place_text();

}  // namespace bastivo
