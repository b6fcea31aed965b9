/*
 * Turns a sync round's new tickets into the few desktop notices to show now. `paced` chooses
 * between keeping and releasing, `hold` rewrites the held list to match, and `plan` words the
 * outcome as single notices or one digest. What carries over between rounds lives in the caller's
 * `Held`, which `paced` changes in place, so the same object has to come back on the next round.
 * The suggested limit and the check for user activity are separate calculations that touch no
 * shared state.
 */
#include "loops/notify.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "analyses/classify.hpp"
#include "model/model.hpp"
#include "state/ui_lang.hpp"
#include "tracker/instance.hpp"

namespace qv_tray_lib::notify {

namespace {

using qv_core::classify::ReasonKind;

// These two kinds skip the hold, and are still shown when the day's cap is used up.
bool urgent(const Newly& n) { return n.kind == ReasonKind::assigned || n.kind == ReasonKind::mentioned; }

bool has_issue(std::span<const Newly> notices, std::uint64_t id) {
  return std::ranges::any_of(notices, [id](const Newly& n) { return n.issue_id == id; });
}

Notice single(const Newly& n, bool polish) {
  return {Notice::About::ticket, n.issue_id, qv_core::model::tag_last(n.subject),
          qv_core::classify::reason_text(n.kind, n.actor, n.text, polish)};
}

Notice digest(std::span<const Newly> notices, bool polish) {
  const auto n = notices.size();
  Notice out{Notice::About::tickets, 0, {}, {}};
  out.title = polish ? fmt::format("Twój ruch: {} {}", n, lang::plural(n, "zgłoszenie", "zgłoszenia", "zgłoszeń"))
                     : fmt::format("Your move: {} tickets", n);
  std::vector<std::string> lines;
  // `first` is undefined beyond the span's size, hence the `min`.
  for (const auto& item : notices.first(std::min<std::size_t>(n, 3))) {
    lines.push_back(fmt::format("#{} {}", item.issue_id, qv_core::model::tag_last(item.subject)));
  }
  // With 5 notices, three are listed and the last line reads "and 2 more". The format is chosen at
  // run time, so it needs `fmt::runtime`.
  if (n > 3) lines.push_back(fmt::format(fmt::runtime(polish ? "i jeszcze {}" : "and {} more"), n - 3));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.body += '\n';
    out.body += lines[i];
  }
  return out;
}

}  // namespace

bool still_relevant(const Newly& notice, const store::StoreData& store) {
  if (!store.needs_you.contains(notice.issue_id)) return false;
  const auto it = store.issues.find(notice.issue_id);
  if (it == store.issues.end()) return true;
  const auto accepted = it->second.accepted_journal_id;
  // 0 means nothing was noted yet. Noted up to journal 40 with 42 the newest, the notice still
  // matters; noted up to 42, it does not.
  return accepted == 0 || accepted < qv_core::model::max_journal(it->second.issue);
}

std::vector<Notice> plan(std::span<const Newly> notices, bool late, bool polish) {
  std::vector<Notice> out;
  if (notices.empty()) return out;
  // Two notices give two popups in a timely round but one digest in a late one. A lone notice is
  // not made into a digest even when late.
  if (notices.size() == 1 || (notices.size() <= 3 && !late)) {
    for (const auto& n : notices) out.push_back(single(n, polish));
    return out;
  }
  out.push_back(digest(notices, polish));
  return out;
}

std::vector<Notice> hold(std::vector<Newly>& list, std::span<const Newly> round, Mode mode, bool late, bool polish,
                         const store::StoreData& store) {
  if (mode == Mode::keep) {
    std::vector<Newly> show;
    for (const auto& n : round) {
      if (urgent(n)) {
        show.push_back(n);
        continue;
      }
      // Erasing before appending leaves at most one held entry for the ticket, placed by its
      // latest news.
      std::erase_if(list, [&](const Newly& h) { return h.issue_id == n.issue_id; });
      list.push_back(n);
    }
    // Runs after the loop, so it also removes an entry that this same round added before the
    // ticket's urgent notice came up.
    std::erase_if(list, [&](const Newly& h) { return has_issue(show, h.issue_id); });
    return plan(show, late, polish);
  }
  std::vector<Newly> taken;
  // The list is emptied first and nothing is put back: a held notice that fails the test below is
  // gone for good.
  taken.swap(list);
  std::vector<Newly> combined;
  for (auto& h : taken) {
    if (still_relevant(h, store) && !has_issue(round, h.issue_id)) combined.push_back(std::move(h));
  }
  // Must be read before the round's notices are appended. One held and one new notice then count
  // as late and become a digest, not two popups.
  const bool kept_any = !combined.empty();
  combined.insert(combined.end(), round.begin(), round.end());
  return plan(combined, late || kept_any, polish);
}

