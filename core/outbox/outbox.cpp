// The outbox's queue: entries added, listed and edited by the commands, each
// edit one locked read-edit-write of the file.
#include "outbox/outbox.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "outbox/outbox_record.hpp"

namespace qv_core::outbox {

using detail::logger;
using detail::same_entry;
using detail::update;

namespace {

// A damaged file gets a numbered name rather than replace an older copy; past
// this many copies the edit fails and the file stays where it is.
constexpr int k_max_bad_copies = 1000;

fs::path numbered_bad(const fs::path& record, int n) {
  fs::path p = shared::bad_path(record);
  if (n > 0) p += "." + std::to_string(n);
  return p;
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

}  // namespace

shared::Result<fs::path> detail::move_aside(const fs::path& record) {
  for (int n = 0; n < k_max_bad_copies; ++n) {
    const fs::path to = numbered_bad(record, n);
    if (::renameat2(AT_FDCWD, record.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno != EEXIST) return std::unexpected(shared::os_error(errno, record));
  }
  return std::unexpected(shared::os_error(EEXIST, numbered_bad(record, k_max_bad_copies)));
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
    if (entry.point) {
      w.point.journal = entry.point;
    } else {
      w.point.updated = w.seen;
    }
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

std::optional<Waiting> Outbox::find(Id id, std::optional<dates::Nanos> queued_at) const {
  auto items = list();
  const auto it = std::ranges::find_if(items, named(id, queued_at));
  if (it == items.end()) return std::nullopt;
  return std::move(*it);
}

void Outbox::hold(const Waiting& entry, Held held) const {
  save(entry.id, [&](Stored& s) {
    auto it = std::ranges::find_if(s.items, same_entry(key_of(entry)));
    if (it != s.items.end()) it->held = held;
  });
}

shared::Status Outbox::release(Id id, std::optional<dates::Nanos> queued_at, std::optional<Id> shown) const {
  return update(m_dir, [&](Stored& s) {
    auto it = std::ranges::find_if(s.items, named(id, queued_at));
    if (it == s.items.end()) return;
    // the user's word goes over what the hold showed them: a colleague's change,
    // or fields the server left as they were; after a refusal or a failure it
    // only sends again, and a colleague's change since is still a conflict
    const bool over_conflict = it->held && (std::holds_alternative<Changed>(*it->held) ||
                                            (std::holds_alternative<Refused>(*it->held) &&
                                             !std::get<Refused>(*it->held).kept.empty()));
    if (over_conflict) {
      // the ticket as the window shows it; a window without the ticket has
      // only the hold to show it by. The point never moves back.
      std::optional<Id> point = it->point.journal;
      if (const auto seen = shown ? shown : it->held_at) point = point ? std::max(*point, *seen) : *seen;
      it->point = Point{point, std::nullopt};
      // an answered request under the mark lands no more: what is left goes as a new one,
      // and a 2xx's "taken" no longer holds it again as kept
      if (it->sending && it->sending->step == Step::change && it->sending->answered) it->sending.reset();
    }
    it->held.reset();
    it->held_at.reset();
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

}  // namespace qv_core::outbox
