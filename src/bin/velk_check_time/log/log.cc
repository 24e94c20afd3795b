// SPDX-License-Identifier: Apache-2.0
#include "log/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "log/facility.h"
#include "log/format.h"
#include "output/output.h"

namespace velk::log {
namespace {

struct Facility {
  std::vector<Layer> layers;
  std::mutex file_mutex;  // keeps records in the file in the order written
  Facility* replaced;     // kept: another thread may still be using it
};

// Installed once and never freed: other threads may log until the very end.
std::atomic<Facility*> g_facility{nullptr};

/// A span on this thread's stack, with what each layer made of it.
struct ActiveSpan {
  const SpanGuard* owner;
  std::string name;
  Level level;
  std::string target;
  std::vector<SpanField> fields;
  const Facility* facility;  // the one `matches` and `shown` were taken for
  std::vector<int> matches;  // per layer: the span directive it matched
  std::vector<bool> shown;   // per layer: shown as context
};

thread_local std::vector<ActiveSpan> t_spans;

// The most specific span directive that the enclosing spans matched.
int enclosing_match(const Facility& facility, size_t layer) {
  int best = kNoMatch;
  for (const ActiveSpan& span : t_spans) {
    if (span.facility != &facility) continue;
    int m = span.matches[layer];
    if (m != kNoMatch && (best == kNoMatch || m < best)) best = m;
  }
  return best;
}

bool layer_enabled(const Facility& facility, size_t layer, Level level,
                   std::string_view target) {
  const Filter& filter = facility.layers[layer].filter;
  if (static_cast<int>(level) > static_cast<int>(filter.max_level)) {
    return false;
  }
  return event_passes(filter, level, target, enclosing_match(facility, layer));
}

void enter(const SpanGuard* owner, std::string_view name, Level level,
           std::string_view target, std::initializer_list<Field> fields) {
  ActiveSpan span{owner, std::string(name), level, std::string(target),
                  {},    nullptr,           {},    {}};
  for (const Field& f : fields) {
    span.fields.push_back({std::string(f.name), std::string(f.value)});
  }
  if (Facility* facility = g_facility.load(std::memory_order_acquire)) {
    span.facility = facility;
    for (size_t i = 0; i < facility->layers.size(); ++i) {
      const Filter& filter = facility->layers[i].filter;
      int own = match_span(filter, span.name, span.target, span.fields);
      span.matches.push_back(own);
      span.shown.push_back(span_passes(filter, level, target, own,
                                       enclosing_match(*facility, i)));
    }
  }
  t_spans.push_back(std::move(span));
}

void write_record(Facility& facility, Layer& layer, const std::string& record) {
  if (std::holds_alternative<StdoutWriter>(layer.writer)) {
    write_stdout(record);
  } else {
    std::lock_guard lock(facility.file_mutex);
    // A failed write to the log file never changes the outcome of a run.
    write_all(std::get<FileWriter>(layer.writer).fd.get(), record);
  }
}

}  // namespace

void install(std::vector<Layer> layers) {
  auto* facility = new Facility{std::move(layers), {}, g_facility.load()};
  g_facility.store(facility, std::memory_order_release);
}

bool enabled(Level level, std::string_view target) {
  const Facility* facility = g_facility.load(std::memory_order_acquire);
  if (facility == nullptr) return false;
  for (size_t i = 0; i < facility->layers.size(); ++i) {
    if (layer_enabled(*facility, i, level, target)) return true;
  }
  return false;
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  Facility* facility = g_facility.load(std::memory_order_acquire);
  if (facility == nullptr) return;
  std::optional<std::chrono::system_clock::time_point> now;
  for (size_t i = 0; i < facility->layers.size(); ++i) {
    if (!layer_enabled(*facility, i, level, target)) continue;
    if (!now) now = std::chrono::system_clock::now();
    RecordParts parts{
        *now,   level,   {},
        target, message, std::span<const Field>(fields.begin(), fields.size())};
    for (const ActiveSpan& span : t_spans) {
      if (span.facility == facility && span.shown[i]) {
        parts.spans.push_back({span.name, &span.fields});
      }
    }
    Layer& layer = facility->layers[i];
    write_record(*facility, layer, format_record(parts, layer.ansi));
  }
}

SpanGuard::SpanGuard(std::string_view name, Level level,
                     std::string_view target) {
  enter(this, name, level, target, {});
}

SpanGuard::SpanGuard(std::string_view name, Level level,
                     std::string_view target,
                     std::initializer_list<Field> fields) {
  enter(this, name, level, target, fields);
}

SpanGuard::~SpanGuard() {
  // Guards normally end in reverse order; search anyway so that an
  // out-of-order end removes the right span.
  auto it =
      std::find_if(t_spans.rbegin(), t_spans.rend(),
                   [this](const ActiveSpan& s) { return s.owner == this; });
  if (it != t_spans.rend()) t_spans.erase(std::next(it).base());
}

}  // namespace velk::log
