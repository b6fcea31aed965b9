/*
 * Finds the login belonging to a user id so that the user can be @-mentioned. A look-up tries the
 * stored directory first and turns to the server only for an id that the directory lacks, that is
 * not marked as unusable, and on a server whose logins follow mail addresses. A login built from
 * an address is checked against the people file and the directory before it is handed out, and the
 * stored directory then answers the next call. The tasks of a prefetch share one NoMail, whose two
 * mutexes separately guard the marked ids and the guessing verdict.
 */
#include "analyses/logins.hpp"

#include <algorithm>
#include <future>

#include <fmt/format.h>

#include "analyses/people.hpp"
#include "markup/mention.hpp"

namespace qv_core::logins {

namespace {

constexpr std::string_view k_record = "logins";

// Whether the people file gives `login` to a user other than `id`.
bool held_by_other(const std::vector<model::Me>& people, Id id, const std::string& login) {
  return std::ranges::any_of(people, [&](const model::Me& p) { return p.id != id && p.login == login; });
}

}  // namespace

void NoMail::set_guessing(bool yes) {
  std::lock_guard lock(m_guessing_mutex);
  m_guessing = yes;
}

bool NoMail::guessing(QvClient& client) {
  {
    std::lock_guard lock(m_guessing_mutex);
    if (m_guessing) return *m_guessing;
  }
  // Asked without the lock: two look-ups may both ask, and both store the
  // same answer.
  auto me = client.current_user_following_mail();
  // Nothing is stored here, so a later call asks again instead of keeping a no that only reflects
  // a failed request.
  if (!me) return false;
  set_guessing(me->login_follows_mail);
  return me->login_follows_mail;
}

std::set<Id> NoMail::ids() const {
  std::lock_guard lock(m_ids_mutex);
  return m_ids;
}

bool NoMail::contains(Id id) const {
  std::lock_guard lock(m_ids_mutex);
  return m_ids.contains(id);
}

void NoMail::add(Id id) {
  std::lock_guard lock(m_ids_mutex);
  m_ids.insert(id);
}

void NoMail::clear() {
  std::lock_guard lock(m_ids_mutex);
  m_ids.clear();
}

Directory known(const std::filesystem::path& dir) {
  auto directory = shared::load<Directory>(dir, k_record);
  if (!directory) return {};
  return std::move(*directory);
}

Directory everyone(const std::filesystem::path& dir) {
  Directory out = known(dir);
  // Runs after the directory is loaded, so for an id present in both, the people file wins.
  for (model::Me& p : people::known(dir)) out[p.id] = std::move(p.login);
  return out;
}

shared::Result<bool> remember(const std::filesystem::path& dir, Id id, const std::string& login) {
  bool stored = false;
  auto edited = shared::edit_or_reset<Directory>(dir, k_record, [&](Directory& d) {
    // The id's own entry does not count as taken, so storing its login again, or replacing it,
    // succeeds.
    const bool taken =
        std::ranges::any_of(d, [&](const auto& entry) { return entry.first != id && entry.second == login; });
    if (taken) return;
    d[id] = login;
    stored = true;
  });
  if (!edited) return std::unexpected(edited.error());
  return stored;
}

namespace {

// `look_up`, asking `guessing` for the verdict only when the id needs it.
template <class Guessing>
Found look_up_with(QvClient& client, const std::filesystem::path& dir, NoMail& no_mail, Id id, Guessing&& guessing) {
  using None = std::optional<std::string>;
  const Directory directory = known(dir);
  if (auto it = directory.find(id); it != directory.end()) {
    // The id is not marked in `no_mail` here, so the stored login is used again once the people
    // file stops giving it to someone else.
    if (held_by_other(people::known(dir), id, it->second)) return None{};
    return None{it->second};
  }
  if (no_mail.contains(id)) return None{};
  if (!guessing()) return None{};

  auto mail = client.user_mail(id);
  // A failed request says nothing about the address, so the id stays unmarked and can be asked for
  // again.
  if (!mail) return std::unexpected(std::move(mail.error()));
  if (!*mail || (*mail)->empty()) {
    no_mail.add(id);
    return None{};
  }
  const std::string login = mention::login_from_mail(**mail);
  if (!mention::valid_login(login) || held_by_other(people::known(dir), id, login)) {
    no_mail.add(id);
    return None{};
  }
  auto stored = remember(dir, id, login);
  if (!stored) return std::unexpected(ApiError::Refused(fmt::format("saving the login failed: {}", stored.error().text())));
  // `remember` checks again under the file's lock: of two parallel look-ups that guess the same
  // login for different ids, the first to store it keeps it and the other id is marked.
  if (!*stored) {
    no_mail.add(id);
    return None{};
  }
  return None{login};
}

}  // namespace

Found look_up(QvClient& client, const std::filesystem::path& dir, NoMail& no_mail, Id id) {
  return look_up_with(client, dir, no_mail, id, [&] { return no_mail.guessing(client); });
}

std::vector<Found> prefetch(QvClient& client, const std::filesystem::path& dir, NoMail& no_mail,
                            std::span<const Id> ids) {
  // the verdict is asked once for all of them: a failed ask is not repeated by each look-up
  const bool guessing = !ids.empty() && no_mail.guessing(client);
  std::vector<std::future<Found>> running;
  running.reserve(ids.size());
  for (Id id : ids) {
    // The id and the verdict are copied because both change or end with this scope; the rest is
    // borrowed, and every future is collected before returning.
    auto task = [&client, &dir, &no_mail, id, guessing] {
      return look_up_with(client, dir, no_mail, id, [guessing] { return guessing; });
    };
    try {
      running.push_back(std::async(std::launch::async, task));
    } catch (const std::system_error&) {
      // No thread to spare: this one runs when its result is collected.
      running.push_back(std::async(std::launch::deferred, task));
    }
  }
  std::vector<Found> out;
  out.reserve(running.size());
  // Collecting in the order of starting keeps result i with id i, whichever task finishes first.
  for (auto& f : running) out.push_back(f.get());
  return out;
}

}  // namespace qv_core::logins
