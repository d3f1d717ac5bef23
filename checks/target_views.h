// What the file type and keyword checks read of a request's target.
#pragma once

#include "base/span.h"
#include "checks/decoded_target.h"
#include "checks/served_path.h"
#include "rules/pattern_needs.h"

namespace bastivo {

// The subjects of the pattern checks for one request: the raw target, its
// decoded view and the file path (checks/decoded_target.h), each with the
// summary of its bytes, made the first time a rule asks for it and then
// shared by every rule of both checks. A target in absolute form is read as
// the origin-form target it stands for, so that rules anchored at the
// path's start see the path there.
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
  bool raw_summed_ = false;
  bool decoded_summed_ = false;
  bool file_path_summed_ = false;
  SubjectBytes raw_bytes_;
  SubjectBytes decoded_bytes_;
};

}  // namespace bastivo
