#include "control/replay.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "base/ascii.h"
#include "base/log_escape.h"
#include "checks/request_checks.h"
#include "checks/request_facts.h"
#include "config/config_xml.h"
#include "control/log_reader.h"
#include "engine/split_target.h"

namespace bastivo {

namespace {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// How often, in lines, a piece adds what it has read to the progress.
constexpr uint64_t kProgressEvery = 1 << 16;

void show_progress(std::FILE* out, uint64_t done, uint64_t size) {
  const int percent = size > 0 ? static_cast<int>(std::min(done, size) * 100 / size) : 100;
  std::fprintf(out, "\rreplaying: %d%% of %llu bytes", percent, static_cast<unsigned long long>(size));
  std::fflush(out);
}

// A JSON string's text as the engine's JSON lines write it: \" \\ and
// \u00XX for a byte.
void json_unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == 'u' && i + 5 < text.size() && text.substr(i + 2, 2) == "00") {
        const int high = hex_value(static_cast<unsigned char>(text[i + 4]));
        const int low = hex_value(static_cast<unsigned char>(text[i + 5]));
        if (high >= 0 && low >= 0) {
          out.push_back(static_cast<char>(high * 16 + low));
          i += 5;
          continue;
        }
      }
      out.push_back(text[++i]);
      continue;
    }
    out.push_back(text[i]);
  }
}

// One piece of the log, [begin, end) in bytes, and what its thread found.
struct Piece {
  uint64_t begin = 0;
  uint64_t end = 0;
  ReplayResult result;            // line numbers counted from the piece's first line
  std::vector<std::string> keys;  // parallel to result.refusals
  int status = 0;
};

// A refusal's identity across the pieces' configurations: its reason and
// the rule that made it (file type refusals share one reason).
std::string refusal_key(const char* reason, const RuleEntry* rule) {
  std::string key = reason;
  key.push_back('\0');
  if (rule != nullptr) key += rule->name;
  return key;
}

// The rules in force that read places the access log does not record.
void note_unrecorded_places(const SiteConfig& config, ReplayResult& result) {
  constexpr PlaceSet kRecorded = kTargetOnly | place_bit(Place::names);
  const auto note = [&](const ListLink& rules) {
    for (const RuleEntry& rule : list_entries<RuleEntry>(rules)) {
      if (rule.status != 1 || (rule.places & ~kRecorded) == 0) continue;
      if ((rule.places & kRecorded) == 0) {
        result.skipped_rules.push_back(rule.name);
      } else {
        ++result.partly_replayed;
      }
    }
  };
  if (config.file_filter_enable == 1) note(config.file_rules);
  note(config.basic_rules);
}

