#include "outbox/outbox.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <map>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "outbox/outbox_views.hpp"

namespace qv_core::outbox {

namespace {

auto logger() { return log::get("qv_core::outbox"); }

constexpr std::string_view k_entry_keys[] = {"id",   "issueId",  "subject",  "change",  "text",   "hours",
                                             "activity", "seen", "queuedAt", "checked", "held", "sending",
                                             "failures", "released", "known"};
constexpr std::string_view k_stored_keys[] = {"next", "items"};

// A damaged file gets a numbered name rather than replace an older copy; past
// this many copies the edit fails and the file stays where it is.
constexpr int k_max_bad_copies = 1000;

fs::path numbered_bad(const fs::path& record, int n) {
  fs::path p = shared::bad_path(record);
  if (n > 0) p += "." + std::to_string(n);
  return p;
}

// Moves the damaged file to the first free copy name. The rename refuses to
// replace a file, so a copy made meanwhile by another process is never lost.
shared::Result<fs::path> move_aside(const fs::path& record) {
  for (int n = 0; n < k_max_bad_copies; ++n) {
    const fs::path to = numbered_bad(record, n);
    if (::renameat2(AT_FDCWD, record.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno != EEXIST) return std::unexpected(shared::os_error(errno, record));
  }
  return std::unexpected(shared::os_error(EEXIST, numbered_bad(record, k_max_bad_copies)));
}

// One locked read-edit-write: a missing file starts from the empty queue, a
// damaged one is moved aside (logged) and the edit starts from the empty
// queue; the file is written only when the edit changed it.
template <class F>
auto update(const fs::path& dir, F&& change) -> shared::Result<std::invoke_result_t<F&, Stored&>> {
  using R = std::invoke_result_t<F&, Stored&>;
  auto guard = shared::locked(dir, k_name);
  if (!guard) return std::unexpected(guard.error());
  const fs::path path = shared::record_path(dir, k_name);
  auto read = shared::detail::read_record<Stored>(path);
  if (!read) return std::unexpected(read.error());
  Stored record;
  if (*read && **read) {
    record = std::move(***read);
  } else if (*read) {
    auto moved = move_aside(path);
    if (!moved) return std::unexpected(moved.error());
    logger()->error("the outbox did not read ({}); kept as {}", (**read).error().message, moved->string());
  }
  const Stored before = record;
  auto write = [&]() -> shared::Status {
    if (record == before) return {};
    return shared::write_record(dir, k_name, record);
  };
  if constexpr (std::is_void_v<R>) {
    change(record);
    if (auto w = write(); !w) return std::unexpected(w.error());
    return {};
  } else {
    R value = change(record);
    if (auto w = write(); !w) return std::unexpected(w.error());
    return value;
  }
}

// "outbox.json.bad" or "outbox.json.bad.<digits>".
bool is_bad_copy(std::string_view name, std::string_view bad) {
  if (!name.starts_with(bad)) return false;
  name.remove_prefix(bad.size());
  if (name.empty()) return true;
  if (name.size() < 2 || name[0] != '.') return false;
  return std::ranges::all_of(name.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

// The entries a command names: by id and queued time, or by id alone.
auto named(Id id, std::optional<dates::Nanos> queued_at) {
  return [id, queued_at](const Waiting& w) { return w.id == id && (!queued_at || w.queued_at == *queued_at); };
}

auto same_entry(const EntryKey& key) {
  return [key](const Waiting& w) { return key_of(w) == key; };
}

std::optional<Held> read_held_key(json::Reader& r) {
  const json::Value* v = r.find("held");
  if (!r.ok() || !v || v->is_null()) return std::nullopt;
  auto held = held_from_json(*v);
  if (!held) {
    r.fail(held.error());
    return std::nullopt;
  }
  return *held;
}

// {"id": ...} of a time entry's ticket or user.
struct Ref {
  Id id = 0;
  static std::expected<Ref, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Ref");
    Ref out;
    out.id = r.required<Id>("id");
    return r.done(std::move(out));
  }
};

// What the hours step reads of a ticket: whether the server shows the user
// time logged on it (it leaves "spent_hours" out for a role that may not see
// time entries, and lists none to it), and who wrote its journals.
struct TicketTime {
  struct Journal {
    Id id = 0;
    Id user = 0;
    static std::expected<Journal, json::Error> from_json(const json::Value& v) {
      json::Reader r(v, "struct Journal");
      Journal out;
      out.id = r.required<Id>("id");
      out.user = r.defaulted<Ref>("user", Ref{}).id;
      return r.done(std::move(out));
    }
  };
  bool shows_time = false;
  std::vector<Journal> journals;

  static std::expected<TicketTime, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct TicketTime");
    TicketTime out;
    out.shows_time = r.has("spent_hours");
    out.journals = r.defaulted<std::vector<Journal>>("journals");
    return r.done(std::move(out));
  }
  Id last_journal() const {
    Id out = 0;
    for (const auto& j : journals) out = std::max(out, j.id);
    return out;
  }
  // Whether anyone but `me` wrote on the ticket after journal `after`.
  bool others_after(Id me, Id after) const {
    return std::ranges::any_of(journals, [&](const Journal& j) { return j.id > after && j.user != me; });
  }
};

std::expected<TicketTime, ApiError> ticket_time(QvClient& client, Id issue) {
  auto wrap = client.get<qv_client::Envelope<"issue", TicketTime>>(fmt::format("issues/{}.json?include=journals", issue));
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  return std::move(wrap->value);
}

// A time entry as the look-up needs it.
struct LoggedHours {
  Id id = 0;
  double hours = 0;
  std::optional<std::string> created_on;
  Id issue = 0;                    // 0: not given
  Id user = 0;                     // 0: not given
  std::optional<std::string> spent_on;

  static std::expected<LoggedHours, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct LoggedHours");
    LoggedHours out;
    out.id = r.defaulted<Id>("id", 0);
    out.hours = r.required<double>("hours");
    out.created_on = r.optional<std::string>("created_on");
    out.issue = r.defaulted<Ref>("issue", Ref{}).id;
    out.user = r.defaulted<Ref>("user", Ref{}).id;
    out.spent_on = r.optional<std::string>("spent_on");
    return r.done(std::move(out));
  }
};

// How far the server's clock may lag behind this one, for marks that name no id.
constexpr std::chrono::seconds k_clock_margin{600};

// The user's time entries on the ticket and day. The server's filters are not
// trusted: an entry of another ticket, day or user is left out here.
std::expected<std::vector<LoggedHours>, ApiError> logged_hours(QvClient& client, Id issue, dates::Date day, Id me) {
  const std::string date = dates::format_date(day);
  auto page = client.get<qv_client::Page<"time_entries", LoggedHours>>(
      fmt::format("time_entries.json?user_id=me&issue_id={}&from={}&to={}&limit=100", issue, date, date));
  if (!page) return std::unexpected(std::move(page.error()));
  std::erase_if(page->items, [&](const LoggedHours& e) {
    return e.issue != issue || e.user != me || e.spent_on != date;
  });
  return std::move(page->items);
}

// The highest id of the user's time entries on the ticket and day; 0 without any.
std::expected<Id, ApiError> highest_entry(QvClient& client, Id issue, dates::Date day, Id me) {
  auto entries = logged_hours(client, issue, day, me);
  if (!entries) return std::unexpected(std::move(entries.error()));
  Id out = 0;
  for (const auto& e : *entries) out = std::max(out, e.id);
  return out;
}

// Whether a time entry of these hours by the user on the ticket and day is
// the one the marked request made: newer than the mark's "after", or for a
// mark without it, created since the mark (less the margin).
std::expected<bool, ApiError> hours_landed(QvClient& client, Id issue, double hours, dates::Date day, Id me,
                                           const Sending& mark) {
  auto entries = logged_hours(client, issue, day, me);
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const auto& e : *entries) {
    // the server keeps two decimals
    if (std::abs(e.hours - hours) > 0.005) continue;
    if (mark.after) {
      if (e.id > *mark.after) return true;
      continue;
    }
    if (!e.created_on) continue;
    const auto created = dates::parse_instant(*e.created_on);
    if (created && *created >= mark.since - k_clock_margin) return true;
  }
  return false;
}

// A read the server refuses to this user, for good: a role that may log time
// but not see it.
bool refused_read(const ApiError& error) {
  return error.kind == ApiError::Kind::Forbidden || error.kind == ApiError::Kind::NotFound;
}

// A failure after which the request may still have landed: what `step` holds as unsure.
bool unclear(const ApiError& error) {
  const auto outcome = step(error);
  const auto* hold = std::get_if<Hold>(&outcome);
  return hold && std::holds_alternative<Unsure>(hold->held);
}

}  // namespace

