// The HTML detector over arbitrary values (fuzz/fuzz_detector.h says what
// is checked).
#include "fuzz/fuzz_detector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return bastivo::fuzz::run_detector(bastivo::Detector::html, data, size);
}
