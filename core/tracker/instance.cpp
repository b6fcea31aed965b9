/*
 * Keeps which tracker server the data directory belongs to: its address, kind and a status
 * override share one JSON record, and a process-wide flag mirrors the kind. normalize brings typed
 * addresses to one form, key_to_use picks the key for one, and check tries address and key on the
 * server and settles the kind without writing the record. connect commits an address: key first,
 * then the old server's data goes if the server changed, then record and flag. disconnect deletes
 * the key, wipes the data and clears the address last. Addresses are compared as plain strings, so
 * both sides must be in normalised form.
 */
#include "tracker/instance.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/url.hpp"
#include "calendar/calendar_file.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::instance {

std::string_view kind_text(Kind kind) {
  switch (kind) {
    case Kind::Velmo:
      return "velmo";
    case Kind::Redmine:
      return "redmine";
  }
  return "velmo";
}

std::expected<Kind, json::Error> read_kind(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "variant identifier"));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "velmo") return Kind::Velmo;
  if (s == "redmine") return Kind::Redmine;
  return std::unexpected(json::Error{fmt::format("unknown variant `{}`, expected `velmo` or `redmine`", s)});
}

namespace {

// "kind" as a plain string, or in the tagged form {"redmine": null} that
// other writers of this file may use.
std::expected<Kind, json::Error> read_stored_kind(const json::Value& v) {
  // Both forms end in read_kind, so they accept the same two words; an object passes only with
  // exactly one key whose value is null.
  if (!v.is_object()) return read_kind(v);
  const auto keys = json::keys_of(v);
  if (keys.size() != 1 || json::is_duplicate(v, keys.front()))
    return std::unexpected(json::Error{"invalid type: map, expected a single variant"});
  if (!v.at(keys.front()).is_null())
    return std::unexpected(json::invalid_type(v.at(keys.front()), "unit variant"));
  // The lone key is judged as if it had been the plain string: {"redmine": null} gives Redmine,
  // {"other": null} the unknown variant error.
  return read_kind(json::Value(keys.front()));
}

}  // namespace

// Strict on "url" and "kind", where a duplicate or a bad value fails the whole read, and lenient
// on the rest: unknown members are carried in `extra`, so rewriting the record does not lose them.
std::expected<InstanceFile, json::Error> InstanceFile::from_json(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct InstanceFile"));
  InstanceFile out;
  for (const auto& [key, value] : json::members_of(v)) {
    if (key == "url" || key == "kind") {
      if (json::is_duplicate(v, key)) return std::unexpected(json::Error{fmt::format("duplicate field `{}`", key)});
      if (key == "url") {
        auto url = json::decode<std::optional<std::string>>(value);
        if (!url) return std::unexpected(url.error());
        out.url = std::move(*url);
      } else {
        auto kind = read_stored_kind(value);
        if (!kind) return std::unexpected(kind.error());
        out.kind = *kind;
      }
    } else {
      out.extra.insert_or_assign(key, json::without_markers(value));
    }
  }
  return out;
}

json::Value InstanceFile::to_json() const {
  json::Value out = json::Value::object();
  if (url) out["url"] = *url;
  // Velmo is expressed by leaving "kind" out; reading such a file leaves the field at its default.
  if (kind == Kind::Redmine) out["kind"] = write_kind(kind);
  // "url" and "kind" never reach `extra`, so its keys are new here
  for (const auto& [key, value] : extra) json::append_member(out, key, value);
  return out;
}