json::Value held_to_json(const Held& held) {
  json::Value out = json::Value::object();
  if (std::holds_alternative<Changed>(held)) {
    out["kind"] = "changed";
  } else if (const auto* unsure = std::get_if<Unsure>(&held)) {
    out["kind"] = "unsure";
    if (unsure->unreadable) out["unreadable"] = true;
  } else {
    const auto& refused = std::get<Refused>(held);
    out["kind"] = "refused";
    out["message"] = refused.message;
    if (!refused.kept.empty()) out["kept"] = refused.kept;
  }
  return out;
}

std::expected<Held, json::Error> held_from_json(const json::Value& v) {
  json::Reader r(v, "internally tagged enum Held");
  const auto kind = r.required<std::string>("kind");
  if (!r.ok()) return std::unexpected(*r.error());
  if (kind == "changed") return Held{Changed{}};
  if (kind == "unsure") {
    const bool unreadable = r.defaulted<bool>("unreadable", false);
    if (!r.ok()) return std::unexpected(*r.error());
    return Held{Unsure{unreadable}};
  }
  if (kind == "refused") {
    auto message = r.required<std::string>("message");
    auto kept = r.defaulted<std::vector<std::string>>("kept");
    if (!r.ok()) return std::unexpected(*r.error());
    return Held{Refused{std::move(message), std::move(kept)}};
  }
  return std::unexpected(json::Error{"unknown variant `" + kind + "`, expected one of `changed`, `unsure`, `refused`"});
}

std::expected<Sending, json::Error> Sending::from_json(const json::Value& v) {
  json::Reader r(v, "struct Sending");
  const auto step = r.required<std::string>("step");
  const auto since = r.required<std::string>("since");
  const auto after = r.optional<Id>("after");
  const auto journal = r.optional<Id>("journal");
  const bool blind = r.defaulted<bool>("blind", false);
  const bool answered = r.defaulted<bool>("answered", false);
  if (!r.ok()) return std::unexpected(*r.error());
  Sending out;
  if (step == "change") {
    out.step = Step::change;
  } else if (step == "hours") {
    out.step = Step::hours;
  } else {
    return std::unexpected(json::Error{"unknown variant `" + step + "`, expected one of `change`, `hours`"});
  }
  const auto at = dates::parse_rfc3339(since);
  if (!at) return std::unexpected(json::Error{"invalid value: string \"" + since + "\", expected an RFC 3339 time"});
  out.since = at->instant;
  out.after = after;
  out.journal = journal;
  out.blind = blind;
  out.answered = answered;
  return out;
}

