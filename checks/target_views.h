// What the file type and keyword checks read of a request's target.
#pragma once

#include "base/span.h"
#include "checks/decoded_target.h"
#include "checks/detector.h"
#include "checks/served_path.h"
#include "checks/target_values.h"
#include "rules/pattern_needs.h"

namespace bastivo {

// The subjects of the pattern checks for one request: the raw target, its
// decoded view and the file path (checks/decoded_target.h), each with the
// summary of its bytes, and the values the detectors read, each made the
// first time a rule asks for it and then shared by every rule of both
// checks. A target in absolute form is read as the origin-form target it
// stands for, so that rules anchored at the path's start see the path there
// (and the detectors read its path and query, not the scheme and host).
class TargetViews {
 public:
  explicit TargetViews(Span target) : raw_(origin_form(target)) {}

  Span raw() const { return raw_; }
  const SubjectBytes& raw_bytes() {
    if (!raw_summed_) {
      summarise_subject(raw_.data(), raw_.size(), raw_bytes_);
      raw_summed_ = true;
    }
    return raw_bytes_;
  }

  // The decoded view, built once per request into the thread's one buffer:
  // the checks run one request at a time on a thread, so the buffer is
  // never in use twice, and no request allocates it.
  const DecodedTarget& decoded() {
    if (decoded_ == nullptr) {
      static thread_local DecodedTarget buffer;
      decode_target(raw_, buffer);
      decoded_ = &buffer;
    }
    return *decoded_;
  }
  // Whether detector refuses one of the target's values. The first detector
  // rule asked runs all four over the values at once, each only over the
  // values that hold a byte its grammar needs: running them together keeps
  // their code at hand; the verdicts are kept for the other detector rules.
  bool detector_refuses(Detector detector) {
    if (!detected_) detect_all();
    return (refusing_detectors_ >> static_cast<unsigned>(detector)) & 1u;
  }

  // A view equal to the raw target shares the raw target's summary.
  const SubjectBytes& decoded_bytes() {
    const DecodedTarget& d = decoded();
    if (!d.decoded) return raw_bytes();
    if (!decoded_summed_) {
      summarise_subject(d.view.data(), d.view.size(), decoded_bytes_);
      decoded_summed_ = true;
    }
    return decoded_bytes_;
  }
  // A file path that is the start of the view shares the view's summary:
  // it holds no pair of bytes the view lacks. One that is not (cut or
  // normalised) is rare: its summary lives beside the view's buffer, for the
  // same reason, rather than in every request's record.
  const SubjectBytes& file_path_bytes() {
    const DecodedTarget& d = decoded();
    if (d.file_path.data() == d.view.data()) return decoded_bytes();
    static thread_local SubjectBytes bytes;
    if (!file_path_summed_) {
      summarise_subject(d.file_path.data(), d.file_path.size(), bytes);
      file_path_summed_ = true;
    }
    return bytes;
  }

 private:
  Span raw_;
  const DecodedTarget* decoded_ = nullptr;
  bool detected_ = false;
  ValueBytes refusing_detectors_ = 0;  // bit 1 << Detector for each that refused a value
  void detect_all() {
    detected_ = true;
    // The path and the query's values, split and decoded once per request
    // into the thread's one record, as the decoded view is.
    static thread_local TargetValues values;
    static thread_local DetectorScratch scratch;
    target_values(raw_, values);
    for (const Detector d : {Detector::sql, Detector::html, Detector::shell, Detector::path}) {
      if (!detector_may_apply(d, values.bytes)) continue;
      for (std::size_t i = 0; i < values.count; ++i) {
        if (detector_may_apply(d, values.values[i].bytes) &&
            detect(d, values.value(i), scratch) == DetectorVerdict::refuse) {
          refusing_detectors_ |= static_cast<ValueBytes>(1u << static_cast<unsigned>(d));
          break;
        }
      }
    }
  }

  bool raw_summed_ = false;
  bool decoded_summed_ = false;
  bool file_path_summed_ = false;
  SubjectBytes raw_bytes_;
  SubjectBytes decoded_bytes_;
};

}  // namespace bastivo
