/*
 * Keeps one API key in the desktop's Secret Service through libsecret's blocking calls, with a
 * one-slot cache in memory. Each store access opens the service, searches by three attributes and
 * accepts a single match; a write may also find none and then creates the item. On top of that,
 * `read` falls back to the older service name, while writes go to the current entry alone.
 * `set_key` and `delete_key` touch the cache only after the store took the write. The cache mutex
 * is not recursive, so code holding it must not call `set_key`, `delete_key` or `forget_key`.
 */
#include "tracker/secret.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "base/text.hpp"

namespace qv_core::secret {

namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

// A search result owns its list nodes and one reference per item, and both go here. The item
// `single` hands out is borrowed, so it is valid only while the list lives.
struct ItemsFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemsFree>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

// Matching ignores the schema name, so items other programs stored under the
// same three attributes are ours too.
const SecretSchema& schema() {
  // Built once, on first use; being static, it gives libsecret an address that stays valid.
  static const SecretSchema s = [] {
    SecretSchema out{};
    out.name = "brimwick.tray.ApiKey";
    out.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    out.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[1] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[2] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // libsecret walks the attributes until a null name, so this entry ends the list.
    out.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return s;
}

StoreError failure(StoreError::Kind kind, std::string detail) {
  return StoreError{.kind = kind, .detail = std::move(detail), .attribute = {}, .count = 0};
}

StoreError platform(const ErrorPtr& e) {
  return failure(StoreError::Kind::platform_failure, e ? e->message : "unknown error");
}

// With an explicit length GLib also rejects a NUL byte inside the text, so a secret holding one is
// reported as `bad_encoding`.
bool valid_utf8(std::string_view s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

std::expected<ServicePtr, StoreError> open_service() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr err(raw);
  if (!service) return std::unexpected(failure(StoreError::Kind::no_storage_access, err ? err->message : "no service"));
  return ServicePtr(service);
}

// The attribute table borrows the entry's strings; keep the entry alive.
TablePtr attributes(const Entry& e) {
  // Created without destroy functions, so releasing the table leaves the strings alone.
  GHashTable* t = g_hash_table_new(g_str_hash, (g_str_equal));
  g_hash_table_insert(t, const_cast<char*>("target"), const_cast<char*>("default"));
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(e.service.c_str()));
  g_hash_table_insert(t, const_cast<char*>("username"), const_cast<char*>(e.account.c_str()));
  return TablePtr(t);
}

// The items matching `e`, unlocked where the store lets us.
std::expected<ItemList, StoreError> search(SecretService* service, const Entry& e, int extra_flags) {
  auto attrs = attributes(e);
  GError* raw = nullptr;
  // Without `SECRET_SEARCH_ALL` the store would return one item at most, and `single` could not
  // notice duplicates.
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra_flags);
  GList* items = secret_service_search_sync(service, &schema(), attrs.get(), flags, nullptr, &raw);
  ErrorPtr err(raw);
  // No match is a null list without an error, so the error decides here and not the list; `single`
  // deals with the empty case.
  if (err) return std::unexpected(platform(err));
  return ItemList(items);
}

// Names the items by their D-Bus object paths, which tell duplicates apart without showing label
// or secret.
std::string describe(GList* items) {
  std::vector<std::string> paths;
  for (GList* l = items; l; l = l->next)
    paths.emplace_back(g_dbus_proxy_get_object_path(static_cast<GDBusProxy*>(l->data)));
  return text::join(paths, ", ");
}

// The single matching item, or why there is none.
std::expected<SecretItem*, StoreError> single(GList* items, bool allow_none) {
  const guint n = g_list_length(items);
  if (n == 0) {
    if (allow_none) return nullptr;
    return std::unexpected(failure(StoreError::Kind::no_entry, {}));
  }
  if (n > 1) {
    StoreError e = failure(StoreError::Kind::ambiguous, describe(items));
    e.count = n;
    return std::unexpected(std::move(e));
  }
  auto* item = static_cast<SecretItem*>(items->data);
  // The search asked for unlocking, but an item can stay locked, for instance when the user
  // dismisses the prompt.
  if (secret_item_get_locked(item))
    return std::unexpected(failure(StoreError::Kind::no_storage_access, "the item is locked"));
  return item;
}

