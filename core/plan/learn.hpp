// The plan learner: a small logistic model over sparse ticket features, with
// a fixed term for the ticket's place in the rules order, trained once a day
// on the user's own picks, skips, openings and work. It orders the plan's
// suggestions once it has seen enough, is compared against the rules order on
// every other day, and now and then explores one ticket beyond the cut.
//
// Its state is one shared-file record, "plan_learn.<app>" (this application's
// key is "tray"); unknown keys are dropped, and a file that does not read is
// set aside and the learner starts afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/shared.hpp"
#include "model/lookups.hpp"
#include "model/model.hpp"
#include "plan/briefing.hpp"
#include "plan/briefing_rules.hpp"
#include "reminders/habits.hpp"

namespace qv_core::learn {

namespace fs = std::filesystem;
using briefing::Fill;
using briefing::FillContext;
using dates::Date;
using dates::Nanos;
using Id = std::uint64_t;

// Feature key -> value, in key order.
using Features = std::map<std::string, double>;
// Ticket -> day -> hours logged on it.
using Hours = std::map<Id, std::map<Date, double>>;
// Feature key -> precision (1 where absent).
using Precision = std::map<std::string, double>;

// "cold" (too few labels: rules order), "model", "rules".
enum class Mode { cold, model, rules };
std::string_view mode_name(Mode mode);

// Labelled examples needed before the model orders the plan.
inline constexpr std::size_t k_needed = 20;

struct Outcome {
  bool acted = false;
  double weight = 1;
  bool operator==(const Outcome&) const = default;
};

// One candidate ticket on one day; at most one per ticket and day.
struct Example {
  Date on{};
  Id issue_id = 0;
  Features x{};
  bool unshown = false;
  std::optional<std::uint64_t> row{};   // position in that day's plan, when shown
  std::optional<std::uint64_t> rank{};  // position in that day's rules order
  std::optional<Outcome> outcome{};

  static std::expected<Example, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const Example&) const = default;
};

// What was served on one day.
struct Day {
  Date on{};
  Mode mode = Mode::cold;
  std::vector<Id> order{};  // the suggestions as served; empty: the rules order
  std::vector<Id> model{};  // credited to the model on a comparison day
  std::vector<Id> rules{};  // credited to the rules order on a comparison day
  std::optional<Id> explored{};
  bool checked = false;  // a comparison day

  static std::expected<Day, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const Day&) const = default;
};

// The team-draft interleaving of two orders.
struct Interleaved {
  std::vector<Id> order;
  std::vector<Id> model;
  std::vector<Id> rules;
  bool operator==(const Interleaved&) const = default;
};

// (ticket, score), highest first.
using Scored = std::vector<std::pair<Id, double>>;

// The learner file's whole record. A new store: version 1, nothing learned.
struct Store {
  std::uint32_t version = 1;
  double bias = 0;
  std::map<std::string, double> weights{};
  std::vector<Example> examples{};
  std::vector<Day> days{};
  std::map<std::string, std::string> names{};  // "project:4" -> "Desk", ...

