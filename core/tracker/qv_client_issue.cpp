// One issue with its journals, and the issue update with its guard against
// posting a comment twice.
#include <algorithm>

#include "base/log.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::qv_client {

namespace {

using Wrap = Envelope<"issue", model::Issue>;

constexpr std::chrono::seconds k_landed_window{600};

// A retried change whose comment already landed: what is left to send. The
// uploads went with the comment.
model::IssueChange without_comment(model::IssueChange change) {
  change.notes.reset();
  change.uploads.clear();
  return change;
}

}  // namespace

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
    const auto& text = j.source ? j.source : j.notes;
    if (text && plain_note(*text) == note) return true;
  }
  return false;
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

std::expected<void, ApiError> QvClient::update_issue(std::uint64_t id, const model::IssueChange& change) {
  const std::string note = change.notes ? plain_note(*change.notes) : std::string();
  if (note.empty()) return put_issue(id, change);

  const auto key = std::make_pair(id, note);
  std::optional<dates::Nanos> unclear;
  {
    std::lock_guard lock(m_notes_mutex);
    if (auto it = m_unclear_notes.find(key); it != m_unclear_notes.end()) unclear = it->second;
  }
  if (unclear) {
    auto landed = note_landed(id, note, *unclear);
    if (!landed) return std::unexpected(std::move(landed.error()));
    {
      std::lock_guard lock(m_notes_mutex);
      m_unclear_notes.erase(key);
    }
    if (*landed) {
      // the comment is there; the rest of this change may not be
      model::IssueChange rest = without_comment(change);
      if (rest == model::IssueChange{}) return {};
      return put_issue(id, rest);
    }
  }

  const dates::Nanos started = dates::now();
  auto sent = put_issue(id, change);
  if (sent) return {};
  const auto kind = sent.error().kind;
  if (kind != ApiError::Kind::ServerStatus && kind != ApiError::Kind::Network) return sent;

  auto logger = log::get("qv_core::qv_client");
  auto landed = note_landed(id, note, started);
  if (landed && *landed) {
    logger->warn("#{}: the answer was lost ({}), but the comment is on the ticket", id, sent.error());
    return {};
  }
  if (landed) return sent;
  logger->warn("#{}: the answer was lost ({}) and checking the ticket failed ({})", id, sent.error(), landed.error());
  std::lock_guard lock(m_notes_mutex);
  m_unclear_notes.insert_or_assign(key, started);
  return sent;
}

}  // namespace qv_core::qv_client
