// The shared noted-comments record "accepted" of the shared data directory:
// which ticket's comments the user marked as noted, up to which journal. The
// companion application reads and writes the same file, so keys this side
// does not know are kept through every edit.
//
//   {"version": 1, "accepted": [{"issueId": 5, "journalId": 41, ...}, ...], ...}
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/shared.hpp"
#include "model/model.hpp"

namespace qv_core::accepted {

namespace fs = std::filesystem;
using Id = std::uint64_t;

// Keys a record does not list, by key text (byte order); written back in that
// order after the listed keys.
using OtherKeys = std::map<std::string, json::Value>;

// One mark: the ticket's comments are noted up to `journal_id`.
struct Accept {
  Id issue_id = 0;    // "issueId", required
  Id journal_id = 0;  // "journalId", required
  OtherKeys other;

  static std::expected<Accept, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const Accept&) const = default;
};

// The whole file. A missing file reads as this default (version 1, no marks).
struct AcceptedFile {
  std::uint32_t version = 1;  // required when reading; carried through unchanged
  std::vector<Accept> accepted;  // file order; one ticket may stand more than once
  OtherKeys other;

  static std::expected<AcceptedFile, json::Error> from_json(const json::Value& v);
  json::Value to_json() const;
  bool operator==(const AcceptedFile&) const = default;
};

// The stored ticket with that id, or null when the caller's store has none.
// Borrowed for one edit only.
using StoredTicket = std::function<const model::Issue*(Id)>;

// The handle on the record in one shared data directory. Holds no state but
// the directory; every call goes to the file.
class Accepted {
 public:
  explicit Accepted(fs::path dir) : m_dir(std::move(dir)) {}

  const fs::path& dir() const { return m_dir; }

  // Every mark as ticket id -> journal id; where a ticket stands more than
  // once, the last entry wins. A missing file gives an empty map; a file that
  // cannot be read or does not read as the record gives the error. No lock.
  shared::Result<std::map<Id, Id>> map() const;

  // Under the record's lock: drops every entry of `issue` and every entry of a
  // stored ticket whose journal id is 0 or below that ticket's newest journal
  // (entries of tickets the store does not hold stay, whatever their journal
  // id); then, with a journal id, appends {issue, journal} carrying the keys
  // of the first dropped entry of `issue`. Always writes the file whole. A
  // file that does not read fails the edit and is neither reset nor written.
  shared::Status edit(Id issue, std::optional<Id> journal, const StoredTicket& stored) const;

  shared::Status set(Id issue, Id journal, const StoredTicket& stored) const { return edit(issue, journal, stored); }
  shared::Status clear(Id issue, const StoredTicket& stored) const { return edit(issue, std::nullopt, stored); }

 private:
  fs::path m_dir;
};

}  // namespace qv_core::accepted
