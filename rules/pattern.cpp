#include "rules/pattern.h"

namespace bastivo {

namespace {

// The library's own JIT stack is 32 KiB on the machine stack, which a
// repeated group runs out of after a few thousand iterations; a request head
// may carry a 16 KiB target. Each thread that matches gets one match context
// with a JIT stack that starts small and may grow to 1 MiB, made on its first
// match and kept until the thread ends, so matching itself never allocates.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

class MatchContext {
 public:
  MatchContext() {
    context_ = pcre2_match_context_create(nullptr);
    stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    // Without either the library's defaults still match, only with the
    // smaller stack.
    if (context_ != nullptr && stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, stack_);
  }
  ~MatchContext() {
    pcre2_match_context_free(context_);
    pcre2_jit_stack_free(stack_);
  }
  MatchContext(const MatchContext&) = delete;
  MatchContext& operator=(const MatchContext&) = delete;

  pcre2_match_context* get() const { return context_; }

 private:
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* stack_ = nullptr;
};

pcre2_match_context* thread_match_context() {
  thread_local MatchContext context;
  return context.get();
}

}  // namespace

bool pattern_compile(const char* source, PatternCode& code, MatchData& extra, std::string* error_text) {
  // The old code stays until the new one exists, so that the new code never
  // takes the old one's address: whatever was noted about the old code (an
  // entry's needs) can then never be taken for the new one's.
  if (source == nullptr) {
    code.reset();
    extra.reset();
    return false;
  }
  int error = 0;
  PCRE2_SIZE offset = 0;
  PatternCode compiled(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, 0, &error,
                                     &offset, nullptr));
  if (!compiled) {
    code.reset();
    extra.reset();
    if (error_text != nullptr) {
      PCRE2_UCHAR message[256];
      if (pcre2_get_error_message(error, message, sizeof message) < 0) message[0] = 0;
      *error_text = reinterpret_cast<const char*>(message);
      *error_text += " at offset " + std::to_string(offset);
    }
    return false;
  }
  // A failed JIT step (no JIT on this platform, or a pattern it cannot
  // handle) leaves the code to the interpreter; pcre2_match picks the right
  // one by itself.
  (void)pcre2_jit_compile(compiled.get(), PCRE2_JIT_COMPLETE);
  MatchData data(pcre2_match_data_create(1, nullptr));
  if (!data) {
    code.reset();
    extra.reset();
    return false;
  }
  code = std::move(compiled);
  extra = std::move(data);
  return true;
}

int pattern_run(const pcre2_code* code, pcre2_match_data* extra, const char* subject, std::size_t length) {
  // An absent span has no pointer; the library refuses a null subject even
  // for length 0, so an empty one stands in for it.
  if (subject == nullptr) {
    if (length != 0) return PCRE2_ERROR_NULL;
    subject = "";
  }
  // The JIT entry point straight away: pcre2_match would only check its
  // arguments (sound here) and call it. Code without JIT code is refused
  // with PCRE2_ERROR_JIT_BADOPTION and goes to the interpreter.
  pcre2_match_context* context = thread_match_context();
  const int rc = pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(subject), length, 0, 0, extra, context);
  if (rc != PCRE2_ERROR_JIT_BADOPTION) return rc;
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), length, 0, 0, extra, context);
}

}  // namespace bastivo