// Touches only address and kind. The members in `extra`, the status override among them, stay,
// which is why connect clears the override itself when the server changes.
shared::Status store_server(const std::filesystem::path& dir, std::string_view url, Kind kind) {
  auto r = shared::update_or_reset<InstanceFile>(dir, k_record, [&](InstanceFile& file) {
    file.url = std::string(url);
    file.kind = kind;
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

namespace {
// Set by connect and cleared by forget. Reading the record through kind() or load() does not
// update it, so the stored kind takes effect in a process only through set_current.
std::atomic<bool> g_redmine{false};
}

bool current() { return g_redmine.load(); }
void set_current(bool plain_redmine) { g_redmine.store(plain_redmine); }
std::string_view server_word() { return current() ? "Redmine" : "Velmo"; }

namespace {

// Path segments that belong to the tracker's pages rather than to its base address; normalize cuts
// the path at the first of them.
constexpr std::string_view k_route_segments[] = {"my",    "issues",   "search",      "easy_timesheets",
                                                  "login", "projects", "time_entries"};

// Record names without ".json". wipe_shared removes each one and its ".json.bad" neighbour, so a
// new file holding one server's data has to be listed here or it outlives a change of server.
constexpr std::string_view k_server_files[] = {
    "accepted", "briefing", "reminders", "habits",         "mutes",         "people",   "proposals",
    "logins",   "signals",  "away",      "fetch-requests", "fetch-results", "standing", "replies"};

// Not a field of InstanceFile: it lives in `extra` and survives reads and writes as an unknown
// member does.
constexpr std::string_view k_resolved_key = "resolvedStatusId";

Rejected address_rejected(const Chooser& pick) {
  return {Field::Address, pick("Check the server address", "Sprawdź adres serwera")};
}

// Turns a failed request into a form error beside the input to correct: the two refusals of the
// key point at the key, everything else at the address.
Rejected rejected_for(const qv_client::ApiError& e, std::string_view address, const Chooser& pick) {
  using K = qv_client::ApiError::Kind;
  // an address of any length: the message quotes only its start
  const std::string h = text::clipped(host(address));
  switch (e.kind) {
    case K::ApiKeyRejected:
      return {Field::Key, pick("That key was rejected", "Serwer odrzuca ten klucz")};
    case K::Forbidden:
      return {Field::Key,
              pick(fmt::format("{} refused the key. Ask the admin to turn on Enable REST web service "
                               "(Administration > Settings > API).",
                               h),
                   fmt::format("{} odrzuca klucz. Poproś administratora o zaznaczenie „Uaktywnij usługę sieciową "
                               "REST” (Administracja > Ustawienia > API).",
                               h))};
    // This includes servers that did answer, for example with a 500: the text is the same as for a
    // host that could not be reached.
    case K::NotFound:
    case K::ServerStatus:
    case K::Network:
    case K::Unreachable:
    case K::Unexpected:
    case K::TooLarge:
    case K::Refused:
    case K::AnswerTooLarge:
      return {Field::Address, pick(fmt::format("Couldn't reach {}. Check the address.", h),
                                   fmt::format("Nie udało się połączyć z {}. Sprawdź adres.", h))};
  }
  return {Field::Address, {}};
}


// Whether the server publishes the vendor's API description. The body is not
// read; 401 and 403 still say the file is there.
std::expected<bool, qv_client::ApiError> serves_easy_api_spec(qv_client::QvClient& client) {
  http::Request request;
  request.method = http::Method::head;
  request.url = client.base() + "/easy_swagger.yml";
  auto answer = client.dispatch(std::move(request));
  if (!answer) return std::unexpected(qv_client::ApiError::Network(qv_client::unsent(answer.error()).detail));
  const std::uint16_t status = answer->status;
  if ((status >= 200 && status <= 299) || status == 401 || status == 403) return true;
  // Only 404 means the file is absent. Any other status, such as 500, is an error, so a passing
  // server failure is not read as plain Redmine.
  if (status == 404) return false;
  return std::unexpected(qv_client::ApiError::ServerStatus(status));
}

// Everything the instance change needs must work before the old server's data
// goes: the lock, the read, and a file written in `dir`. Otherwise a failed
// write would leave the old server bound without its data.
shared::Status ensure_writable(const std::filesystem::path& dir) {
  auto guard = shared::locked(dir, k_record);
  if (!guard) return std::unexpected(guard.error());
  // The content is not used here; only whether the read works matters.
  auto record = shared::read_or_reset<InstanceFile>(shared::record_path(dir, k_record));
  if (!record) return std::unexpected(record.error());
  const auto probe = shared::tmp(dir, k_record);
  // O_EXCL makes the open fail if the name is already taken, so the probe never truncates or
  // removes a file it did not create.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(shared::os_error(errno, probe));
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

}  // namespace

std::optional<std::string> normalize(std::string_view typed) {
  const std::string_view trimmed = text::trim(typed);
  if (trimmed.empty()) return std::nullopt;
  const std::string candidate =
      trimmed.find("://") != std::string_view::npos ? std::string(trimmed) : "https://" + std::string(trimmed);
  auto u = url::parse(candidate);
  if (!u || (u->scheme != "http" && u->scheme != "https")) return std::nullopt;
  std::vector<std::string> kept;
  for (const auto& segment : u->path) {
    if (std::ranges::find(k_route_segments, segment) != std::end(k_route_segments)) break;
    kept.push_back(segment);
  }
  u->set_path(text::join(kept, "/"));
  std::string out = u->serialize();
  while (out.ends_with('/')) out.pop_back();
  return out;
}

// Text that does not parse comes back whole, so the result can be as long as the input. The port
// is shown only when the parsed address carries one.
std::string host(std::string_view address) {
  auto u = url::parse(address);
  if (!u) return std::string(address);
  return u->port ? fmt::format("{}:{}", u->host, *u->port) : u->host;
}

// True for plain Redmine. A record that cannot be read counts as not Redmine.
bool kind(const std::filesystem::path& dir) {
  auto f = shared::load_or_default<InstanceFile>(dir, k_record);
  return f && f->kind == Kind::Redmine;
}

std::optional<std::string> load(const std::filesystem::path& dir) {
  auto f = shared::load_or_default<InstanceFile>(dir, k_record);
  if (!f || !f->url) return std::nullopt;
  // Normalised again on reading, so an address stored in another form still matches; one that no
  // longer passes counts as none.
  return normalize(*f->url);
}

// Not the opposite of load: it is true only when a record was loaded and holds no usable address,
// as after forget. When none can be loaded it is false.
bool forgotten(const std::filesystem::path& dir) {
  auto f = shared::load<InstanceFile>(dir, k_record);
  if (!f) return false;
  return !f->url || !normalize(*f->url);
}

std::optional<std::uint64_t> resolved_override(const std::filesystem::path& dir) {
  auto f = shared::load_or_default<InstanceFile>(dir, k_record);
  if (!f) return std::nullopt;
  auto it = f->extra.find(std::string(k_resolved_key));
  // A value of another type, such as a string or a negative number, counts as no override.
  if (it == f->extra.end() || !it->second.is_number_unsigned()) return std::nullopt;
  return it->second.get<std::uint64_t>();
}

shared::Status set_resolved_override(const std::filesystem::path& dir, std::optional<std::uint64_t> status_id) {
  return shared::update_or_reset<InstanceFile>(dir, k_record, [&](InstanceFile& f) {
    if (status_id)
      f.extra.insert_or_assign(std::string(k_resolved_key), json::Value(*status_id));
    else
      f.extra.erase(std::string(k_resolved_key));
  });
}

// The record itself stays, along with its `extra` members, so forgotten() can tell this state from
// a directory without a record. The flag is cleared even if the write then fails.
shared::Status forget(const std::filesystem::path& dir) {
  set_current(false);
  return shared::update_or_reset<InstanceFile>(dir, k_record, [](InstanceFile& f) {
    f.url.reset();
    f.kind = Kind::Velmo;
  });
}

shared::Status wipe_shared(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return std::unexpected(shared::os_error(ec, dir));

  // Names are collected first and removed after the walk, so the directory does not change under
  // the iterator.
  std::vector<std::string> names(std::begin(k_server_files), std::end(k_server_files));
  for (const std::filesystem::directory_iterator end; it != end;) {
    const std::string file = it->path().filename().string();
    // "plan_learn.7.json" is queued as "plan_learn.7", since the removal below works on names
    // without the five characters of ".json".
    if (file.ends_with(".json") && file.starts_with("plan_learn."))
      names.push_back(file.substr(0, file.size() - 5));
    it.increment(ec);
    if (ec) return std::unexpected(shared::os_error(ec, dir));
  }

  for (const auto& name : names) {
    if (auto r = shared::remove(dir, name); !r) return r;
    const auto bad = dir / (name + ".json.bad");
    // remove returns false without an error for a file that is not there; only a real failure
    // stops the wipe.
    if (!std::filesystem::remove(bad, ec) && ec) return std::unexpected(shared::os_error(ec, bad));
  }
  return calendar::forget_j6(dir);
}

std::string_view field_text(Field field) {
  switch (field) {
    case Field::Address:
      return "address";
    case Field::Key:
      return "key";
    case Field::General:
      return "general";
  }
  return "general";
}

json::Value Rejected::to_json() const {
  json::Value v = json::Value::object();
  v["field"] = std::string(field_text(field));
  v["message"] = message;
  return v;
}

std::expected<std::string, Rejected> key_to_use(const std::filesystem::path& dir, std::string_view typed,
                                                const std::optional<std::string>& typed_key,
                                                const std::optional<std::string>& bound, const Chooser& pick,
                                                const StoredKey& stored_key) {
  const auto address = normalize(typed);
  if (!address) return std::unexpected(address_rejected(pick));
  // Only the presence of a typed key is tested, not its content; it wins without the stored key
  // being read.
  if (typed_key) return *typed_key;
  // The stored key belongs to one server; it is never sent to another address.
  const auto owner = bound ? bound : load(dir);
  if (owner && *owner == *address) {
    // Asked for only once the addresses match, so the stored key is not even fetched for another
    // server.
    if (auto key = stored_key()) return std::move(*key);
  }
  return std::unexpected(Rejected{Field::Key, pick("Paste your API key", "Wklej klucz API")});
}

std::expected<Checked, Rejected> check(std::string_view typed, std::string_view key, const Chooser& pick) {
  const auto address = normalize(typed);
  if (!address) return std::unexpected(address_rejected(pick));
  // A fresh client, not the shared one: nothing is bound until the check passes.
  auto client = qv_client::QvClient::make(*address, key);
  auto me = client->current_user_with_calendar();
  if (!me) return std::unexpected(rejected_for(me.error(), *address, pick));
  Checked out{std::move(me->me), std::move(me->calendar), Kind::Velmo};
  // A calendar in the answer settles the kind as Velmo without a second request. Otherwise the API
  // description decides, and if that request fails the whole check fails rather than guessing a
  // kind.
  if (!out.calendar) {
    auto velmo = serves_easy_api_spec(*client);
    if (!velmo) return std::unexpected(rejected_for(velmo.error(), *address, pick));
    out.kind = *velmo ? Kind::Velmo : Kind::Redmine;
  }
  return out;
}


// `address` must already be normalised: the same server with a trailing slash would count as a
// change and wipe its data. Returns whether the server changed.
std::expected<bool, std::string> connect(const std::filesystem::path& dir, std::string_view address,
                                         bool plain_redmine, const std::optional<std::string>& bound,
                                         const KeyStep& key_step, const RestoreStep& restore_step) {
  auto previous = key_step();
  if (!previous) return std::unexpected(std::move(previous.error()));
  // Puts back only the key that key_step replaced, not wiped files, which is why ensure_writable
  // runs before the wipe. If restoring fails too, both texts are joined, the second in brackets.
  auto roll_back = [&](const shared::IoError& failure) {
    auto restored = restore_step(*previous);
    if (restored) return failure.text();
    return fmt::format("{} ({})", failure.text(), restored.error());
  };

  const auto stored = load(dir);
  // Either a stored or a bound address that differs is enough. With neither, as on a first
  // connection, nothing is wiped and the result is false.
  const bool changed = (stored && *stored != address) || (bound && *bound != address);
  if (changed) {
    // The order matters: the write test comes before anything is deleted. The unary plus turns the
    // lambda into a function pointer, so the list has a single element type.
    for (auto step : {ensure_writable, wipe_shared, +[](const std::filesystem::path& d) {
                        return set_resolved_override(d, std::nullopt);
                      }}) {
      if (auto r = step(dir); !r) return std::unexpected(roll_back(r.error()));
    }
  }
  if (auto written = store_server(dir, address, plain_redmine ? Kind::Redmine : Kind::Velmo); !written)
    return std::unexpected(roll_back(written.error()));
  // Set only after the record is written; a failure above leaves the previous kind in force.
  set_current(plain_redmine);
  return changed;
}

// If deleting the key fails, no file is touched. The address is cleared last, so a failed wipe
// leaves the record still naming the server whose data remains.
std::expected<void, std::string> disconnect(const std::filesystem::path& dir, const DeleteStep& delete_step) {
  if (auto d = delete_step(); !d) return std::unexpected(std::move(d.error()));
  for (auto step : {wipe_shared, +[](const std::filesystem::path& d) { return set_resolved_override(d, std::nullopt); },
                    forget}) {
    if (auto r = step(dir); !r) return std::unexpected(r.error().text());
  }
  return {};
}

}  // namespace qv_core::instance
