// One issue with its journals, and the issue update with its guard against
// posting a comment twice.
#include <algorithm>
#include <charconv>

#include "base/log.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::qv_client {

namespace {

using Wrap = Envelope<"issue", model::Issue>;

constexpr std::chrono::seconds k_landed_window{600};

// The attribute name a journal detail gives a field of the update's body.
std::string_view detail_name(std::string_view body_key) {
  if (body_key == "parent_issue_id") return "parent_id";
  return body_key;
}

// A detail's value against the value sent: numbers by value, a cleared field
// as no value or an empty one.
bool same_value(const std::optional<std::string>& detail, const json::Value& sent) {
  const std::string have = detail.value_or("");
  if (sent.is_string()) return have == sent.get_ref<const std::string&>();
  if (sent.is_number()) {
    double value = 0;
    const auto [end, ec] = std::from_chars(have.data(), have.data() + have.size(), value);
    return ec == std::errc() && end == have.data() + have.size() && value == sent.get<double>();
  }
  return sent.is_null() && have.empty();
}

// Whether the journal sets this field of the body to the value sent.
bool sets(const model::Journal& j, std::string_view key, const json::Value& value) {
  const std::string_view name = detail_name(key);
  return std::ranges::any_of(j.details, [&](const model::Detail& d) {
    return d.property == "attr" && d.name == name && same_value(d.new_value, value);
  });
}

// The body's fields that journals show, without the comment and the uploads.
std::vector<std::pair<std::string, json::Value>> shown_fields(const model::IssueChange& change) {
  std::vector<std::pair<std::string, json::Value>> out;
  const json::Value body = change.to_body();
  for (const auto& [key, value] : body.items()) {
    if (key == "notes" || key == "uploads") continue;
    out.emplace_back(key, value);
  }
  return out;
}

std::size_t attachments(const model::Journal& j) {
  return static_cast<std::size_t>(
      std::ranges::count_if(j.details, [](const model::Detail& d) { return d.property == "attachment"; }));
}

// The ticket's value of a field of the update's body, as a journal detail
// would give it; none for a field the ticket does not show.
std::optional<std::string> shown_value(const model::Issue& issue, std::string_view body_key) {
  const auto id = [](std::uint64_t v) { return std::to_string(v); };
  const auto number = [](const std::optional<double>& v) { return v ? fmt::format("{}", *v) : std::string(); };
  if (body_key == "subject") return issue.subject;
  if (body_key == "status_id") return id(issue.status.id);
  if (body_key == "project_id") return id(issue.project.id);
  if (body_key == "priority_id") return id(issue.priority.id);
  if (body_key == "author_id") return id(issue.author.id);
  if (body_key == "assigned_to_id") return issue.assigned_to ? id(issue.assigned_to->id) : std::string();
  if (body_key == "easy_sprint_id") return issue.easy_sprint ? id(issue.easy_sprint->id) : std::string();
  if (body_key == "easy_story_points") return number(issue.easy_story_points);
  if (body_key == "parent_issue_id") return issue.parent ? id(issue.parent->id) : std::string();
  if (body_key == "due_date") return issue.due_date.value_or("");
  if (body_key == "estimated_hours") return number(issue.estimated_hours);
  return std::nullopt;
}

}  // namespace

model::IssueChange without_comment(model::IssueChange change) {
  change.notes.reset();
  change.uploads.clear();
  return change;
}

Landed landed_parts(const model::Issue& issue, std::uint64_t me, const model::IssueChange& change,
                    std::uint64_t after) {
  const std::string note = change.notes ? plain_note(*change.notes) : std::string();
  std::vector<const model::Journal*> mine;
  for (const auto& j : issue.journals) {
    if (j.id > after && j.user.id == me) mine.push_back(&j);
  }
  Landed out;
  out.comment = note.empty() || std::ranges::any_of(mine, [&](const auto* j) { return same_note(*j, note); });
  // one update writes one journal; a comment found after a lost answer may
  // have had the rest sent on its own, so the fields may stand in another
  const auto fields = shown_fields(change);
  std::size_t files = 0;
  for (const auto* j : mine) files += attachments(*j);
  out.fields = files >= change.uploads.size() && std::ranges::all_of(fields, [&](const auto& f) {
                 return std::ranges::any_of(mine, [&](const auto* j) { return sets(*j, f.first, f.second); });
               });
  return out;
}

