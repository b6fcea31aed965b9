#include "outbox/outbox.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"

namespace qv_core::outbox {

namespace {

auto logger() { return log::get("qv_core::outbox"); }

constexpr std::string_view k_entry_keys[] = {"id",   "issueId",  "subject",  "change",  "text",   "hours",
                                             "activity", "seen", "queuedAt", "checked", "held", "sending"};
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

// The user's time entries on the ticket and day, as far as the look-up needs them.
struct LoggedHours {
  double hours = 0;
  std::optional<std::string> created_on;

  static std::expected<LoggedHours, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct LoggedHours");
    LoggedHours out;
    out.hours = r.required<double>("hours");
    out.created_on = r.optional<std::string>("created_on");
    return r.done(std::move(out));
  }
};

// How far the server's clock may lag behind this one; the comment guard allows as much.
constexpr std::chrono::seconds k_clock_margin{600};

// Whether a time entry of these hours by the user on the ticket and day was
// created since the request was marked (less the margin).
std::expected<bool, ApiError> hours_landed(QvClient& client, Id issue, double hours, dates::Date day,
                                           dates::Nanos since) {
  const std::string date = dates::format_date(day);
  auto page = client.get<qv_client::Page<"time_entries", LoggedHours>>(
      fmt::format("time_entries.json?user_id=me&issue_id={}&from={}&to={}&limit=100", issue, date, date));
  if (!page) return std::unexpected(std::move(page.error()));
  for (const auto& e : page->items) {
    // the server keeps two decimals
    if (std::abs(e.hours - hours) > 0.005 || !e.created_on) continue;
    const auto created = dates::parse_instant(*e.created_on);
    if (created && *created >= since - k_clock_margin) return true;
  }
  return false;
}

}  // namespace

json::Value held_to_json(const Held& held) {
  json::Value out = json::Value::object();
  if (std::holds_alternative<Changed>(held)) {
    out["kind"] = "changed";
  } else if (std::holds_alternative<Unsure>(held)) {
    out["kind"] = "unsure";
  } else {
    out["kind"] = "refused";
    out["message"] = std::get<Refused>(held).message;
  }
  return out;
}

std::expected<Held, json::Error> held_from_json(const json::Value& v) {
  json::Reader r(v, "internally tagged enum Held");
  const auto kind = r.required<std::string>("kind");
  if (!r.ok()) return std::unexpected(*r.error());
  if (kind == "changed") return Held{Changed{}};
  if (kind == "unsure") return Held{Unsure{}};
  if (kind == "refused") {
    auto message = r.required<std::string>("message");
    if (!r.ok()) return std::unexpected(*r.error());
    return Held{Refused{std::move(message)}};
  }
  return std::unexpected(json::Error{"unknown variant `" + kind + "`, expected one of `changed`, `unsure`, `refused`"});
}

std::expected<Sending, json::Error> Sending::from_json(const json::Value& v) {
  json::Reader r(v, "struct Sending");
  const auto step = r.required<std::string>("step");
  const auto since = r.required<std::string>("since");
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
  return out;
}