std::vector<Notice> paced(app::Held& held, std::span<const Newly> round, const PaceInputs& in, bool late, bool polish,
                          const store::StoreData& store) {
  // Being away blocks a release even when the hold time is over; the notices then wait for a later
  // round.
  const bool release = !in.away && (in.acted || (held.since && in.now - *held.since >= k_hold_for));
  // A count stored for another day reads as 0, so the cap starts afresh with the local date and
  // needs no reset at midnight.
  const std::uint32_t today_count = held.day && *held.day == in.today ? held.count : 0;
  std::vector<Notice> out;
  if (release) {
    if (today_count >= in.cap) {
      // over the cap: what was held is dropped, only urgent notices are told
      held.list.clear();
      std::vector<Newly> urgent_only;
      std::ranges::copy_if(round, std::back_inserter(urgent_only), urgent);
      out = plan(urgent_only, late, polish);
    } else {
      // Counted before `hold` empties the list. A ticket both held and in the round counts twice,
      // which is harmless because only "more than zero" matters. A round with urgent notices alone
      // and nothing relevant held uses no cap.
      const auto relevant = std::ranges::count_if(held.list, [&](const Newly& h) { return still_relevant(h, store); });
      const auto paced_in_round = std::ranges::count_if(round, [](const Newly& n) { return !urgent(n); });
      if (relevant + paced_in_round > 0) {
        // one release uses one unit of the cap, however many notices it shows
        held.day = in.today;
        held.count = today_count + 1;
      }
      out = hold(held.list, round, Mode::release, late, polish, store);
    }
  } else {
    out = hold(held.list, round, Mode::keep, late, polish, store);
  }
  if (held.list.empty()) {
    held.since.reset();
  } else if (!held.since) {
    // Set only when unset, so later arrivals do not prolong the wait of the oldest.
    held.since = in.now;
  }
  return out;
}

qv_core::json::Value Limit::to_json() const {
  qv_core::json::Value v = qv_core::json::Value::object();
  v["perDay"] = per_day;
  v["ignored"] = ignored;
  v["total"] = total;
  v["days"] = days;
  return v;
}

// Going through `sys_days` makes the subtraction cross month ends: 10 March gives 24 February in a
// common year.
Date limit_start(Date today) { return Date{date::sys_days(today) - date::days(14)}; }

std::optional<Limit> limit(std::span<const qv_core::signals::Rate> notice_rates) {
  const auto it = std::ranges::find(notice_rates, std::string_view("yourMove"), &qv_core::signals::Rate::kind);
  if (it == notice_rates.end() || it->total <= 3) return std::nullopt;
  // The added 1 and 2 keep small samples from looking extreme. 1 accepted of 10 gives 2/12, about
  // 0.17, so a limit is suggested with 9 ignored; 2 of 10 gives exactly 0.25 and none.
  const double rate = (static_cast<double>(it->accepted) + 1.0) / (static_cast<double>(it->total) + 2.0);
  if (rate >= 0.25) return std::nullopt;
  // below 0.25, accepted is well under total
  return Limit{2, it->total - it->accepted, it->total, 14};
}

bool acted_since(std::span<const qv_core::habits::Entry> entries, std::optional<Nanos> since) {
  using qv_core::habits::HabitKind;
  if (!since) return false;
  return std::ranges::any_of(entries, [&](const qv_core::habits::Entry& e) {
    const bool counts = e.kind == HabitKind::skipped || e.kind == HabitKind::picked || e.kind == HabitKind::acted;
    return counts && e.at.instant >= *since;
  });
}

Notice key_rejected(bool polish) {
  const std::string_view server = qv_core::instance::current() ? "Redmine" : "Velmo";
  return {Notice::About::api_key, 0, "Brimwick Tray",
          polish ? fmt::format("{} odrzuca Twój klucz API. Otwórz Brimwick Tray i wklej nowy.", server)
                 : fmt::format("Your {} API key was rejected. Open Brimwick Tray to enter a new one.", server)};
}

void show_all(desktop::Notifier& notifier, std::span<const Notice> notices) {
  for (const auto& n : notices) notifier.show_notice(n.title, n.body);
}

}  // namespace qv_tray_lib::notify
