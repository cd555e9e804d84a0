/*
 * Times one input at a time through a series of stages and appends the raw nanosecond stamps to
 * the file named by VELMORA_KEY_TRACE. input_written opens a measurement, passed stamps the
 * stages, and output_frame_written closes it and writes the line. Without a usable file the calls
 * return early.
 */
#include "velmora/core/key_trace.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace velmora::core::key_trace {
namespace {

struct Trace {
  Trace() {
    const char* path = std::getenv("VELMORA_KEY_TRACE");
    if (path != nullptr && *path != '\0') file = std::fopen(path, "a");
    on = file != nullptr;
  }
  ~Trace() {
    if (file != nullptr) std::fclose(file);
  }
  bool on = false;
  std::FILE* file = nullptr;
  std::mutex file_mutex;
  std::atomic<std::int64_t> last_frame{0};
  std::atomic<bool> key_open{false};
  std::atomic<bool> direct{false};
  // Zero means the stage has not been reached.
  std::array<std::atomic<std::int64_t>, k_stages> at{};
};

Trace& trace() {
  static Trace t;
  return t;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr unsigned index(Stage stage) { return static_cast<unsigned>(stage); }

}  // namespace

bool enabled() { return trace().on; }

void frame_read() {
  auto& t = trace();
  if (t.on) t.last_frame.store(now_ns());
}

void input_written(bool direct) {
  auto& t = trace();
  if (!t.on) return;
  // A new input discards the stamps of one still open; key_open is set last, once the start stamps
  // are in place.
  for (auto& stage : t.at) stage.store(0);
  t.at[index(Stage::frame_read)].store(t.last_frame.load());
  t.at[index(Stage::input_written)].store(now_ns());
  t.direct.store(direct);
  t.key_open.store(true);
}

void passed(Stage stage) {
  auto& t = trace();
  if (!t.on || !t.key_open.load()) return;
  std::int64_t unset = 0;
  // Only the first passage counts: the exchange fails once a stamp is set.
  t.at[index(stage)].compare_exchange_strong(unset, now_ns());
}

void output_frame_written() {
  auto& t = trace();
  if (!t.on || !t.key_open.load() || t.at[index(Stage::output_read)].load() == 0) return;
  // Of several threads arriving here, the exchange lets one write the line.
  if (!t.key_open.exchange(false)) return;
  std::int64_t unset = 0;
  t.at[index(Stage::frame_written)].compare_exchange_strong(unset, now_ns());
  std::lock_guard lock(t.file_mutex);
  std::fprintf(t.file, "%s", t.direct.load() ? "direct" : "queued");
  for (const auto& stage : t.at) std::fprintf(t.file, " %lld", static_cast<long long>(stage.load()));
  std::fputc('\n', t.file);
  std::fflush(t.file);
}

}  // namespace velmora::core::key_trace
