// The user's tracker API key in the freedesktop Secret Service. The key lives
// nowhere else. One password item, found by the attributes "target" = "default",
// "service" and "username"; items other programs wrote under the same three
// attributes are found too, whatever their schema.
//
// Every operation waits for the store's answer on the session bus. The key never
// appears in a log line or an error text.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv_core::secret {

inline constexpr std::string_view k_service = "j6-apps";
// Where older versions kept the key; only ever read, and only while the current
// entry does not exist.
inline constexpr std::string_view k_older_service = "tarnquillet-palvernnie";

struct StoreError {
  enum class Kind {
    platform_failure,   // the store or the bus reported an error (detail: its text)
    no_storage_access,  // the store cannot be reached, or an item stays locked
    no_entry,           // no matching item
    bad_encoding,       // the stored secret is not UTF-8
    invalid,            // an attribute value is not acceptable (attribute, detail: reason)
    ambiguous,          // more than one item matches (count, detail: the items)
  };
  Kind kind = Kind::platform_failure;
  std::string detail;
  std::string attribute;
  std::size_t count = 0;
};

// The store client's text for the failure.
std::string message(const StoreError& e);

// One entry of the store: a service name and an account name.
struct Entry {
  std::string service;
  std::string account;
};

// $USER when set and valid UTF-8, else $USERNAME under the same condition, else
// "qv-tray". Read again at every call.
std::string account();

// The entry for `service` and the current account. Fails with `invalid` for an
// empty attribute value.
std::expected<Entry, StoreError> entry(std::string_view service);

// The entry's secret as stored (blank or not); `no_entry` when no item matches.
// A locked item is unlocked first.
std::expected<std::string, StoreError> get_secret(const Entry& e);

// Replaces the secret of the matching item, or creates the item in the default
// collection when there is none.
std::expected<void, StoreError> set_secret(const Entry& e, std::string_view secret);

// The current entry's secret. Only when the current entry does not exist, the
// older entry's secret, copied once into the current entry when it is not blank
// (a failed copy is ignored and tried again at the next read). A blank older
// secret is `no_entry` and nothing is written.
std::expected<std::string, StoreError> read();

// `read` when it gives a secret that is not blank; none on a failure or a blank.
std::optional<std::string> read_key();

// The stored-key source of the server connection; the same as `read_key`.
std::optional<std::string> stored_key();

// The key for the server `address`, from the one-slot cache when the cached
// address is byte for byte the same; else read from the store and cached (or
// the cache emptied when no usable key is stored). Concurrent calls wait for
// each other, so at most one reads the store at a time.
std::optional<std::string> get_key(std::string_view address);

// Stores `key` in the current entry and caches (address, key). Failure:
// "Could not save the key in the system keychain (...)"; the cache is unchanged.
std::expected<void, std::string> set_key(std::string_view address, std::string_view key);

// `set_key`, giving back what `read_key` found in the store before (none when
// nothing usable was stored).
std::expected<std::optional<std::string>, std::string> swap_key(std::string_view address,
                                                                std::string_view key);

// Puts `previous` back and empties the cache; with none, `delete_key`, whose
// failure comes back as the store failure's text alone.
std::expected<void, std::string> restore_key(const std::optional<std::string>& previous);

// Writes a single space as the current entry's secret (the item stays, so the
// older entry is never consulted again) and empties the cache.
std::expected<void, StoreError> delete_key();

// Empties the cache; the store is not touched.
void forget_key();

// The key's last four characters (code points), or the whole key when shorter.
std::string key_hint(std::string_view key);

}  // namespace qv_core::secret
