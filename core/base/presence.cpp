/*
 * Folds presence signals into a set of away flags and measures how long an absence lasted.
 * Presence::apply keeps the flags, while Absence::on keeps the start time and relies on its caller
 * to say whether the user is present.
 */
#include "base/presence.hpp"

namespace qv_core::presence {

bool Signal::is_end() const {
  return kind == Kind::end1 || kind == Kind::end2 || kind == Kind::end3 || kind == Kind::end4;
}

void Presence::apply(const Signal& signal) {
  switch (signal.kind) {
    case Signal::Kind::begin1: cond1 = true; break;
    case Signal::Kind::end1: cond1 = false; break;
    case Signal::Kind::begin2: cond2 = true; break;
    case Signal::Kind::end2: cond2 = false; break;
    case Signal::Kind::begin3: cond3 = true; break;
    case Signal::Kind::end3: cond3 = false; break;
    case Signal::Kind::begin4: cond4 = true; break;
    case Signal::Kind::end4: cond4 = false; break;
    // An idle sample can set the flag or clear it: 600 seconds sets it, 599 clears it.
    case Signal::Kind::idle: idle = signal.idle_secs >= k_idle_away_secs; break;
    // Only the idle flag is cleared; the four conditions stay set until their own end signals.
    case Signal::Kind::shown: idle = false; break;
  }
}

std::string_view change_name(Change change) {
  switch (change) {
    case Change::away: return "Away";
    case Change::back: return "Back";
  }
  return "";
}

namespace {

// now - secs, held at Nanos::min() rather than wrapping for huge idle times.
Nanos back_by(Nanos now, std::uint64_t secs) {
  constexpr std::uint64_t k_ns_per_s = 1'000'000'000;
  const auto room = static_cast<std::uint64_t>(now.time_since_epoch().count()) -
                    static_cast<std::uint64_t>(Nanos::min().time_since_epoch().count());  // exact: now >= min
  // The division rounds down, so any `secs` that passes can be subtracted without going below the
  // minimum, and it fits the signed cast.
  if (secs > room / k_ns_per_s) return Nanos::min();
  return now - std::chrono::seconds(static_cast<std::int64_t>(secs));
}

}  // namespace

std::optional<Nanos> Absence::on(const Signal& signal, bool present, Nanos now) {
  if (!present) {
    since = signal.kind == Signal::Kind::idle ? back_by(now, signal.idle_secs) : now;
    return std::nullopt;
  }
  const auto start = since;
  // The start is taken before the length is judged, so a short absence is used up too and a second
  // return answers none. An absence of exactly 2700 seconds is answered, one of 2699 is not.
  since.reset();
  if (!start || *start > now) return std::nullopt;
  // compared without forming now - start, which can overflow for a held start
  if (*start <= now - std::chrono::seconds(k_long_absence_secs)) return start;
  return std::nullopt;
}

namespace other {

std::uint64_t idle_secs() { return 0; }

}  // namespace other

}  // namespace qv_core::presence
