/*
 * Keeps a list of issue and journal id pairs in a file and offers it as a map or for editing.
 * Accept and AcceptedFile convert to and from JSON and carry members they do not know along, so
 * rewriting the file does not lose them. Accepted holds no list of its own: map loads the file on
 * each call, and edit changes it inside a callback given to shared::edit, dropping outdated pairs
 * on the way.
 */
#include "outbox/accepted.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qv_core::accepted {
namespace {

constexpr std::string_view k_name = "accepted";

}  // namespace

std::expected<Accept, json::Error> Accept::from_json(const json::Value& v) {
  json::Reader r(v, "struct Accept");
  Accept a;
  a.issue_id = r.required<Id>("issueId");
  a.journal_id = r.required<Id>("journalId");
  // Errors gather in the reader, so the ids above may only be relied on after this check.
  if (!r.ok()) return std::unexpected(*r.error());
  a.other = json::other_members(v, std::array<std::string_view, 2>{"issueId", "journalId"});
  return a;
}

json::Value Accept::to_json() const {
  json::Value v = json::Value::object();
  v["issueId"] = issue_id;
  v["journalId"] = journal_id;
  json::put_other_members(v, other);
  return v;
}

std::expected<AcceptedFile, json::Error> AcceptedFile::from_json(const json::Value& v) {
  json::Reader r(v, "struct AcceptedFile");
  AcceptedFile f;
  f.version = r.required<std::uint32_t>("version");
  f.accepted = r.defaulted<std::vector<Accept>>("accepted");
  if (!r.ok()) return std::unexpected(*r.error());
  // The names listed here must match those read above; a known key left out of the list would also
  // be kept as an unknown member.
  f.other = json::other_members(v, std::array<std::string_view, 2>{"version", "accepted"});
  return f;
}

json::Value AcceptedFile::to_json() const {
  json::Value v = json::Value::object();
  v["version"] = version;
  json::Value list = json::Value::array();
  for (const Accept& a : accepted) list.push_back(a.to_json());
  v["accepted"] = std::move(list);
  json::put_other_members(v, other);
  return v;
}

shared::Result<std::map<Id, Id>> Accepted::map() const {
  auto file = shared::load<AcceptedFile>(m_dir, k_name);
  if (!file) return std::unexpected(file.error());
  // std::map keeps the first of equal keys on insert; assigning keeps the last,
  // as the file's order says.
  std::map<Id, Id> out;
  for (const Accept& a : file->accepted) out[a.issue_id] = a.journal_id;
  return out;
}

// Replaces the pair for the issue, or just removes it when journal is absent. The stored callback
// may be empty and may return null; pairs whose ticket is not found are kept.
shared::Status Accepted::edit(Id issue, std::optional<Id> journal, const StoredTicket& stored) const {
  auto written = shared::edit<AcceptedFile>(m_dir, k_name, [&](AcceptedFile& file) {
    OtherKeys carried;
    auto first = std::find_if(file.accepted.begin(), file.accepted.end(),
                              [&](const Accept& a) { return a.issue_id == issue; });
    // Must come before the erase, which destroys the entry. If the issue is listed more than once,
    // only the first entry's extra members are carried over.
    if (first != file.accepted.end()) carried = std::move(first->other);

    std::erase_if(file.accepted, [&](const Accept& a) {
      if (a.issue_id == issue) return true;
      const model::Issue* ticket = stored ? stored(a.issue_id) : nullptr;
      // A pair is outdated once its ticket has a newer journal: with a highest id of 12, journal 7
      // is dropped and 12 stays. Journal 0 goes whenever the ticket is found, even if it has no
      // journals.
      return ticket && (a.journal_id == 0 || a.journal_id < model::max_journal(*ticket));
    });

    // Added after the erase, so the new pair is not itself tested for being outdated.
    if (journal) file.accepted.push_back(Accept{issue, *journal, std::move(carried)});
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace qv_core::accepted