  static std::expected<Store, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const Store&) const = default;

  // Records `issue` as a candidate of `day`: a new example, or an unshown one
  // of the same day turned shown at `row`. Also notes the display names of
  // its project, tracker and status.
  void observe(Date day, const model::Issue& issue, const Features& features, const model::Lookups& lookups,
               std::size_t rank, bool shown, std::size_t row);
  // Examples that carry an outcome.
  std::size_t labelled() const;
  // The readable reason a feature key stands for, when its name is known.
  std::optional<Fill> named(std::string_view key) const;

  // Once a day: labels the examples of earlier days, prunes old examples,
  // days and names, and retrains.
  void start(const std::vector<habits::Entry>& entries, const Hours& hours, Date today);
  // Rebuilds bias and weights from the labelled examples. A step that would
  // make the bias or a weight non-finite is skipped, so the file never holds
  // a value that would not read back. `passes` is 20 but for tests.
  void train(Date today, int passes = 20);
  double logit(const Features& features, std::size_t rank) const;
  Precision precision(Date today) const;
  // (optimistic score, width)
  std::pair<double, double> bound(const Features& features, std::size_t rank, const Precision& precision) const;

  Mode mode(const std::vector<habits::Entry>& entries, const Hours& hours, Date today) const;
  Scored scored(const std::vector<briefing::Entry>& ranked, const std::map<Id, Features>& features) const;
  std::optional<Id> explore(const Scored& scored, const std::vector<briefing::Entry>& ranked,
                            const std::map<Id, Features>& features, std::size_t cut, Date today) const;
  std::optional<Fill> reason(const model::Issue& ticket, const Features& features, const FillContext& context,
                             Nanos now) const;
  // Today's ordering, made at the first fill of a date with a free slot:
  // runs `start`, decides the mode, and appends and returns the day record.
  Day day(const std::vector<briefing::Entry>& ranked, const std::map<Id, Features>& features,
          const FillContext& context, std::size_t free, Date today);
};

// The features of `issue` on the local date of `now`.
Features features(const model::Issue& issue, const FillContext& context, Nanos now);
// The label of ticket `id` on `day`, from the habits log and the hours.
std::optional<Outcome> outcome(const std::vector<habits::Entry>& entries, const Hours& hours, Id id, Date day);
// Whether the user did anything recorded on `day`.
bool active(const std::vector<habits::Entry>& entries, const Hours& hours, Date day);

Interleaved interleave(const std::vector<Id>& model, const std::vector<Id>& rules, std::uint32_t seed);

// The count of days with 0001-01-01 as day 1.
std::int64_t day_number(Date day);

// The look-up tables' name of the ticket's status, else the ticket's own.
std::string status_name(const model::Issue& ticket, const model::Lookups& lookups);

// Tops `plan` up to `limit` entries besides the picked ones with suggestions
// of the rules order, reordered by the learner in its mode, and records
// today's candidates in `learner`.
void fill(briefing::Plan& plan, const FillContext& context, Nanos now, std::size_t limit, Store& learner);

// ---- Summary ---------------------------------------------------------------------

struct Hits {
  std::uint64_t hit = 0;
  std::uint64_t shown = 0;
  bool operator==(const Hits&) const = default;
};

struct Summary {
  std::uint64_t observations = 0;
  std::uint64_t needed = k_needed;
  Mode mode = Mode::cold;
  std::vector<Fill> top{};
  std::optional<Hits> hits{};

  // {"observations", "needed", "mode", "top", "hits" (null or {"hit", "shown"})}
  json::Value to_json() const;
  bool operator==(const Summary&) const = default;
};

// What was learned, as of `now`; works on a copy and changes nothing.
Summary summary(const Store& learner, const std::vector<habits::Entry>& entries, Nanos now);

// ---- The file ----------------------------------------------------------------------

// The handle on one application's learner file in the shared data directory.
class Memory {
 public:
  Memory(fs::path dir, std::string app) : m_dir(std::move(dir)), m_app(std::move(app)) {}

  // "plan_learn.<app>"
  std::string file() const;
  // The stored learner; a fresh one when the file is missing or does not read.
  Store load() const;
  // Removes this application's file; a missing file is no failure.
  std::optional<shared::IoError> reset() const;
  // Removes the companion's file ("team"), then, when that worked, "tray".
  std::optional<shared::IoError> forget_all() const;
  // Runs `fill` with limit 5 under the file's lock and saves the learner when
  // it changed. When the file cannot be locked or read, the plan is filled
  // from a fresh learner that is not saved; the failure is returned.
  std::optional<shared::IoError> update(briefing::Plan& plan, const FillContext& context, Nanos now) const;

 private:
  fs::path m_dir;
  std::string m_app;
};

}  // namespace qv_core::learn