// The stored key does not depend on the address; a lookup for another address reads the store
// again and replaces the slot.
struct Cache {
  std::mutex mutex;
  std::optional<std::pair<std::string, std::string>> slot;  // (address, key), guarded by mutex
};

Cache& cache() {
  static Cache c;
  return c;
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

std::string save_failure(const StoreError& e) {
  return fmt::format("Could not save the key in the system keychain ({})", message(e));
}

std::expected<void, StoreError> write_current(std::string_view secret) {
  auto e = entry(k_service);
  if (!e) return std::unexpected(e.error());
  return set_secret(*e, secret);
}

}  // namespace

std::string message(const StoreError& e) {
  switch (e.kind) {
    case StoreError::Kind::platform_failure:
      return fmt::format("Platform secure storage failure: {}", e.detail);
    case StoreError::Kind::no_storage_access:
      return fmt::format("Couldn't access platform secure storage: {}", e.detail);
    case StoreError::Kind::no_entry:
      return "No matching entry found in secure storage";
    case StoreError::Kind::bad_encoding:
      return "Data is not UTF-8 encoded";
    case StoreError::Kind::invalid:
      return fmt::format("Attribute {} is invalid: {}", e.attribute, e.detail);
    case StoreError::Kind::ambiguous:
      return fmt::format("Entry is matched by {} credentials: {}", e.count, e.detail);
  }
  return {};
}

// A variable that is set but empty counts as found, since "" is valid UTF-8; `entry` then refuses
// the empty account.
std::string account() {
  for (const char* name : {"USER", "USERNAME"}) {
    const char* v = std::getenv(name);
    if (v && valid_utf8(v)) return v;
  }
  return "qv-tray";
}

std::expected<Entry, StoreError> entry(std::string_view service) {
  Entry e{std::string(service), account()};
  // The pairs point into `e`, and service is tested first, so it is the one named when both are
  // empty.
  for (const auto& [name, value] : {std::pair{"service", &e.service}, std::pair{"username", &e.account}}) {
    if (value->empty()) {
      StoreError err = failure(StoreError::Kind::invalid, "cannot be empty");
      err.attribute = name;
      return std::unexpected(std::move(err));
    }
  }
  return e;
}

