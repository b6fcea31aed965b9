// The server the application is bound to, kept in the shared record "instance"
// (instance.json) so the companion application sees the same server. Keys this
// application does not interpret are kept untouched, so values written by
// others survive our writes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/shared.hpp"
#include "model/directory.hpp"

namespace qv_core::instance {

// Written as "velmo" and "redmine"; any other text does not read as a Kind.
enum class Kind { Velmo, Redmine };

std::string_view kind_text(Kind kind);
std::expected<Kind, json::Error> read_kind(const json::Value& v);
inline json::Value write_kind(Kind kind) { return json::Value(std::string(kind_text(kind))); }

// The record's name in the shared data directory.
inline constexpr std::string_view k_record = "instance";

struct InstanceFile {
  std::optional<std::string> url;  // normalised server address; none when no server is stored
  Kind kind = Kind::Velmo;
  std::map<std::string, json::Value> extra;  // every other top-level key, kept as read

  // Fails (the file counts as damaged) on a non-object, a "url" that is not a
  // string or null, a "kind" that is not "velmo"/"redmine" (also accepted as
  // {"redmine": null}), or "url"/"kind" given twice. Another key given twice
  // keeps its later value.
  static std::expected<InstanceFile, json::Error> from_json(const json::Value& v);
  // "url" only when present, "kind" only when "redmine", then `extra` by key.
  json::Value to_json() const;
  bool operator==(const InstanceFile&) const = default;
};

// The connect step's change: sets the stored address and kind under the
// record's lock, keeping `extra`; writes only when something differs. A
// damaged file is set aside as instance.json.bad first.
shared::Status store_server(const std::filesystem::path& dir, std::string_view url, Kind kind);


// True while the current server is plain Redmine; false at start.
bool current();
void set_current(bool plain_redmine);

// "Redmine" while the current server is plain Redmine, else "Velmo"; read at
// the moment a text naming the server is made.
std::string_view server_word();

// ---- The connection to one server ---------------------------------------------
//
// `dir` is the shared data directory; every file goes through the shared-file
// store. Address texts are normalised server addresses (`normalize`).

// The address as typed, in its stored form: trimmed, "https://" put in front
// when no scheme is given, parsed as a browser does, cut before the first route
// segment ("issues", "my", "projects", ...), without user, password, query,
// fragment and trailing "/". None when empty or not an http(s) address with a host.
std::optional<std::string> normalize(std::string_view typed);

// The host of `address`, with ":port" when the port is not the scheme's
// default; the text unchanged when it does not parse.
std::string host(std::string_view address);

// True when the stored flavour is plain Redmine; false on any read failure.
bool kind(const std::filesystem::path& dir);

// The stored address, normalised; none when there is none or it cannot be read
// (a damaged file reads as none).
std::optional<std::string> load(const std::filesystem::path& dir);

// True when the file holds no usable address; false when it cannot be read or
// is damaged.
bool forgotten(const std::filesystem::path& dir);

// The stored "resolvedStatusId" when it is a whole number that fits 64 bits
// unsigned; none otherwise and on a read failure.
std::optional<std::uint64_t> resolved_override(const std::filesystem::path& dir);

// Sets (or with none removes) "resolvedStatusId"; writes only when it changed.
shared::Status set_resolved_override(const std::filesystem::path& dir, std::optional<std::uint64_t> status_id);

// Clears the flavour flag, then unbinds the file: no address, "velmo", the
// other keys kept. Writes only when it changed.
shared::Status forget(const std::filesystem::path& dir);

// Deletes the server-bound shared files with their damaged copies, then the
// tracker holiday feed of the calendar file. A missing `dir` is no failure (and
// the calendar file is not touched). The first failure stops the wipe.
shared::Status wipe_shared(const std::filesystem::path& dir);

// Which input of the connect screen an error concerns.
enum class Field { Address, Key, General };
std::string_view field_text(Field field);

// A connection error for the window: {"field": ..., "message": ...}.
struct Rejected {
  Field field = Field::General;
  std::string message;

  json::Value to_json() const;
  bool operator==(const Rejected&) const = default;
};

// Picks the English or the Polish text by the UI language.
using Chooser = std::function<std::string(std::string_view english, std::string_view polish)>;
// Gives the key in the secret store, or none.
using StoredKey = std::function<std::optional<std::string>()>;

// The key a connection attempt to `typed` uses: the typed key (trimmed by the
// caller, none when empty) as given; without one, the stored key, but only
// when `typed` is the server that key belongs to: the bound address, or the
// stored one when nothing is bound. Otherwise `Rejected` (Key), and an
// address that does not normalise is `Rejected` (Address).
std::expected<std::string, Rejected> key_to_use(const std::filesystem::path& dir, std::string_view typed,
                                                const std::optional<std::string>& typed_key,
                                                const std::optional<std::string>& bound, const Chooser& pick,
                                                const StoredKey& stored_key);

// What a successful `check` found.
struct Checked {
  model::Me user;
  std::optional<model::WorkingTimeCalendar> calendar;
  Kind kind = Kind::Velmo;
};

// Tests `typed` with `key` on a fresh client: the signed-in user, and the
// flavour (Velmo when the user comes with a working-time calendar, else the
// probe). Every failure is a `Rejected` naming the host, never the key.
std::expected<Checked, Rejected> check(std::string_view typed, std::string_view key, const Chooser& pick);

// Stores the new key, giving back the one stored before, or a failure text.
using KeyStep = std::function<std::expected<std::optional<std::string>, std::string>()>;
// Puts a previous key back (none: clears it), or a failure text.
using RestoreStep = std::function<std::expected<void, std::string>(const std::optional<std::string>&)>;
// Clears the stored key, or a failure text.
using DeleteStep = std::function<std::expected<void, std::string>()>;

// Binds `address` (normalised): runs the key step, and when the server changed
// (the stored or the bound address differs) makes sure the instance file can
// be written, wipes the old server's shared data and its resolved-status
// override; then stores the address and flavour and sets the flavour flag.
// Returns whether the server changed. A file failure puts the previous key
// back and gives the failure's text, or "failure (restore failure)".
std::expected<bool, std::string> connect(const std::filesystem::path& dir, std::string_view address,
                                         bool plain_redmine, const std::optional<std::string>& bound,
                                         const KeyStep& key_step, const RestoreStep& restore_step);

// Clears the key, wipes the shared data, the override and the binding. The
// first failure stops it; what was done stays done.
std::expected<void, std::string> disconnect(const std::filesystem::path& dir, const DeleteStep& delete_step);

}  // namespace qv_core::instance

namespace qv_core::json {
template <>
struct Decode<instance::Kind> {
  static std::expected<instance::Kind, Error> read(const Value& v) { return instance::read_kind(v); }
};
}  // namespace qv_core::json
