// Desktop notices for tickets that newly need the user, paced: assigned and
// mentioned tickets are told at once; the other kinds are held and released
// together when the user acts or comes back, or once the oldest has waited
// 1,800 seconds, at most a capped number of releases per local day. Several
// notices shown together become one digest. Everything here is pure; showing
// goes through the desktop's `Notifier`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyses/signals.hpp"
#include "base/dates.hpp"
#include "base/json.hpp"
#include "reminders/habits.hpp"
#include "shell/desktop.hpp"
#include "state/held.hpp"
#include "state/poll.hpp"
#include "state/store.hpp"

namespace qv_tray_lib::notify {

using qv_core::dates::Date;
using qv_core::dates::Nanos;
using poll::Newly;

// Held notices are released at the latest this long after the first was held.
inline constexpr std::chrono::seconds k_hold_for{1800};
// Releases per local day without a suggested limit.
inline constexpr std::uint32_t k_default_cap = 6;

// One desktop notification. Showing uses only `title` and `body`.
struct Notice {
  enum class About { ticket, tickets, api_key };
  About about = About::ticket;
  std::uint64_t issue_id = 0;  // About::ticket only
  std::string title;
  std::string body;

  bool operator==(const Notice&) const = default;
};

// What a pacing step is given besides the notices.
struct PaceInputs {
  std::uint32_t cap = k_default_cap;  // releases allowed today
  Nanos now;
  Date today;         // the local date of `now`
  bool away = false;  // any presence flag set
  bool acted = false;  // the user acted since the first held notice, or came back
};

// One pacing step over this round's notices: decides whether to release or
// keep, counts a release against today's cap, and updates `held` (its list,
// day, count and since; `since` is set afterwards exactly when the list is not
// empty). `late`: the round follows failed rounds or a long gap. `store` is
// the locked store after the round. Returns the notices to show now, in order.
std::vector<Notice> paced(app::Held& held, std::span<const Newly> round, const PaceInputs& in, bool late, bool polish,
                          const store::StoreData& store);

enum class Mode { keep, release };

// The keep or release step `paced` ends with. Keep: urgent notices of the
// round are shown, the others replace any held notice of their ticket at the
// end of `list`, and held notices of a ticket shown now are dropped. Release:
// the held notices that still matter and have no newer notice in the round,
// then every notice of the round, all shown (as late when any held one was
// kept); `list` becomes empty.
std::vector<Notice> hold(std::vector<Newly>& list, std::span<const Newly> round, Mode mode, bool late, bool polish,
                         const store::StoreData& store);

// Groups the notices to show now: one notice per ticket for one, or for two
// or three when not late; otherwise one digest naming the first three.
std::vector<Notice> plan(std::span<const Newly> notices, bool late, bool polish);

// Whether a held notice still matters: its ticket needs the user and is not
// noted up to its newest journal (a ticket no longer stored counts as not noted).
bool still_relevant(const Newly& notice, const store::StoreData& store);

// A suggested notification limit, for the window.
struct Limit {
  std::uint32_t per_day = 2;  // "perDay"
  std::uint64_t ignored = 0;  // shown and not acted on
  std::uint64_t total = 0;    // shown in the period
  std::uint32_t days = 14;    // the period's length

  // {"perDay", "ignored", "total", "days"}
  qv_core::json::Value to_json() const;
  bool operator==(const Limit&) const = default;
};

// The first day of the period the limit looks at: 14 days before `today`.
Date limit_start(Date today);

// The limit suggested by the notice signals' rates per kind (the rates of the
// feature "notice" since `limit_start`): when "yourMove" was shown more than
// 3 times and (accepted + 1) / (total + 2) is below 0.25; none otherwise.
// The sync round and `notice_limit` count them from the signals log.
std::optional<Limit> limit(std::span<const qv_core::signals::Rate> notice_rates);

// Whether the user acted (skipped, picked or acted) at or after `since`;
// false without `since`.
bool acted_since(std::span<const qv_core::habits::Entry> entries, std::optional<Nanos> since);

// The notice that the server rejected the API key, naming the server's
// flavour (plain Redmine or Velmo, from the current server).
Notice key_rejected(bool polish);

// Shows the notices in order.
void show_all(desktop::Notifier& notifier, std::span<const Notice> notices);

}  // namespace qv_tray_lib::notify