json::Value Sending::to_json() const {
  json::Value out = json::Value::object();
  out["step"] = step == Step::change ? "change" : "hours";
  out["since"] = dates::format_instant(dates::Instant(since));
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

// One round, oldest entry first:
//  1. held entries block their ticket for the round;
//  2. the conflict check fetches the ticket unless the entry is checked, its
//     ticket already passed, or a request of it may be in flight (it passed
//     the check before that request); a changed "updated_on" holds the entry;
//  3. the entry is read again from the file, matched by id and queued time;
//  4. the change: an earlier request that may have landed is looked for on
//     the server first; otherwise "sending" is saved (flushed) and the change
//     goes out through the guarded update (once per run), then the progress
//     is saved: the ticket's entries checked, this change and the mark dropped;
//  5. the hours the same way, logged on the day the change was queued;
//  6. the entry is removed.
// A server that cannot be reached stops the round, and so does a mark that
// cannot be saved; anything else unsettled becomes a hold. Entries are only
// ever addressed by (id, queued time).
RoundResult Outbox::send(QvClient& client, const LogTime& log_time, const StillCurrent& still_current) {
  RoundResult result;
  if (busy.exchange(true)) return result;
  result.ran = true;
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release_busy{busy};

  std::set<Id> blocked;
  std::set<Id> passed;
  auto current = [&] { return !still_current || still_current(); };
  auto hold_entry = [&](const Waiting& w, Held held) {
    save(w.id, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it == s.items.end()) return;
      // an unsure request stays marked, so a release first looks for it on the server
      if (!std::holds_alternative<Unsure>(held)) it->sending.reset();
      it->held = std::move(held);
    });
    result.changed = true;
    blocked.insert(w.issue_id);
  };
  // The mark is on disk before the request goes out, or the request is not made.
  auto mark = [&](const Waiting& w, Step what) {
    auto r = update(m_dir, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it == s.items.end()) return false;
      it->sending = Sending{what, dates::now()};
      return true;
    });
    if (!r) logger()->error("saving the outbox before #{} failed: {}", w.id, r.error().text());
    return r && *r;
  };
  auto unmark = [&](const Waiting& w) {
    save(w.id, [&](Stored& s) {
      auto it = std::ranges::find_if(s.items, same_entry(key_of(w)));
      if (it != s.items.end()) it->sending.reset();
    });
  };
  // A failed look-up: the server's trouble stops the round, a refusal holds.
  auto looked_up_failed = [&](const Waiting& w, const ApiError& error) {
    const auto outcome = step(error);
    const auto kind = error.kind;
    if (kind == ApiError::Kind::ServerStatus || kind == ApiError::Kind::Network ||
        kind == ApiError::Kind::Unexpected || std::holds_alternative<Stop>(outcome)) {
      return true;
    }
    hold_entry(w, std::get<Hold>(outcome).held);
    return false;
  };

  // One request that must reach the server once. When an earlier request of
  // it may have landed (`look`), the server is asked first; otherwise the mark
  // is saved and the request made. `next` moves on to the next entry.
  enum class Went { done, next, stop };
  auto once = [&](const Waiting& w, Step what, bool look, auto&& landed, auto&& request) {
    if (look) {
      if (!current()) return Went::stop;
      auto found = landed();
      if (!found) return looked_up_failed(w, found.error()) ? Went::stop : Went::next;
      if (*found) return Went::done;
    }
    if (!current()) return Went::stop;
    if (!mark(w, what)) return Went::stop;
    auto sent = request();
    if (sent) return Went::done;
    const auto outcome = step(sent.error());
    if (std::holds_alternative<Stop>(outcome)) {
      unmark(w);  // nothing went out; the next round checks the ticket again
      return Went::stop;
    }
    hold_entry(w, std::get<Hold>(outcome).held);
    return Went::next;
  };

  for (const Waiting& listed : list()) {
    if (blocked.contains(listed.issue_id)) continue;
    if (listed.held) {
      blocked.insert(listed.issue_id);
      continue;
    }

    if (listed.checked || listed.sending || passed.contains(listed.issue_id)) {
      passed.insert(listed.issue_id);
    } else {
      if (!current()) break;
      auto ticket = client.issue_with_journals(listed.issue_id);
      if (!ticket) {
        if (looked_up_failed(listed, ticket.error())) break;
        continue;
      }
      if (listed.seen && *listed.seen != ticket->updated_on) {
        hold_entry(listed, Changed{});
        continue;
      }
      passed.insert(listed.issue_id);
    }

    // the user may have discarded it, or a clear may have given its id to a new entry
    const EntryKey key = key_of(listed);
    const auto fresh_list = list();
    const auto fresh = std::ranges::find_if(fresh_list, [&](const Waiting& w) { return key_of(w) == key && !w.held; });
    if (fresh == fresh_list.end()) continue;
    const Waiting& entry = *fresh;
    const auto marked = [&](Step what) -> std::optional<dates::Nanos> {
      if (entry.sending && entry.sending->step == what) return entry.sending->since;
      return std::nullopt;
    };

    if (entry.change && !applied(key)) {
      const std::string note = entry.change->notes ? qv_client::plain_note(*entry.change->notes) : std::string();
      const auto since = marked(Step::change);
      // a change without a comment sets the same fields again: it may simply be resent
      const Went went = once(
          entry, Step::change, since && !note.empty(),
          [&] { return client.note_landed(entry.issue_id, note, *since); },
          [&] { return client.update_issue(entry.issue_id, *entry.change); });
      if (went == Went::stop) break;
      if (went == Went::next) continue;
      {
        std::lock_guard lock(m_applied_mutex);
        m_applied.insert(key);
      }
      save(entry.id, [&](Stored& s) {
        for (auto& w : s.items) {
          if (w.issue_id == entry.issue_id) w.checked = true;
          if (key_of(w) == key) {
            w.change.reset();
            w.sending.reset();
          }
        }
      });
    }

    if (entry.hours && !hours_logged(key)) {
      const dates::Date day = dates::local_date(entry.queued_at);
      const auto since = marked(Step::hours);
      const Went went = once(
          entry, Step::hours, since.has_value(),
          [&] { return hours_landed(client, entry.issue_id, *entry.hours, day, *since); },
          [&] { return log_time(client, entry.issue_id, *entry.hours, day); });
      if (went == Went::stop) break;
      if (went == Went::next) continue;
      {
        std::lock_guard lock(m_applied_mutex);
        m_hours_logged.insert(key);
      }
    }

    // the hours and the entry go in one edit: nothing is left to send twice
    save(entry.id, [&](Stored& s) { std::erase_if(s.items, same_entry(key)); });
    result.changed = true;
    if (std::ranges::find(result.sent, entry.issue_id) == result.sent.end()) result.sent.push_back(entry.issue_id);
  }
  return result;
}

}  // namespace qv_core::outbox