bool changed_after(const model::Issue& issue, std::uint64_t me, const model::IssueChange& change, std::uint64_t after) {
  const auto fields = shown_fields(change);
  // the user's own journal is nobody else's change, whatever it carries; only
  // a newer word of the user's on a field this change sends holds it
  const auto newer_word = [&](const model::Detail& d) {
    return d.property == "attr" && std::ranges::any_of(fields, [&](const auto& f) {
             return detail_name(f.first) == d.name && !same_value(d.new_value, f.second);
           });
  };
  return std::ranges::any_of(issue.journals, [&](const model::Journal& j) {
    return j.id > after && (j.user.id != me || std::ranges::any_of(j.details, newer_word));
  });
}

model::IssueChange unapplied(const model::Issue& issue, std::uint64_t me, const model::IssueChange& change,
                             std::uint64_t after) {
  const model::IssueChange rest = without_comment(change);
  json::Value left = rest.to_json();
  for (const auto& [key, value] : shown_fields(rest)) {
    const bool set = std::ranges::any_of(issue.journals, [&](const model::Journal& j) {
      return j.id > after && j.user.id == me && sets(j, key, value);
    });
    const auto shown = shown_value(issue, key);
    if (set || !shown || same_value(shown, value)) left.erase(key);
  }
  // the stored form of a change's own fields always reads back
  return model::IssueChange::from_json(left).value_or(rest);
}

bool same_note(const model::Journal& journal, const std::string& note) {
  const auto& text = journal.source ? journal.source : journal.notes;
  return text && plain_note(*text) == note;
}

std::uint64_t last_journal(const model::Issue& issue) {
  std::uint64_t out = 0;
  for (const auto& j : issue.journals) out = std::max(out, j.id);
  return out;
}

std::expected<model::Issue, ApiError> QvClient::issue_with_journals(std::uint64_t id) {
  auto wrap = get<Wrap>(fmt::format("issues/{}.json?include=journals,attachments,relations,children", id));
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  model::Issue issue = adopt(std::move(wrap->value));
  if (!issue.relations) issue.relations.emplace();
  if (!issue.children) issue.children.emplace();
  std::stable_sort(issue.children->begin(), issue.children->end(),
                   [](const model::Child& a, const model::Child& b) { return a.id < b.id; });
  return issue;
}

std::expected<bool, ApiError> QvClient::note_landed(std::uint64_t id, const std::string& note, dates::Nanos sent) {
  auto me = current_user();
  if (!me) return std::unexpected(std::move(me.error()));
  auto issue = issue_with_journals(id);
  if (!issue) return std::unexpected(std::move(issue.error()));
  const dates::Nanos since = sent - k_landed_window;
  for (const auto& j : issue->journals) {
    if (j.user.id != me->id) continue;
    auto created = dates::parse_instant(j.created_on);
    if (!created || *created < since) continue;
    if (same_note(j, note)) return true;
  }
  return false;
}

std::expected<std::uint64_t, ApiError> QvClient::last_journal(std::uint64_t id) {
  auto issue = issue_with_journals(id);
  if (!issue) return std::unexpected(std::move(issue.error()));
  return qv_client::last_journal(*issue);
}

std::expected<void, ApiError> QvClient::put_issue(std::uint64_t id, const model::IssueChange& change) {
  json::Value body = json::Value::object();
  body["issue"] = change.to_body();
  http::Request r;
  r.method = http::Method::put;
  r.url = url(fmt::format("issues/{}.json", id));
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = json::dump(body);
  auto answer = send(std::move(r));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

std::expected<void, ApiError> QvClient::update_issue(std::uint64_t id, const model::IssueChange& change,
                                                     std::optional<std::uint64_t> after, Landed* found) {
  const std::string note = change.notes ? plain_note(*change.notes) : std::string();
  if (note.empty()) return put_issue(id, change);
  if (!after) {
    // without the ticket's last journal a lost answer could not be told from an older twin
    auto last = last_journal(id);
    if (!last) return std::unexpected(std::move(last.error()));
    after = *last;
  }

  auto sent = put_issue(id, change);
  if (sent) return {};
  const auto kind = sent.error().kind;
  if (kind != ApiError::Kind::ServerStatus && kind != ApiError::Kind::Network) return sent;

  auto logger = log::get("qv_core::qv_client");
  auto me = current_user();
  auto issue = me ? issue_with_journals(id) : std::unexpected(me.error());
  if (!issue) {
    logger->warn("#{}: the answer was lost ({}) and checking the ticket failed ({})", id, sent.error(), issue.error());
    return sent;
  }
  const Landed landed = landed_parts(*issue, me->id, change, *after);
  if (found) *found = landed;
  if (!landed.comment) return sent;
  logger->warn("#{}: the answer was lost ({}), but the comment is on the ticket", id, sent.error());
  // one update writes one journal: its fields are there too, unless they were not sent with it
  if (landed.fields) return {};
  return put_issue(id, without_comment(change));
}

}  // namespace qv_core::qv_client
