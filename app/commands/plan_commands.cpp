/*
 * Builds the day plan from the locked store plus the reminders, briefing and habits files, and
 * wraps it for the window. A changing command first writes the briefing file, then the habits log,
 * and last calls `replan`, which reads the files again and so sees the change. A failed briefing
 * write stops the command before the log is touched, whereas failures of the log itself are
 * ignored. `pick_plan` leaves its undo data in the one-place `unpick` slot, where `unpick_plan`
 * collects it.
 */
#include "commands/plan_commands.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "plan/briefing_rules.hpp"
#include "plan/learn.hpp"
#include "state/server_commands.hpp"
#include "state/snapshot.hpp"
#include "state/ui_lang.hpp"

namespace qv_tray_lib::commands {

namespace briefing = qv_core::briefing;
namespace dates = qv_core::dates;
namespace habits = qv_core::habits;
using dates::Nanos;

namespace {

auto logger() { return qv_core::log::get("qv_tray_lib::commands"); }

dates::OffsetTime with_offset(Nanos now) { return {now, dates::local_offset(now)}; }

qv_core::json::Value plan_json(const std::optional<briefing::Plan>& plan) {
  return plan ? plan->to_json() : qv_core::json::Value(nullptr);
}

// Keeps two kinds of "no plan" apart: a file failure stays an error, while an empty optional
// becomes JSON null.
PlanAnswer answer(const PlanResult& plan) {
  if (!plan) return std::unexpected(plan.error());
  return plan_json(*plan);
}

// A pick of a ticket that is finished for the user does not show.
bool done_for_me(const store::StoreData& store, std::uint64_t id) {
  // A pick whose ticket is no longer stored counts as done. A stored one is done only if it is
  // assigned to the user and its status is finished for the assignee, so a colleague's ticket
  // stays, and so does every stored pick while the user is unknown.
  const auto rec = store.issues.find(id);
  if (rec == store.issues.end()) return true;
  const qv_core::model::Issue& t = rec->second.issue;
  return store.me && t.assigned_to && t.assigned_to->id == store.me->id &&
         store.lookups.done_for_assignee(t.status.id);
}

}  // namespace

PlanResult plan_now(app::AppState& state, const store::StoreData& store, Nanos now) {
  // Returns before any file is read, so the learner is not updated either while the setting is
  // off.
  if (!store.settings.plan) return std::optional<briefing::Plan>{};
  const dates::Date today = dates::local_date(now);

  auto reminders = state.reminder_store.load();
  if (!reminders) return std::unexpected(reminders.error().text());
  auto skips = state.skips.active_skips(today);
  if (!skips) return std::unexpected(skips.error().text());
  auto picked = state.skips.picked(today);
  if (!picked) return std::unexpected(picked.error().text());
  // Drops the pick from this call's list only. The saved pick remains, so the ticket counts again
  // today if its status changes back.
  std::erase_if(*picked, [&](std::uint64_t id) { return done_for_me(store, id); });
  auto log = state.habits.load();
  std::vector<habits::Entry> entries = log ? std::move(*log) : std::vector<habits::Entry>{};

  const auto candidates = snapshot::candidates(store, reminders->reminders, entries, lang::polish(), now);
  briefing::Plan plan = briefing::plan(candidates, *skips, *picked, now, 5, 2);

  briefing::FillContext context;
  // The context gets pointers into the store, which is why the caller's lock must cover the whole
  // call. Without a known user it has no tickets.
  if (store.me)
    for (const store::IssueRecord* rec : snapshot::assigned_open(store, *store.me)) context.tickets.push_back(&rec->issue);
  context.lookups = &store.lookups;
  // Moved only now, because `candidates` above still had to read the entries.
  context.habits = std::move(entries);
  context.standing = briefing::standing_ids(state.shared_dir);
  if (auto failed = state.memory.update(plan, context, now))
    logger()->warn("saving what the plan learned failed: {}", failed->text());
  return plan;
}

// Takes the store's lock itself and keeps it through the tray refresh and the plan, so callers
// must not hold it.
PlanResult replan(const app::Handle& app, Nanos now) {
  auto store = app.state.store.lock();
  app.state.your_move_dot = app.state.your_move(*store);
  app::refresh_tray(app);
  return plan_now(app.state, *store, now);
}

PlanAnswer get_plan(const app::Handle& app, Nanos now) {
  if (auto bound = base(app); !bound) return std::unexpected(bound.error());
  auto store = app.state.store.lock();
  return answer(plan_now(app.state, *store, now));
}

PlanAnswer pick_plan(const app::Handle& app, std::uint64_t id, Nanos now) {
  if (auto bound = base(app); !bound) return std::unexpected(bound.error());
  auto undo = app.state.skips.pick(id, dates::local_date(now));
  if (!undo) return std::unexpected(undo.error().text());
  (void)app.state.habits.note(habits::HabitKind::picked, id, std::nullopt, with_offset(now));
  // Reached only once the pick is saved. It overwrites the undo data of an earlier pick, so only
  // the latest one can be restored in full.
  app.state.unpick.set(std::pair{id, std::move(*undo)});
  return answer(replan(app, now));
}

PlanAnswer skip_plan(const app::Handle& app, std::uint64_t id, Nanos now) {
  if (auto bound = base(app); !bound) return std::unexpected(bound.error());
  auto until = app.state.skips.skip(id, now);
  if (!until) return std::unexpected(until.error().text());
  (void)app.state.habits.note(habits::HabitKind::skipped, id, std::nullopt, with_offset(now));
  // The skip is already saved here, so an error from this step does not mean that the ticket was
  // not skipped.
  const PlanResult plan = replan(app, now);
  if (!plan) return std::unexpected(plan.error());
  qv_core::json::Value out = qv_core::json::Value::object();
  out["until"] = dates::format_date(*until);
  out["plan"] = plan_json(*plan);
  return out;
}

PlanAnswer unpick_plan(const app::Handle& app, std::uint64_t id, Nanos now) {
  if (auto bound = base(app); !bound) return std::unexpected(bound.error());
  std::optional<std::pair<std::uint64_t, briefing::Unpick>> taken;
  {
    auto slot = app.state.unpick.lock();
    // Takes the pair out and empties the slot in one step under its lock, so two calls cannot use
    // the same undo data. The lock is gone before the file work starts.
    taken = std::exchange(*slot, std::nullopt);
  }
  // After picking 7 and then 9, the slot holds 9: taking back 9 restores what it replaced, taking
  // back 7 passes an empty Unpick. The data is copied, not moved, so that `taken` is still whole
  // if it has to be put back below.
  const briefing::Unpick undo = taken && taken->first == id ? taken->second : briefing::Unpick{};
  if (auto done = app.state.skips.unpick(id, dates::local_date(now), undo); !done) {
    // nothing changed: keep the pair for a later try, unless a newer pick took the slot meanwhile
    auto slot = app.state.unpick.lock();
    if (!*slot) *slot = std::move(taken);
    return std::unexpected(done.error().text());
  }
  (void)app.state.habits.undo(habits::HabitKind::picked, id, with_offset(now));
  return answer(replan(app, now));
}

PlanAnswer unskip_plan(const app::Handle& app, std::uint64_t id, Nanos now) {
  if (auto bound = base(app); !bound) return std::unexpected(bound.error());
  // The file goes first, so a failure leaves the "skipped" note in the log together with the skip
  // it describes.
  if (auto done = app.state.skips.unskip(id, dates::local_date(now)); !done)
    return std::unexpected(done.error().text());
  (void)app.state.habits.undo(habits::HabitKind::skipped, id, with_offset(now));
  return answer(replan(app, now));
}

}  // namespace qv_tray_lib::commands