// Checks the lines of piece against the configuration of base_dir.
void replay_piece(const std::string& path, const std::string& base_dir, std::size_t examples, Piece& piece,
                  std::atomic<uint64_t>& done) {
  auto config = std::make_unique<SiteConfig>();
  config_init(config.get(), base_dir.c_str());
  if (config_load("config.xml", *config) != 0) {
    piece.status = -2;
    return;
  }
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "r"));
  if (!file || fseeko(file.get(), static_cast<off_t>(piece.begin), SEEK_SET) != 0) {
    piece.status = -1;
    return;
  }
  ReplayResult& result = piece.result;
  if (piece.begin == 0) note_unrecorded_places(*config, result);
  LogRecord record;
  std::string method;
  std::string target;
  char* line = nullptr;
  std::size_t capacity = 0;
  uint64_t at = piece.begin;
  uint64_t unreported = 0;
  std::lock_guard lock(config->mutex);
  ssize_t length;
  while (at < piece.end && (length = getline(&line, &capacity, file.get())) >= 0) {
    ++result.lines;
    at += static_cast<uint64_t>(length);
    unreported += static_cast<uint64_t>(length);
    if (result.lines % kProgressEvery == 0) {
      done.fetch_add(unreported, std::memory_order_relaxed);
      unreported = 0;
    }
    if (!split_log_line(LogKind::Access, std::string_view(line, static_cast<std::size_t>(length)), record)) continue;
    // Each format's own escapes undone.
    const auto unescape = record.line.starts_with('{') ? json_unescape : log_unescape;
    unescape(record.fields[3], method);
    unescape(record.fields[4], target);
    // As the request handler hands a request to the checks; a target it
    // could not split never reached them (nor the log).
    UrlParts parts;
    if (method.empty() || split_target(target, parts) <= 0) continue;
    ++result.requests;
    RequestFacts facts;
    facts.method = method;
    facts.target = target;
    const std::size_t question = parts.path.find('?');
    if (question != Span::npos) facts.query = parts.path.substr(question + 1);

    Verdict verdict;
    if (check_rules(facts, *config, verdict) == 0) continue;
    ++result.refused;
    const RuleEntry* rule = verdict.rule;
    // The reason as the attack log writes it: with the place of a name.
    std::string reason = verdict.reason;
    if (verdict.place[0] != '\0') reason.append(" ").append(verdict.place);
    const std::string key = refusal_key(reason.c_str(), rule);
    const std::size_t found =
        static_cast<std::size_t>(std::find(piece.keys.begin(), piece.keys.end(), key) - piece.keys.begin());
    if (found == piece.keys.size()) {
      piece.keys.push_back(key);
      ReplayRefusal refusal;
      refusal.reason = reason;
      if (rule != nullptr) refusal.rule = rule->name;
      result.refusals.push_back(std::move(refusal));
    }
    ReplayRefusal& refusal = result.refusals[found];
    ++refusal.count;
    if (refusal.examples.size() < examples) {
      const std::string& version = record.fields[5];
      refusal.examples.emplace_back(result.lines,
                                    record.fields[3] + " " + record.fields[4] + (version.empty() ? "" : " " + version));
    }
  }
  std::free(line);
  done.fetch_add(unreported, std::memory_order_relaxed);
  if (std::ferror(file.get())) piece.status = -1;
}

// The offset just past the first line end at or after offset (size when
// there is none).
uint64_t next_line_start(std::FILE* file, uint64_t offset, uint64_t size) {
  if (offset == 0 || offset >= size) return std::min(offset, size);
  if (fseeko(file, static_cast<off_t>(offset - 1), SEEK_SET) != 0) return size;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c == '\n') return static_cast<uint64_t>(ftello(file));
  }
  return size;
}

// Pieces smaller than this are not worth a thread.
constexpr uint64_t kPieceMinimum = 4 << 20;
constexpr unsigned kThreadMaximum = 8;

}  // namespace

int replay_access_log(const std::string& path, const std::string& base_dir, ReplayResult& result, std::size_t examples,
                      std::FILE* progress, unsigned threads) {
  result = ReplayResult{};
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "r"));
  if (!file) return -1;
  struct stat info {};
  if (fstat(fileno(file.get()), &info) != 0) return -1;
  const uint64_t size = static_cast<uint64_t>(info.st_size);

  if (threads == 0) threads = std::min(kThreadMaximum, std::max(1u, std::thread::hardware_concurrency()));
  const uint64_t count = std::max<uint64_t>(1, std::min<uint64_t>(threads, size / kPieceMinimum));
  std::vector<Piece> pieces(count);
  for (uint64_t i = 0; i < count; ++i) {
    pieces[i].begin = i == 0 ? 0 : pieces[i - 1].end;
    pieces[i].end = i + 1 == count ? size : next_line_start(file.get(), size / count * (i + 1), size);
  }
  // A file that grows while it is read (the engine still writes it) is read
  // to the end of its last line.
  pieces.back().end = UINT64_MAX;
  file.reset();

  std::atomic<uint64_t> done{0};
  std::vector<std::thread> workers;
  for (Piece& piece : pieces) {
    workers.emplace_back([&, p = &piece] { replay_piece(path, base_dir, examples, *p, done); });
  }
  std::atomic<bool> finished{false};
  std::thread reporter;
  if (progress != nullptr) {
    reporter = std::thread([&] {
      while (!finished.load()) {
        show_progress(progress, done.load(std::memory_order_relaxed), size);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  finished = true;
  if (reporter.joinable()) {
    reporter.join();
    show_progress(progress, size, size);
    std::fputc('\n', progress);
  }

  // The pieces in file order: line numbers continue from piece to piece,
  // and a refusal first met in an earlier piece comes first.
  std::vector<std::string> keys;
  for (Piece& piece : pieces) {
    if (piece.status != 0) return piece.status;
    for (std::size_t i = 0; i < piece.keys.size(); ++i) {
      ReplayRefusal& from = piece.result.refusals[i];
      std::size_t at = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), piece.keys[i]) - keys.begin());
      if (at == keys.size()) {
        keys.push_back(piece.keys[i]);
        ReplayRefusal refusal;
        refusal.reason = from.reason;
        refusal.rule = from.rule;
        result.refusals.push_back(std::move(refusal));
      }
      ReplayRefusal& into = result.refusals[at];
      into.count += from.count;
      for (auto& [line, request] : from.examples) {
        if (into.examples.size() < examples) into.examples.emplace_back(line + result.lines, std::move(request));
      }
    }
    result.lines += piece.result.lines;
    result.requests += piece.result.requests;
    result.refused += piece.result.refused;
    if (piece.begin == 0) {
      result.skipped_rules = std::move(piece.result.skipped_rules);
      result.partly_replayed = piece.result.partly_replayed;
    }
  }
  return 0;
}

