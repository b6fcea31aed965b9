// One issue with its journals, and the issue update.
#include <algorithm>

#include "tracker/qv_client.hpp"

namespace qv_core::qv_client {

namespace {

using Wrap = Envelope<"issue", model::Issue>;

// A journal dated up to ten minutes before the sending time still counts as the note, so a server
// clock that runs somewhat behind doesn't hide it.
constexpr std::chrono::seconds k_landed_window{600};

}  // namespace

// Works on its own copy, so the caller's change keeps its note and uploads.
model::IssueChange without_comment(model::IssueChange change) {
  change.notes.reset();
  change.uploads.clear();
  return change;
}

// The source text is preferred and notes is the fallback; a journal with neither matches nothing.
// Only the journal's side goes through plain_note, so the note passed in must already have that
// form.
bool same_note(const model::Journal& journal, const std::string& note) {
  const auto& text = journal.source ? journal.source : journal.notes;
  return text && plain_note(*text) == note;
}

// Takes the highest id rather than the last element, so the order of the journals doesn't matter;
// without journals the result is 0.
std::uint64_t last_journal(const model::Issue& issue) {
  std::uint64_t out = 0;
  for (const auto& j : issue.journals) out = std::max(out, j.id);
  return out;
}

std::expected<model::Issue, ApiError> QvClient::issue_with_journals(std::uint64_t id) {
  auto wrap = get<Wrap>(fmt::format("issues/{}.json?include=journals,attachments,relations,children", id));
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  model::Issue issue = adopt(std::move(wrap->value));
  // Relations and children are set from here on, even if the answer left them out. The sort below
  // relies on that when it dereferences children.
  if (!issue.relations) issue.relations.emplace();
  if (!issue.children) issue.children.emplace();
  std::stable_sort(issue.children->begin(), issue.children->end(),
                   [](const model::Child& a, const model::Child& b) { return a.id < b.id; });
  return issue;
}

// True needs one journal that is by the current user, recent enough and equal in text. An error
// means the question stayed open, not that the note is absent.
std::expected<bool, ApiError> QvClient::note_landed(std::uint64_t id, const std::string& note, dates::Nanos sent) {
  auto me = current_user();
  if (!me) return std::unexpected(std::move(me.error()));
  auto issue = issue_with_journals(id);
  if (!issue) return std::unexpected(std::move(issue.error()));
  const dates::Nanos since = sent - k_landed_window;
  for (const auto& j : issue->journals) {
    if (j.user.id != me->id) continue;
    auto created = dates::parse_instant(j.created_on);
    // A journal whose date can't be read is passed over, not treated as recent.
    if (!created || *created < since) continue;
    if (same_note(j, note)) return true;
  }
  return false;
}

std::expected<std::uint64_t, ApiError> QvClient::last_journal(std::uint64_t id) {
  auto issue = issue_with_journals(id);
  if (!issue) return std::unexpected(std::move(issue.error()));
  // The qualified name picks the free function above; inside the class the plain name would find
  // the member instead.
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

}  // namespace qv_core::qv_client
