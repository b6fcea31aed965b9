// The outbox file's records as JSON.
#include <string_view>

#include "outbox/outbox.hpp"

namespace qv_core::outbox {

namespace {

// The keys `Waiting` reads itself. Whatever is not listed lands in `other` and is written back, so
// a new field's key has to be added here too. "released" is listed although `to_json` never writes
// it: that drops it on the next save, where otherwise it would come back and make the reader
// ignore a "known" written since.
constexpr std::string_view k_entry_keys[] = {"id",      "issueId", "subject",  "change",  "text",     "hours",
                                             "activity", "seen",    "queuedAt", "checked", "held",     "sending",
                                             "failures", "released", "known",   "heldAt"};
// Works like `k_entry_keys`, for the top level of the file.
constexpr std::string_view k_stored_keys[] = {"next", "items"};

// A missing "held" and a null one both mean ready to send.
std::optional<Held> read_held_key(json::Reader& r) {
  const json::Value* v = r.find("held");
  if (!r.ok() || !v || v->is_null()) return std::nullopt;
  auto held = held_from_json(*v);
  if (!held) {
    // The empty result alone would read as "no hold" and let the entry go out. The failure noted
    // on the reader prevents that, because `Waiting::from_json` checks it before it returns an
    // entry.
    r.fail(held.error());
    return std::nullopt;
  }
  return *held;
}

}  // namespace

json::Value held_to_json(const Held& held) {
  json::Value out = json::Value::object();
  if (std::holds_alternative<Changed>(held)) {
    out["kind"] = "changed";
  } else if (const auto* unsure = std::get_if<Unsure>(&held)) {
    out["kind"] = "unsure";
    if (unsure->unreadable) out["unreadable"] = true;
  } else {
    // Reached for `Refused` only; a fourth alternative of `Held` would make `std::get` throw here,
    // so it needs its own branch above and in `held_from_json`.
    const auto& refused = std::get<Refused>(held);
    out["kind"] = "refused";
    out["message"] = refused.message;
    // Left out when empty, which `held_from_json` reads back as an empty list, so the hold
    // compares equal after a round trip.
    if (!refused.kept.empty()) out["kept"] = refused.kept;
  }
  return out;
}

std::expected<Held, json::Error> held_from_json(const json::Value& v) {
  json::Reader r(v, "internally tagged enum Held");
  const auto kind = r.required<std::string>("kind");
  // Checked before the comparisons, so that a missing "kind" is reported as such and not as an
  // unknown variant.
  if (!r.ok()) return std::unexpected(*r.error());
  if (kind == "changed") return Held{Changed{}};
  if (kind == "unsure") {
    const bool unreadable = r.defaulted<bool>("unreadable", false);
    if (!r.ok()) return std::unexpected(*r.error());
    return Held{Unsure{unreadable}};
  }
  if (kind == "refused") {
    auto message = r.required<std::string>("message");
    auto kept = r.defaulted<std::vector<std::string>>("kept");
    if (!r.ok()) return std::unexpected(*r.error());
    return Held{Refused{std::move(message), std::move(kept)}};
  }
  return std::unexpected(json::Error{"unknown variant `" + kind + "`, expected one of `changed`, `unsure`, `refused`"});
}

std::expected<Sending, json::Error> Sending::from_json(const json::Value& v) {
  json::Reader r(v, "struct Sending");
  const auto step = r.required<std::string>("step");
  const auto since = r.required<std::string>("since");
  const auto after = r.optional<Id>("after");
  const auto journal = r.optional<Id>("journal");
  const bool blind = r.defaulted<bool>("blind", false);
  const bool answered = r.defaulted<bool>("answered", false);
  const bool lost = r.defaulted<bool>("lost", false);
  const bool taken = r.defaulted<bool>("taken", false);
  auto updated = r.optional<std::string>("updated");
  // One check covers the reads above; the texts of "step" and "since" are only interpreted once
  // they are known to be there.
  if (!r.ok()) return std::unexpected(*r.error());
  Sending out;
  if (step == "change") {
    out.step = Step::change;
  } else if (step == "hours") {
    out.step = Step::hours;
  } else {
    return std::unexpected(json::Error{"unknown variant `" + step + "`, expected one of `change`, `hours`"});
  }
  // Only the instant is kept, not the offset: "2025-01-06T10:05:00+01:00" and
  // "2025-01-06T09:05:00Z" give the same `since`, and `to_json` writes it from that instant.
  const auto at = dates::parse_rfc3339(since);
  if (!at) return std::unexpected(json::Error{"invalid value: string \"" + since + "\", expected an RFC 3339 time"});
  out.since = at->instant;
  out.after = after;
  out.journal = journal;
  out.blind = blind;
  out.answered = answered;
  out.lost = lost;
  out.taken = taken;
  out.updated = std::move(updated);
  return out;
}

json::Value Sending::to_json() const {
  json::Value out = json::Value::object();
  // Anything but `change` is written as "hours", so a further `Step` needs its own name here and
  // in `from_json`.
  out["step"] = step == Step::change ? "change" : "hours";
  out["since"] = dates::format_instant(dates::Instant(since));
  // Tests whether there is an id, not its value: an `after` of 0 is written and stays distinct
  // from none. The flags below are written only when true, as a missing one reads as false.
  if (after) out["after"] = *after;
  if (journal) out["journal"] = *journal;
  if (blind) out["blind"] = true;
  if (answered) out["answered"] = true;
  if (lost) out["lost"] = true;
  if (taken) out["taken"] = true;
  if (updated) out["updated"] = *updated;
  return out;
}

std::expected<Waiting, json::Error> Waiting::from_json(const json::Value& v) {
  json::Reader r(v, "struct Waiting");
  Waiting w;
  w.id = r.required<Id>("id");
  w.issue_id = r.required<Id>("issueId");
  w.subject = r.required<std::string>("subject");
  w.change = r.optional<model::IssueChange>("change");
  w.text = r.defaulted<std::string>("text");
  w.hours = r.optional<double>("hours");
  w.activity = r.optional<Id>("activity");
  w.seen = r.optional<std::string>("seen");
  const auto queued = r.required<std::string>("queuedAt");
  const bool checked = r.defaulted<bool>("checked", false);
  w.held = read_held_key(r);
  w.sending = r.optional<Sending>("sending");
  w.failures = r.defaulted<std::uint32_t>("failures", 0);
  // an older version let a hold go for good: its word covered the ticket as it was then, so the next read
  const bool released = r.defaulted<bool>("released", false);
  const auto known = r.optional<Id>("known");
  w.held_at = r.optional<Id>("heldAt");
  if (!r.ok()) return std::unexpected(*r.error());
  // Turns the file's keys into the point. Without "checked" it is the text of "seen", and "known"
  // is not looked at. With "checked" and "known": 40 it is journal 40. With "checked" alone, or
  // with "released" beside it, the point stays empty and the next read of the ticket sets it.
  if (!checked) {
    w.point.updated = w.seen;
  } else if (known && !released) {
    w.point.journal = known;
  }
  w.other = json::other_members(v, k_entry_keys);
  const auto at = dates::parse_rfc3339(queued);
  if (!at) return std::unexpected(json::Error{"invalid value: string \"" + queued + "\", expected an RFC 3339 time"});
  w.queued_at = at->instant;
  return w;
}

// `point.updated` has no key of its own: it is written as "checked": false and comes back from
// "seen", so it survives a save only while it equals `seen`. An empty point is written as
// "checked": true if there is a `seen`; without one, false reads back as an empty point just the
// same.
json::Value Waiting::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["issueId"] = issue_id;
  out["subject"] = subject;
  out["change"] = change ? change->to_json() : json::Value(nullptr);
  out["text"] = text;
  out["hours"] = hours ? json::Value(*hours) : json::Value(nullptr);
  out["activity"] = activity ? json::Value(*activity) : json::Value(nullptr);
  out["seen"] = seen ? json::Value(*seen) : json::Value(nullptr);
  out["queuedAt"] = dates::format_instant(dates::Instant(queued_at));
  // the point in the keys an older version reads the same way: "known" is
  // where anyone else's journal starts to count, "checked" without it skips
  // the look at "seen"
  out["checked"] = point.journal.has_value() || (!point.updated && seen);
  out["held"] = held ? held_to_json(*held) : json::Value(nullptr);
  out["sending"] = sending ? sending->to_json() : json::Value(nullptr);
  if (failures > 0) out["failures"] = failures;
  if (point.journal) out["known"] = *point.journal;
  if (held_at) out["heldAt"] = *held_at;
  // `from_json` puts only keys outside `k_entry_keys` into `other`, so what it kept cannot collide
  // with the keys written above.
  json::put_other_members(out, other);
  return out;
}

std::expected<Stored, json::Error> Stored::from_json(const json::Value& v) {
  json::Reader r(v, "struct Stored");
  Stored s;
  // Required, not defaulted to 0: new ids are counted up from it, and starting over beside
  // existing items would give out ids still in use.
  s.next = r.required<Id>("next");
  s.items = r.required<std::vector<Waiting>>("items");
  if (!r.ok()) return std::unexpected(*r.error());
  s.other = json::other_members(v, k_stored_keys);
  return s;
}

json::Value Stored::to_json() const {
  json::Value out = json::Value::object();
  out["next"] = next;
  // Created as an array up front, so an empty queue is written as [] and "items", which
  // `from_json` requires, is there.
  json::Value list = json::Value::array();
  for (const auto& w : items) list.push_back(w.to_json());
  out["items"] = std::move(list);
  json::put_other_members(out, other);
  return out;
}

}  // namespace qv_core::outbox