void print_replay(const ReplayResult& result, std::FILE* out) {
  std::fprintf(out, "%llu lines, %llu requests: %llu would be refused, %llu would pass\n",
               static_cast<unsigned long long>(result.lines), static_cast<unsigned long long>(result.requests),
               static_cast<unsigned long long>(result.refused),
               static_cast<unsigned long long>(result.requests - result.refused));
  if (result.lines > result.requests) {
    std::fprintf(out, "%llu lines skipped: they hold no request the engine checked\n",
                 static_cast<unsigned long long>(result.lines - result.requests));
  }
  if (!result.skipped_rules.empty() || result.partly_replayed != 0) {
    // The log records the method and target of a request and nothing else.
    std::fprintf(out, "rules of bodies, cookies and headers are skipped: the access log records none of them");
    if (!result.skipped_rules.empty()) {
      std::fprintf(out, "; %zu rule%s read%s nothing else (", result.skipped_rules.size(),
                   result.skipped_rules.size() == 1 ? "" : "s", result.skipped_rules.size() == 1 ? "s" : "");
      for (std::size_t i = 0; i < result.skipped_rules.size(); ++i) {
        std::fprintf(out, "%s%s", i == 0 ? "" : ", ", result.skipped_rules[i].c_str());
      }
      std::fputc(')', out);
    }
    if (result.partly_replayed != 0) {
      const bool one = result.partly_replayed == 1;
      std::fprintf(out, "; %llu read%s the target too, and %s replayed over it",
                   static_cast<unsigned long long>(result.partly_replayed), one ? "s" : "", one ? "is" : "are");
    }
    std::fputc('\n', out);
  }
  std::vector<const ReplayRefusal*> order;
  for (const ReplayRefusal& r : result.refusals) order.push_back(&r);
  // Most frequent first; equal counts in the order they were first met.
  std::stable_sort(order.begin(), order.end(),
                   [](const ReplayRefusal* a, const ReplayRefusal* b) { return a->count > b->count; });
  for (const ReplayRefusal* r : order) {
    // The file type reason names no rule: the rule is shown beside it.
    const bool show_rule = !r->rule.empty() && r->reason.find(r->rule) == std::string::npos;
    std::fprintf(out, "%10llu  %s%s%s%s\n", static_cast<unsigned long long>(r->count), r->reason.c_str(),
                 show_rule ? " (rule " : "", show_rule ? r->rule.c_str() : "", show_rule ? ")" : "");
    for (const auto& [line, request] : r->examples) {
      std::fprintf(out, "            line %llu: %s\n", static_cast<unsigned long long>(line), request.c_str());
    }
  }
}

}  // namespace bastivo