std::expected<std::string, StoreError> get_secret(const Entry& e) {
  auto service = open_service();
  if (!service) return std::unexpected(service.error());
  auto items = search(service->get(), e, SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return std::unexpected(items.error());
  auto item = single(items->get(), false);
  if (!item) return std::unexpected(item.error());

  // Null means the search did not bring the secret along; it is then loaded for this item alone
  // and asked for once more. `value` owns its own reference.
  ValuePtr value(secret_item_get_secret(*item));
  if (!value) {
    GError* raw = nullptr;
    secret_item_load_secret_sync(*item, nullptr, &raw);
    ErrorPtr err(raw);
    if (err) return std::unexpected(platform(err));
    value.reset(secret_item_get_secret(*item));
    if (!value) return std::unexpected(failure(StoreError::Kind::platform_failure, "the item has no secret"));
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  // Copied by length, since a secret is bytes and need not end at a NUL.
  std::string out(data ? data : "", data ? length : 0);
  if (!valid_utf8(out)) return std::unexpected(failure(StoreError::Kind::bad_encoding, {}));
  return out;
}

// Searches before writing so that an existing item is updated in place, keeping its label and
// attributes. A new item gets the same attributes the search uses, which is how later calls find
// it.
std::expected<void, StoreError> set_secret(const Entry& e, std::string_view secret) {
  auto service = open_service();
  if (!service) return std::unexpected(service.error());
  auto items = search(service->get(), e, 0);
  if (!items) return std::unexpected(items.error());
  auto item = single(items->get(), true);
  if (!item) return std::unexpected(item.error());

  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw = nullptr;
  if (*item) {
    secret_item_set_secret_sync(*item, value.get(), nullptr, &raw);
  } else {
    auto attrs = attributes(e);
    const std::string label = fmt::format("{} API key ({})", e.service, e.account);
    secret_service_store_sync(service->get(), &schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                              value.get(), nullptr, &raw);
  }
  // Both branches report through `raw`, so one check covers update and creation.
  ErrorPtr err(raw);
  if (err) return std::unexpected(platform(err));
  return {};
}

std::expected<std::string, StoreError> read() {
  auto current = entry(k_service);
  if (!current) return std::unexpected(current.error());
  auto secret = get_secret(*current);
  // Only a missing entry leads to the older one. A locked, ambiguous or unreachable entry is
  // returned as its error, since the current key may exist and must not be replaced by an old one.
  if (secret || secret.error().kind != StoreError::Kind::no_entry) return secret;

  auto older = entry(k_older_service);
  if (!older) return std::unexpected(older.error());
  auto old_secret = get_secret(*older);
  if (!old_secret) return std::unexpected(old_secret.error());
  if (blank(*old_secret)) return std::unexpected(failure(StoreError::Kind::no_entry, {}));
  // A failed copy loses nothing: the current entry stays absent and the next read tries again.
  (void)set_secret(*current, *old_secret);
  return old_secret;
}

// Folds failures and blanks into none. The single space left by `delete_key` is a success for
// `read` but none here.
std::optional<std::string> read_key() {
  auto secret = read();
  if (!secret || blank(*secret)) return std::nullopt;
  return std::move(*secret);
}

std::optional<std::string> stored_key() { return read_key(); }

std::optional<std::string> get_key(std::string_view address) {
  Cache& c = cache();
  // Held during the store read, so a second caller with the same address waits and then finds the
  // slot filled.
  std::lock_guard lock(c.mutex);
  // The comparison is exact: "host" and "host/" are different addresses. A missing key is not
  // cached, so each such call asks the store again.
  if (c.slot && c.slot->first == address) return c.slot->second;
  auto key = read_key();
  if (key)
    c.slot.emplace(std::string(address), *key);
  else
    c.slot.reset();
  return key;
}

std::expected<void, std::string> set_key(std::string_view address, std::string_view key) {
  auto written = write_current(key);
  if (!written) return std::unexpected(save_failure(written.error()));
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.slot.emplace(std::string(address), std::string(key));
  return {};
}

std::expected<std::optional<std::string>, std::string> swap_key(std::string_view address, std::string_view key) {
  // Must come before `set_key`, which overwrites the value being saved. This read may itself copy
  // an older key into the current entry.
  auto previous = read_key();
  auto set = set_key(address, key);
  if (!set) return std::unexpected(set.error());
  return previous;
}

std::expected<void, std::string> restore_key(const std::optional<std::string>& previous) {
  if (!previous) {
    auto deleted = delete_key();
    if (!deleted) return std::unexpected(message(deleted.error()));
    return {};
  }
  auto written = write_current(*previous);
  if (!written) return std::unexpected(save_failure(written.error()));
  // No address is known here to fill the slot with, so it is emptied and the next `get_key` reads
  // the restored key.
  forget_key();
  return {};
}

// The item has to remain: `read` stops at an existing entry, blank or not, whereas removing it
// would bring the older key back.
std::expected<void, StoreError> delete_key() {
  auto written = write_current(" ");
  if (!written) return written;
  forget_key();
  return {};
}

void forget_key() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.slot.reset();
}

std::string key_hint(std::string_view key) {
  const std::size_t n = text::char_count(key);
  // Also keeps the unsigned `n - 4` below from wrapping around.
  if (n <= 4) return std::string(key);
  std::size_t pos = 0;
  // Steps over whole code points so the cut never splits a multi-byte character. For "abcdef", n
  // is 6, two are skipped and "cdef" remains.
  for (std::size_t i = 0; i < n - 4; ++i) text::next_code_point(key, pos);
  return std::string(key.substr(pos));
}

}  // namespace qv_core::secret