json::Value Sending::to_json() const {
  json::Value out = json::Value::object();
  out["step"] = step == Step::change ? "change" : "hours";
  out["since"] = dates::format_instant(dates::Instant(since));
  if (after) out["after"] = *after;
  if (journal) out["journal"] = *journal;
  if (blind) out["blind"] = true;
  if (answered) out["answered"] = true;
  return out;
}

std::expected<Waiting, json::Error> Waiting::from_json(const json::Value& v) {
  json::Reader r(v, "struct Waiting");
  Waiting w;
  w.id = r.required<Id>("id");
  w.issue_id = r.required<Id>("issueId");
  w.subject = r.required<std::string>("subject");
  w.change = r.optional<model::IssueChange>("change");
  w.text = r.defaulted<std::string>("text");
  w.hours = r.optional<double>("hours");
  w.activity = r.optional<Id>("activity");
  w.seen = r.optional<std::string>("seen");
  const auto queued = r.required<std::string>("queuedAt");
  w.checked = r.defaulted<bool>("checked", false);
  w.held = read_held_key(r);
  w.sending = r.optional<Sending>("sending");
  w.failures = r.defaulted<std::uint32_t>("failures", 0);
  w.released = r.defaulted<bool>("released", false);
  w.known = r.optional<Id>("known");
  if (!r.ok()) return std::unexpected(*r.error());
  w.other = json::other_members(v, k_entry_keys);
  const auto at = dates::parse_rfc3339(queued);
  if (!at) return std::unexpected(json::Error{"invalid value: string \"" + queued + "\", expected an RFC 3339 time"});
  w.queued_at = at->instant;
  return w;
}

json::Value Waiting::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["issueId"] = issue_id;
  out["subject"] = subject;
  out["change"] = change ? change->to_json() : json::Value(nullptr);
  out["text"] = text;
  out["hours"] = hours ? json::Value(*hours) : json::Value(nullptr);
  out["activity"] = activity ? json::Value(*activity) : json::Value(nullptr);
  out["seen"] = seen ? json::Value(*seen) : json::Value(nullptr);
  out["queuedAt"] = dates::format_instant(dates::Instant(queued_at));
  out["checked"] = checked;
  out["held"] = held ? held_to_json(*held) : json::Value(nullptr);
  out["sending"] = sending ? sending->to_json() : json::Value(nullptr);
  if (failures > 0) out["failures"] = failures;
  if (released) out["released"] = true;
  if (known) out["known"] = *known;
  json::put_other_members(out, other);
  return out;
}

std::expected<Stored, json::Error> Stored::from_json(const json::Value& v) {
  json::Reader r(v, "struct Stored");
  Stored s;
  s.next = r.required<Id>("next");
  s.items = r.required<std::vector<Waiting>>("items");
  if (!r.ok()) return std::unexpected(*r.error());
  s.other = json::other_members(v, k_stored_keys);
  return s;
}

json::Value Stored::to_json() const {
  json::Value out = json::Value::object();
  out["next"] = next;
  json::Value list = json::Value::array();
  for (const auto& w : items) list.push_back(w.to_json());
  out["items"] = std::move(list);
  json::put_other_members(out, other);
  return out;
}

StepOutcome step(const ApiError& error) {
  using Kind = ApiError::Kind;
  switch (error.kind) {
    case Kind::ApiKeyRejected:
    case Kind::Forbidden:
    case Kind::NotFound:
    case Kind::TooLarge:
    case Kind::Refused:
      return Hold{Refused{error.text()}};
    case Kind::ServerStatus:
    case Kind::Network:
    case Kind::Unexpected:
      return Hold{Unsure{}};
    case Kind::Unreachable:
      return Stop{};
  }
  return Hold{Unsure{}};  // not reached: every kind is listed
}

shared::Result<Waiting> Outbox::add(New entry) const {
  return update(m_dir, [&](Stored& s) {
    Waiting w;
    w.id = ++s.next;
    w.issue_id = entry.issue_id;
    w.subject = std::move(entry.subject);
    w.change = std::move(entry.change);
    w.text = std::move(entry.text);
    w.hours = entry.hours;
    w.activity = entry.activity;
    w.seen = std::move(entry.seen);
    w.queued_at = entry.queued_at;
    s.items.push_back(w);
    return w;
  });
}

std::vector<Waiting> Outbox::list() const {
  auto s = shared::load<Stored>(m_dir, k_name);
  if (!s) {
    logger()->error("reading the outbox failed: {}", s.error().text());
    return {};
  }
  return std::move(s->items);
}

void Outbox::hold(const Waiting& entry, Held held) const {
  save(entry.id, [&](Stored& s) {
    auto it = std::ranges::find_if(s.items, same_entry(key_of(entry)));
    if (it != s.items.end()) it->held = held;
  });
}

shared::Status Outbox::release(Id id, std::optional<dates::Nanos> queued_at) const {
  return update(m_dir, [&](Stored& s) {
    auto it = std::ranges::find_if(s.items, named(id, queued_at));
    if (it == s.items.end()) return;
    it->held.reset();
    it->checked = true;
    it->released = true;
    it->failures = 0;
  });
}

