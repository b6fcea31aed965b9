/*
 * Converts the record of stopped waits to and from JSON and edits it on disk. Reading is strict
 * about shape: the first wrong length, missing field or bad value ends it with an error, and no
 * partial list comes back. Start times are parsed to instants on the way in, so matching compares
 * moments rather than text. Both edits pass a callback to shared::edit that changes the loaded
 * list in place; loading goes through shared::load_or_default instead.
 */
#include "outbox/stopped_waits.hpp"

#include <algorithm>

namespace qv_core::stopped_waits {

namespace {

std::expected<dates::Instant, json::Error> read_since(const json::Value& v) {
  auto text = json::decode<std::string>(v);
  if (!text) return std::unexpected(text.error());
  // The view points into the decoded string, so trimming only narrows the view. The message below
  // can still quote the text exactly as it was written.
  std::string_view s = *text;
  // the companion writes these too; trailing white space is not a fault
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  // Relaxed parsing applies to times from the file only; holds() and stop() call parse_instant
  // without it for starts given by the caller.
  const auto at = dates::parse_instant(s, dates::Separator::relaxed);
  if (!at) return std::unexpected(json::Error{"invalid value: string \"" + *text + "\", expected an RFC 3339 time"});
  return *at;
}

// The array form's element count, in the reader's wording.
std::expected<void, json::Error> check_length(const json::Value& v, std::size_t needed, std::string_view what) {
  if (v.size() < needed)
    return std::unexpected(json::Error{"invalid length " + std::to_string(v.size()) + ", expected " +
                                       std::string(what) + " with " + std::to_string(needed) + " element" +
                                       (needed == 1 ? "" : "s")});
  if (v.size() > needed)
    return std::unexpected(
        json::Error{"invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"});
  return {};
}

}  // namespace

std::expected<Stopped, json::Error> Stopped::from_json(const json::Value& v) {
  const json::Value* issue = nullptr;
  const json::Value* since = nullptr;
  if (v.is_array()) {
    // The array form has no keys, so position decides: [7, "2024-05-02T08:00:00Z"] is ticket 7 and
    // its start. One element or three is an error.
    if (auto n = check_length(v, 2, "struct Stopped"); !n) return std::unexpected(n.error());
    issue = &v[0];
    since = &v[1];
  } else {
    json::Reader r(v, "struct Stopped");
    issue = r.find("issueId");
    since = r.find("since");
    // The reader's own error is returned before the pointers are tested, so a value that is no
    // usable object is not reported as a missing field.
    if (!r.ok()) return std::unexpected(*r.error());
    // values are read in key order, like the reader of every other record
    if (!issue) return std::unexpected(json::Error{"missing field `issueId`"});
    if (!since) return std::unexpected(json::Error{"missing field `since`"});
  }
  auto id = json::decode<Id>(*issue);
  if (!id) return std::unexpected(id.error());
  auto at = read_since(*since);
  if (!at) return std::unexpected(at.error());
  return Stopped{*id, *at};
}

json::Value Stopped::to_json() const {
  json::Value out = json::Value::object();
  out["issueId"] = issue_id;
  out["since"] = dates::format_instant(since);
  return out;
}

std::expected<StoppedList, json::Error> StoppedList::from_json(const json::Value& v) {
  if (v.is_array()) {
    if (v.empty()) return StoppedList{};  // the list is optional, so it may be left off
    // Past the empty case only one element is allowed, the list itself: [[]] reads as no stops,
    // while [[], []] fails with length 2.
    if (auto n = check_length(v, 1, "struct StoppedList"); !n) return std::unexpected(n.error());
    auto waits = json::decode<std::vector<Stopped>>(v[0]);
    if (!waits) return std::unexpected(waits.error());
    return StoppedList{std::move(*waits)};
  }
  json::Reader r(v, "struct StoppedList");
  StoppedList list;
  list.waits = r.defaulted<std::vector<Stopped>>("waits");
  return r.done(std::move(list));
}

json::Value StoppedList::to_json() const {
  json::Value list = json::Value::array();
  for (const Stopped& s : waits) list.push_back(s.to_json());
  json::Value out = json::Value::object();
  out["waits"] = std::move(list);
  return out;
}

bool StoppedList::holds(Id issue, std::string_view start) const {
  const auto at = dates::parse_instant(start);
  if (!at) return false;
  // The instants are compared, so 10:00:00+02:00 matches a stored 08:00:00Z of the same day.
  return std::ranges::any_of(waits, [&](const Stopped& s) { return s.issue_id == issue && s.since == *at; });
}

std::string error_text(const StopError& error) {
  if (const auto* bad = std::get_if<BadTime>(&error)) return "bad time " + bad->start;
  return std::get<shared::IoError>(error).text();
}

shared::Result<StoppedList> StoppedWaits::load() const { return shared::load_or_default<StoppedList>(m_dir, k_name); }

std::expected<void, StopError> StoppedWaits::stop(Id issue, std::string_view start) const {
  const auto at = dates::parse_instant(start);
  if (!at) return std::unexpected(BadTime{std::string(start)});
  auto written = shared::edit<StoppedList>(m_dir, k_name, [&](StoppedList& list) {
    // Erasing before appending keeps one entry per ticket, even if the file held several. With
    // tickets 7, 8, 7, stopping 7 leaves 8, 7, the last with the new start.
    std::erase_if(list.waits, [&](const Stopped& s) { return s.issue_id == issue; });
    list.waits.push_back({issue, *at});
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

shared::Status StoppedWaits::resume(Id issue) const {
  auto written = shared::edit<StoppedList>(m_dir, k_name, [&](StoppedList& list) {
    // With no entry for the ticket this erases nothing and the edit still counts as a success, so
    // resuming twice is harmless.
    std::erase_if(list.waits, [&](const Stopped& s) { return s.issue_id == issue; });
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace qv_core::stopped_waits
