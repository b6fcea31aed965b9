// The logins the system knows, for @-mentions: a directory from user id to
// login in the shared "logins" file (owned here), the companion's "people"
// file, and logins guessed from the users' mail addresses on servers whose
// logins are the local parts of those addresses.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/shared.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::logins {

using Id = std::uint64_t;
// User id -> login; the content of the "logins" file.
using Directory = std::map<Id, std::string>;
using qv_client::ApiError;
using qv_client::QvClient;

// What the look-ups learned that the directory cannot hold: the users without
// a usable mail address, and whether this server's logins can be guessed from
// mail addresses at all. One per application, shared by all tasks.
class NoMail {
 public:
  // Stores the guessing decision.
  void set_guessing(bool yes);
  // The decision; when none is stored yet, asks the server for the current
  // user and stores what it says. A failed request answers no and leaves the
  // decision open.
  bool guessing(QvClient& client);
  // A copy of the users without a usable mail address.
  std::set<Id> ids() const;
  bool contains(Id id) const;
  void add(Id id);
  // Forgets the users (the decision stays).
  void clear();

 private:
  mutable std::mutex m_ids_mutex;
  std::set<Id> m_ids;  // guarded by m_ids_mutex
  mutable std::mutex m_guessing_mutex;
  std::optional<bool> m_guessing;  // guarded by m_guessing_mutex
};

// The "logins" file; empty when it is missing, unreadable or damaged. No lock.
Directory known(const std::filesystem::path& dir);

// `known`, then every person of the "people" file with its own login (an
// empty one too) in place of the directory's.
Directory everyone(const std::filesystem::path& dir);

// Gives `id` the login under the file's lock, unless another user already has
// exactly that login (then false and nothing changes). The file is written in
// both cases; a damaged file is set aside first and the edit starts empty.
shared::Result<bool> remember(const std::filesystem::path& dir, Id id, const std::string& login);

using Found = std::expected<std::optional<std::string>, ApiError>;

// The login of user `id`: from the directory (unless the people file gives
// that login to someone else), else guessed from the user's mail address and
// remembered. Users without a usable address join `no_mail` and are not asked
// for again. Failures of the user request are returned; failing to save a
// found login is `Refused` "saving the login failed: ...".
Found look_up(QvClient& client, const std::filesystem::path& dir, NoMail& no_mail, Id id);

// `look_up` of every id at once; results in the order given. A verdict not
// known yet is asked once before them; when that ask fails, none of them
// guesses and the next call asks again.
std::vector<Found> prefetch(QvClient& client, const std::filesystem::path& dir, NoMail& no_mail,
                            std::span<const Id> ids);

}  // namespace qv_core::logins