shared::Status Outbox::discard(Id id, std::optional<dates::Nanos> queued_at) const {
  return update(m_dir, [&](Stored& s) { std::erase_if(s.items, named(id, queued_at)); });
}

shared::Status Outbox::clear() const {
  const fs::path record = shared::record_path(m_dir, k_name);
  std::error_code status_ec;
  if (fs::exists(fs::symlink_status(record, status_ec))) {
    if (auto r = shared::remove(m_dir, k_name); !r) return r;
  }
  std::error_code ec;
  const std::string bad = shared::bad_path(record).filename().string();
  std::vector<fs::path> copies;
  for (fs::directory_iterator it(m_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_bad_copy(it->path().filename().string(), bad)) copies.push_back(it->path());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(shared::os_error(ec, m_dir));
  for (const auto& copy : copies) {
    if (!fs::remove(copy, ec) && ec) return std::unexpected(shared::os_error(ec, copy));
  }
  return {};
}

void Outbox::save(Id id, const std::function<void(Stored&)>& edit) const {
  if (auto r = update(m_dir, edit); !r) logger()->error("saving the outbox after #{} failed: {}", id, r.error().text());
}

bool Outbox::applied(const EntryKey& key) const {
  std::lock_guard lock(m_applied_mutex);
  return m_applied.contains(key);
}

bool Outbox::hours_logged(const EntryKey& key) const {
  std::lock_guard lock(m_applied_mutex);
  return m_hours_logged.contains(key);
}

namespace detail {

// Whether anyone but the user wrote on the ticket after journal `after`.
bool others_after(const model::Issue& ticket, Id me, Id after) {
  return std::ranges::any_of(ticket.journals, [&](const model::Journal& j) { return j.id > after && j.user.id != me; });
}

// The steps of sending entries, shared by the round and the direct send. An
// entry goes oldest first:
//  1. held entries block their ticket for the round;
//  2. the entry is read again from the file, matched by id and queued time:
//     an earlier entry's progress may have checked it;
//  3. an unmarked entry is checked against the ticket unless the caller skips
//     it: a changed "updated_on" holds it, or, when it is checked for the
//     user's own change, anyone else's journal since that change;
//  4. the change: a marked request is looked for on the server first, in the
//     user's journals newer than the mark's "after": the comment by its text,
//     the fields by the details; what landed is not sent again. A comment
//     found is the journal of the request that carried the other fields:
//     those it left as they were, and the ticket does not show, the server
//     answered without applying; they are held, named, for the user's word and
//     never sent again by themselves. What is not there is held when anyone
//     else wrote since the mark, or the user set a field it sends to another
//     value (an older word never goes over a newer one); a request whose
//     answer never came is only looked for until `resend_after` has passed
//     since its mark, then the rest goes again under the same mark.
//     Unmarked, the ticket's highest journal id is noted in a new mark
//     (flushed), the change goes out, and the progress is saved: the ticket's
//     entries checked, this change and the mark dropped;
//  5. the hours the same way, logged on the day the change was queued, the
//     mark naming the user's highest time entry on that ticket and day and the
//     ticket's highest journal. A server that will not show the user's time
//     gives a blind mark; a lost answer that no look-up can settle is held as
//     unreadable and never sent again by itself;
//  6. the entry is removed.
// A server that cannot be reached stops, and so does a mark or progress that
// cannot be saved. A refusal holds and keeps the mark; an unclear failure
// counts against the entry and blocks its ticket, and after `k_max_failures`
// rounds holds it. A comment the update found after a lost answer is cut from
// the entry whatever becomes of the rest, and the entry keeps the mark of the
// request that landed. Entries are only ever addressed by (id, queued time).
class Sender {
 public:
  enum class Went { done, next, stop };
  // How the last entry's steps ended, for the direct send.
  enum class Ended { done, stopped, refused, unclear, changed, unreadable };
  struct Last {
    Ended ended = Ended::done;
    Step step = Step::change;
    bool change_sent = false;
    std::optional<ApiError> error;
    bool comment_sent = false;  // the change's comment is on the server, its rest is not
  };

  Sender(Outbox& box, QvClient& client, const LogTime& log_time, const StillCurrent& still_current)
      : m_box(box), m_client(client), m_log_time(log_time), m_still_current(still_current) {}

  RoundResult result;
  Last last;

  // Whether an entry of the ticket did not finish: later ones wait behind it.
  bool blocked(Id issue) const { return m_blocked.contains(issue); }

  Went entry(const Waiting& listed, bool skip_check) {
    last = Last{};
    if (m_blocked.contains(listed.issue_id)) return Went::next;
    if (listed.held) {
      m_blocked.insert(listed.issue_id);
      return Went::next;
    }
    // the user may have discarded it, a clear may have given its id to a new
    // entry, and an earlier entry's progress may have checked it
    const EntryKey key = key_of(listed);
    auto fresh = reread(key);
    if (!fresh) return Went::next;
    // checked because the user's own change went first: a colleague's since then still counts
    const bool recheck = fresh->checked && fresh->known && !fresh->released;
    const bool check = !fresh->sending && !skip_check && (!fresh->checked || recheck);
    if (check) {
      if (!current()) return stopped(Step::change, std::nullopt);
      auto ticket = m_client.issue_with_journals(listed.issue_id);
      if (!ticket) return read_failed(*fresh, Step::change, ticket.error());
      std::optional<Id> user;
      if (recheck) {
        auto read = me();
        if (!read) return read_failed(*fresh, Step::change, read.error());
        user = *read;
      }
      // what the user saw is never a conflict: a checked entry may have been
      // queued after the colleague's journal that came since the user's own change
      const bool moved = fresh->seen != ticket->updated_on;
      const bool changed = recheck ? moved && others_after(*ticket, *user, *fresh->known) : fresh->seen && moved;
      if (changed) {
        hold(*fresh, Changed{}, false);
        last.ended = Ended::changed;
        return Went::next;
      }
      m_fresh[listed.issue_id] = qv_client::last_journal(*ticket);
      // it may have gone while the ticket was read
      fresh = reread(key);
      if (!fresh) return Went::next;
    }
    const Waiting& entry = *fresh;

    // a change mark left without its change (an older version's file) goes with the progress too
    if (entry.change || (entry.sending && entry.sending->step == Step::change)) {
      if (entry.change && !m_box.applied(key)) {
        const Went went = change(entry);
        if (went != Went::done) return went;
        std::lock_guard lock(m_box.m_applied_mutex);
        m_box.m_applied.insert(key);
      }
      // the server has it, whatever the file can still be told
      last.change_sent = true;
      // the hours' mark must never stand in for a change still in the file
      if (!progress(entry)) return stopped(Step::change, std::nullopt);
    }
    last.change_sent = true;

    if (entry.hours && !m_box.hours_logged(key)) {
      const Went went = hours(entry);
      if (went != Went::done) return went;
      std::lock_guard lock(m_box.m_applied_mutex);
      m_box.m_hours_logged.insert(key);
    }

    // the hours and the entry go in one edit: nothing is left to send twice
    m_box.save(entry.id, [&](Stored& s) { std::erase_if(s.items, same_entry(key)); });
    result.changed = true;
    if (std::ranges::find(result.sent, entry.issue_id) == result.sent.end()) result.sent.push_back(entry.issue_id);
    return Went::done;
  }

 private:
  bool current() const { return !m_still_current || m_still_current(); }

  // The entry as the file holds it now; none when it is gone or held.
  std::optional<Waiting> reread(const EntryKey& key) const {
    auto items = m_box.list();
    const auto it = std::ranges::find_if(items, [&](const Waiting& w) { return key_of(w) == key && !w.held; });
    if (it == items.end()) return std::nullopt;
    return std::move(*it);
  }

  // The signed-in user's id, read once a round.
  std::expected<Id, ApiError> me() {
    if (m_me) return *m_me;
    auto user = m_client.current_user();
    if (!user) return std::unexpected(std::move(user.error()));
    m_me = user->id;
    return *m_me;
  }

  // Whether a request under `mark` can no longer land by itself.
  bool over(const Sending& mark) const { return mark.answered || dates::now() >= mark.since + m_box.resend_after; }

  // A marked request not found that may still be on its way: looked for again next round.
  Went look_again(const Waiting& w, Step step) {
    logger()->info("#{} of the outbox may still be on its way; it is looked for again before anything is sent",
                   w.id);
    m_blocked.insert(w.issue_id);
    last = Last{Ended::unclear, step, last.change_sent, std::nullopt, last.comment_sent};
    return Went::next;
  }

  Went change(const Waiting& entry) {
    const std::string note = entry.change->notes ? qv_client::plain_note(*entry.change->notes) : std::string();
    const Id issue = entry.issue_id;
    model::IssueChange sending = *entry.change;
    // a mark of either step: a change left under the hours' mark may have landed too
    const std::optional<Sending> mark = entry.sending;
    std::optional<Id> after;
    if (mark) {
      // an earlier request may have landed: look before sending anything
      if (!current()) return stopped(Step::change, std::nullopt);
      if (mark->after) {
        auto ticket = m_client.issue_with_journals(issue);
        if (!ticket) return read_failed(entry, Step::change, ticket.error());
        auto user = me();
        if (!user) return read_failed(entry, Step::change, user.error());
        const auto landed = qv_client::landed_parts(*ticket, *user, sending, *mark->after);
        if (landed.comment && landed.fields) {
          m_sent_over[issue] = *mark->after;
          return Went::done;
        }
        if (landed.comment && !note.empty()) {
          // the comment is there, and with it the journal of the request that
          // carried the rest: what that left as it was, the server answered
          sending = qv_client::unapplied(*ticket, *user, sending, *mark->after);
          if (sending == model::IssueChange{}) {
            m_sent_over[issue] = *mark->after;
            return Went::done;
          }
          if (!keep_rest(entry, sending)) return stopped(Step::change, std::nullopt);
          // sent again by itself it would be answered the same way: the user's
          // word sends it; a colleague's change since is the better reason
          if (!entry.released && qv_client::changed_after(*ticket, *user, sending, *mark->after)) {
            hold(entry, Changed{}, true);
            last.ended = Ended::changed;
            return Went::next;
          }
          if (!entry.released) return kept(entry, sending);
        }
        // not all there, but it may still land: nothing else can be told yet
        if (!over(*mark)) return look_again(entry, Step::change);
        // whatever anyone else changed since the mark is a conflict
        if (!entry.released && qv_client::changed_after(*ticket, *user, *entry.change, *mark->after)) {
          hold(entry, Changed{}, true);
          last.ended = Ended::changed;
          return Went::next;
        }
        after = mark->after;
      } else if (!note.empty()) {
        // a mark of an older version names no journal: its time is all there is
        auto found = m_client.note_landed(issue, note, mark->since);
        if (!found) return read_failed(entry, Step::change, found.error());
        if (*found) return Went::done;
        if (!over(*mark)) return look_again(entry, Step::change);
      }
    }
    if (!after) {
      if (auto it = m_fresh.find(issue); it != m_fresh.end()) {
        after = it->second;
      } else {
        if (!current()) return stopped(Step::change, std::nullopt);
        auto last_id = m_client.last_journal(issue);
        if (!last_id) return read_failed(entry, Step::change, last_id.error());
        after = *last_id;
      }
    }
    if (!current()) return stopped(Step::change, std::nullopt);
    if (!mark && !put_mark(entry, Sending{Step::change, dates::now(), *after})) return stopped(Step::change, std::nullopt);
    if (mark && !restamp(entry)) return stopped(Step::change, std::nullopt);
    // our own journal makes the ticket's last id stale
    m_fresh.erase(issue);
    m_sent_over[issue] = *after;
    qv_client::Landed found;
    auto sent = m_client.update_issue(issue, sending, *after, &found);
    if (sent) return Went::done;
    if (found.comment && sending.notes) {
      // the comment landed though the rest did not: it never goes again
      last.comment_sent = true;
      if (!keep_rest(entry, qv_client::without_comment(std::move(sending)))) return stopped(Step::change, std::nullopt);
    }
    return request_failed(entry, Step::change, sent.error(), mark.has_value());
  }

  // The rest of a change whose comment landed, left as it was by the server
  // that took the comment: held, the mark kept, the fields named.
  Went kept(const Waiting& entry, const model::IssueChange& rest) {
    Refused why{"not changed by the server"};
    for (auto& part : parts(rest, {})) why.kept.push_back(std::move(part.field));
    for (std::size_t i = 0; i < why.kept.size(); ++i) why.message += (i > 0 ? ", " : ": ") + why.kept[i];
    hold(entry, std::move(why), true);
    last = Last{Ended::refused, Step::change, last.change_sent, std::nullopt, true};
    return Went::next;
  }

  Went hours(const Waiting& entry) {
    const dates::Date day = dates::local_date(entry.queued_at);
    const Id issue = entry.issue_id;
    const std::optional<Sending> mark =
        entry.sending && entry.sending->step == Step::hours ? entry.sending : std::nullopt;
    if (!current()) return stopped(Step::hours, std::nullopt);
    auto user = me();
    if (!user) return read_failed(entry, Step::hours, user.error());
    if (mark) {
      if (mark->blind) return unreadable(entry);
      auto found = hours_landed(m_client, issue, *entry.hours, day, *user, *mark);
      if (!found) {
        if (refused_read(found.error())) return unreadable(entry);
        return read_failed(entry, Step::hours, found.error());
      }
      if (*found) return Went::done;
      if (!over(*mark)) return look_again(entry, Step::hours);
      if (!entry.released && mark->journal) {
        if (!current()) return stopped(Step::hours, std::nullopt);
        auto ticket = ticket_time(m_client, issue);
        if (!ticket) return read_failed(entry, Step::hours, ticket.error());
        if (ticket->others_after(*user, *mark->journal)) {
          hold(entry, Changed{}, true);
          last.ended = Ended::changed;
          return Went::next;
        }
      }
    }
    Sending first{Step::hours, {}, std::nullopt};
    if (!mark) {
      if (!current()) return stopped(Step::hours, std::nullopt);
      auto ticket = ticket_time(m_client, issue);
      if (!ticket) return read_failed(entry, Step::hours, ticket.error());
      first.journal = ticket->last_journal();
      // a role may log time without seeing it: that never keeps the hours from going out
      if (ticket->shows_time) {
        auto highest = highest_entry(m_client, issue, day, *user);
        if (!highest && !refused_read(highest.error())) return read_failed(entry, Step::hours, highest.error());
        if (highest) first.after = *highest;
      }
      first.blind = !first.after;
      if (!current()) return stopped(Step::hours, std::nullopt);
      first.since = dates::now();
      if (!put_mark(entry, first)) return stopped(Step::hours, std::nullopt);
    }
    if (mark && !restamp(entry)) return stopped(Step::hours, std::nullopt);
    const Sending& under = mark ? *mark : first;
    auto logged = m_log_time(m_client, issue, *entry.hours, day);
    if (logged) return Went::done;
    if (unclear(logged.error())) {
      // the answer may be all that was lost
      if (under.blind) return unreadable(entry);
      auto found = hours_landed(m_client, issue, *entry.hours, day, *user, under);
      if (found && *found) return Went::done;
      if (!found && refused_read(found.error())) return unreadable(entry);
    }
    return request_failed(entry, Step::hours, logged.error(), mark.has_value());
  }

  // Hours whose answer was lost and that no look-up can settle: held for the
  // user, the mark dropped so that only the user's word sends them again.
  Went unreadable(const Waiting& w) {
    logger()->warn("#{} of the outbox: the time may have been logged, but the server does not show it", w.id);
    hold(w, Unsure{true}, false);
    last = Last{Ended::unreadable, Step::hours, last.change_sent, std::nullopt, last.comment_sent};
    return Went::next;
  }

  // The mark is on disk before the request goes out, or the request is not
  // made. A mark already there is never replaced.
  bool put_mark(const Waiting& w, const Sending& mark) {
    auto r = update(m_box.m_dir, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it == s.items.end() || it->sending) return false;
      it->sending = mark;
      return true;
    });
    if (!r) logger()->error("saving the outbox before #{} failed: {}", w.id, r.error().text());
    return r && *r;
  }

  // A request goes again under the entry's mark: its time starts now, as this
  // one may land as late as the first could. What it names stays.
  bool restamp(const Waiting& w) {
    auto r = update(m_box.m_dir, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it == s.items.end() || !it->sending) return false;
      it->sending->since = dates::now();
      it->sending->answered = false;
      return true;
    });
    if (!r) logger()->error("saving the outbox before #{} failed: {}", w.id, r.error().text());
    return r && *r;
  }

  // The comment of a marked change is on the server: the entry keeps only the rest.
  bool keep_rest(const Waiting& entry, const model::IssueChange& rest) {
    auto r = update(m_box.m_dir, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(entry)));
      if (it != s.items.end()) it->change = rest;
    });
    if (!r) logger()->error("saving the outbox after #{} failed: {}", entry.id, r.error().text());
    return r.has_value();
  }

  // After the change went through: the ticket's entries checked, this
  // change, its mark and its failures dropped. False when it could not be
  // saved (logged).
  bool progress(const Waiting& entry) {
    const EntryKey key = key_of(entry);
    const auto over = m_sent_over.find(entry.issue_id);
    auto r = update(m_box.m_dir, [&](Stored& s) {
      for (auto& w : s.items) {
        if (w.issue_id == entry.issue_id && !w.checked) {
          // our own change moved the ticket on: a later entry's check looks for others' journals since
          w.checked = true;
          if (key_of(w) != key && over != m_sent_over.end()) w.known = over->second;
        }
        if (key_of(w) == key) {
          w.change.reset();
          if (w.sending && w.sending->step == Step::change) w.sending.reset();
          w.failures = 0;
        }
      }
    });
    if (!r) logger()->error("saving the outbox after #{} failed: {}", entry.id, r.error().text());
    return r.has_value();
  }

  void hold(const Waiting& w, Held held, bool keep_mark) {
    logger()->info("#{} of the outbox is held for the user: {}", w.id, json::dump(held_to_json(held)));
    m_box.save(w.id, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it == s.items.end()) return;
      if (!keep_mark) it->sending.reset();
      it->held = std::move(held);
      it->failures = 0;
    });
    result.changed = true;
    m_blocked.insert(w.issue_id);
  }

  Went stopped(Step step, std::optional<ApiError> error) {
    last = Last{Ended::stopped, step, last.change_sent, std::move(error), last.comment_sent};
    return Went::stop;
  }

  // One more unclear failure of the entry: held once there were too many,
  // else its ticket waits for the next round. True when it is now held.
  bool count_failure(const Waiting& w, const ApiError& error, Held when_held) {
    std::uint32_t failures = 0;
    m_box.save(w.id, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it == s.items.end()) return;
      failures = ++it->failures;
      if (failures >= k_max_failures) {
        it->held = std::move(when_held);
        it->failures = 0;
      }
    });
    m_blocked.insert(w.issue_id);
    if (failures < k_max_failures) {
      logger()->warn("#{} of the outbox waits for the next round: {}", w.id, error.text());
      return false;
    }
    logger()->warn("#{} of the outbox is held after {} failed rounds: {}", w.id, failures, error.text());
    result.changed = true;
    return true;
  }

  // A read before or instead of a request failed (the conflict check, a
  // look-up, a baseline): nothing went out. A refusal holds and keeps any
  // mark, so letting it go looks again; an unclear failure counts; a server
  // that cannot be reached, or one that stopped answering, stops the round.
  Went read_failed(const Waiting& w, Step step, const ApiError& error) {
    const auto outcome = outbox::step(error);
    if (std::holds_alternative<Stop>(outcome)) return stopped(step, error);
    if (!unclear(error)) {
      hold(w, std::get<Hold>(outcome).held, true);
      last = Last{Ended::refused, step, last.change_sent, error, last.comment_sent};
      return Went::next;
    }
    const Held when_held = w.sending ? Held{Unsure{}} : Held{Refused{error.text()}};
    count_failure(w, error, when_held);
    // only a look-up for a marked request leaves it open whether something landed
    last = Last{w.sending ? Ended::unclear : Ended::stopped, step, last.change_sent, error, last.comment_sent};
    return error.kind == ApiError::Kind::Network ? Went::stop : Went::next;
  }

  // The request itself failed. Unreachable: nothing went out, and a mark of
  // this attempt goes (an earlier attempt's stays: that one may have landed).
  // Refused: this request did not land, but the mark stays: an earlier
  // request under it may still, and after a comment found it names what is
  // there; a first request's mark is noted as answered. Unclear: it may have
  // landed; the mark stays for the next round's look-up.
  Went request_failed(const Waiting& w, Step step, const ApiError& error, bool had_mark) {
    const auto outcome = outbox::step(error);
    if (std::holds_alternative<Stop>(outcome)) {
      // the comment found on the way is this attempt's own landing: its mark stays
      if (!had_mark && !last.comment_sent) {
        m_box.save(w.id, [&](Stored& s) {
          auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
          if (it != s.items.end()) it->sending.reset();
        });
      }
      return stopped(step, error);
    }
    if (!unclear(error)) {
      if (!had_mark) {
        m_box.save(w.id, [&](Stored& s) {
          auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
          if (it != s.items.end() && it->sending) it->sending->answered = true;
        });
      }
      hold(w, std::get<Hold>(outcome).held, true);
      last = Last{Ended::refused, step, last.change_sent, error, last.comment_sent};
      return Went::next;
    }
    count_failure(w, error, Held{Unsure{}});
    last = Last{Ended::unclear, step, last.change_sent, error, last.comment_sent};
    return Went::next;
  }

  Outbox& m_box;
  QvClient& m_client;
  const LogTime& m_log_time;
  const StillCurrent& m_still_current;
  std::set<Id> m_blocked;
  std::map<Id, Id> m_fresh;  // a ticket's highest journal id, read this round before anything was sent to it
  std::optional<Id> m_me;
  std::map<Id, Id> m_sent_over;  // the highest journal id before our last change of a ticket
};


}  // namespace detail

RoundResult Outbox::send(QvClient& client, const LogTime& log_time, const StillCurrent& still_current) {
  RoundResult result;
  if (busy.exchange(true)) return result;
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release_busy{busy};
  // another instance on this folder may be sending: it finishes its round
  auto lock = shared::try_locked(m_dir, shared::k_sender_lock, std::chrono::milliseconds(0));
  if (!lock) {
    logger()->error("the outbox's sender lock failed: {}", lock.error().text());
    return result;
  }
  if (!*lock) return result;

  detail::Sender sender(*this, client, log_time, still_current);
  sender.result.ran = true;
  for (const Waiting& listed : list()) {
    if (sender.entry(listed, false) == detail::Sender::Went::stop) break;
  }
  return std::move(sender.result);
}

DirectResult Outbox::send_now(QvClient& client, const LogTime& log_time, New entry, bool may_wait,
                              std::chrono::milliseconds lock_wait, const StillCurrent& still_current) {
  using Ended = detail::Sender::Ended;
  using Went = detail::Sender::Went;
  DirectResult out;
  auto lock = shared::try_locked(m_dir, shared::k_sender_lock, lock_wait);
  if (!lock) return DirectResult{Direct::not_saved, false, std::nullopt, lock.error().text()};
  if (!*lock) {
    if (!may_wait) return DirectResult{Direct::busy, false, std::nullopt, std::nullopt};
    auto added = add(std::move(entry));
    if (!added) return DirectResult{Direct::not_saved, false, std::nullopt, added.error().text()};
    return DirectResult{Direct::queued, false, std::nullopt, std::nullopt, true, Wait::sender};
  }
  const bool had_change = entry.change.has_value();
  const bool had_hours = entry.hours.has_value();
  auto added = add(std::move(entry));
  if (!added) return DirectResult{Direct::not_saved, false, std::nullopt, added.error().text()};
  const Waiting& w = *added;
  auto drop = [&] {
    auto r = discard(w.id, w.queued_at);
    if (!r) logger()->error("removing #{} from the outbox failed: {}", w.id, r.error().text());
    return r.has_value();
  };

  detail::Sender sender(*this, client, log_time, still_current);
  // the ticket's changes waiting from before go first, in order: a newer word
  // of the user's never reaches the server before an older one
  bool behind = false;
  for (const Waiting& earlier : list()) {
    if (key_of(earlier) == key_of(w)) break;
    if (earlier.issue_id != w.issue_id) continue;
    if (sender.entry(earlier, false) == Went::stop || sender.blocked(w.issue_id)) {
      behind = true;
      break;
    }
  }
  out.outbox_changed = sender.result.changed;
  if (behind) {
    if (may_wait) {
      out.end = Direct::queued;
      out.wait = Wait::earlier;
      out.waiting = true;
      return out;
    }
    if (!drop()) {
      out.end = Direct::queued;
      out.wait = Wait::saving;
      out.waiting = true;
      return out;
    }
    out.end = Direct::blocked;
    return out;
  }

  const auto went = sender.entry(w, true);
  const auto& last = sender.last;
  out.change_sent = had_change && last.change_sent;
  out.error = last.error;
  if (went == Went::done) {
    out.end = Direct::sent;
    return out;
  }
  if (last.comment_sent && last.ended != Ended::unclear) {
    // the comment is on the server, so the reply is sent; the rest stays in
    // the outbox as a round leaves it, held when refused, else for the next round
    out.end = Direct::sent;
    out.change_sent = true;
    out.waiting = true;
    out.hours_waiting = had_hours;
    out.outbox_changed = true;
    out.rest_held = last.ended == Ended::refused;
    return out;
  }
  switch (last.ended) {
    case Ended::done:  // not reached: a finished entry is done
    case Ended::unclear:
      out.end = Direct::checking;
      out.waiting = true;
      return out;
    case Ended::unreadable:
      // the hours wait for the user's word in the outbox
      out.end = out.change_sent ? Direct::sent : Direct::queued;
      out.wait = Wait::held;
      out.waiting = true;
      out.hours_waiting = true;
      out.outbox_changed = true;
      return out;
    case Ended::changed:  // not reached: nothing is checked
    case Ended::refused:
      drop();
      out.end = out.change_sent ? Direct::sent : Direct::refused;
      return out;
    case Ended::stopped:
      if (!last.error) {
        // a mark or the progress could not be saved: the entry is in the file
        // and the round finishes it; what went out was sent
        out.waiting = true;
        out.hours_waiting = out.change_sent && had_hours;
        if (out.change_sent) {
          out.end = Direct::sent;
        } else {
          out.end = Direct::queued;
          out.wait = Wait::saving;
        }
        return out;
      }
      if (may_wait) {
        out.waiting = true;
        out.hours_waiting = out.change_sent && had_hours;
        out.end = out.change_sent ? Direct::sent : Direct::queued;
        return out;
      }
      drop();
      out.end = out.change_sent ? Direct::sent : Direct::refused;
      return out;
  }
  return out;
}

}  // namespace qv_core::outbox
