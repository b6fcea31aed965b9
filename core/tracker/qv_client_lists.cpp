// Issue listings of the tracker client: paged lists, sub-tasks, the user's
// newest tickets and the title search.
#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "base/text.hpp"
#include "tracker/qv_client.hpp"

namespace qv_core::qv_client {

namespace {

using IssuePage = Page<"issues", model::Issue>;
using TimePage = Page<"time_entries", model::TimeEntry>;
using Newest = Envelope<"issues", std::vector<model::Issue>>;
using Wrap = Envelope<"issue", model::Issue>;

// Both fields are required, so one hit without an id or a type fails the decoding of the entire
// search answer.
struct Hit {
  std::uint64_t id = 0;
  std::string type;

  static std::expected<Hit, json::Error> from_json(const json::Value& v) {
    json::Reader r(v, "struct Hit");
    Hit h;
    h.id = r.required<std::uint64_t>("id");
    h.type = r.required<std::string>("type");
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return h;
  }
};

using Found = Envelope<"results", std::vector<Hit>>;

bool has_id(const std::vector<model::Issue>& list, std::uint64_t id) {
  return std::any_of(list.begin(), list.end(), [id](const model::Issue& i) { return i.id == id; });
}

}  // namespace

// The filter goes into the URL as it stands, so callers must pass query text that is already
// encoded. The pages are flattened into one list in the order they came, and each ticket passes
// through adopt on the way.
std::expected<std::vector<model::Issue>, ApiError> QvClient::list_issue_pages(std::string_view filter,
                                                                            std::uint64_t cap) {
  auto pages = this->pages<IssuePage>(fmt::format("issues.json?set_filter=1&{}&limit=100", filter), cap,
                                      ShortFirstPage::ends_listing);
  if (!pages) return std::unexpected(std::move(pages.error()));
  std::vector<model::Issue> out;
  for (auto& page : *pages)
    for (auto& issue : page.items) out.push_back(adopt(std::move(issue)));
  return out;
}

// The same flattening as for tickets, but the entries are moved over without adopt, and
// counts_decide replaces ends_listing as the rule for a short first page.
std::expected<std::vector<model::TimeEntry>, ApiError> QvClient::time_entry_pages(std::string_view filter,
                                                                                std::uint64_t cap) {
  auto pages =
      this->pages<TimePage>(fmt::format("time_entries.json?{}&limit=100", filter), cap, ShortFirstPage::counts_decide);
  if (!pages) return std::unexpected(std::move(pages.error()));
  std::vector<model::TimeEntry> out;
  for (auto& page : *pages) std::move(page.items.begin(), page.items.end(), std::back_inserter(out));
  return out;
}

std::expected<std::vector<model::TimeEntry>, ApiError> QvClient::time_entries(dates::Date from, dates::Date to) {
  return time_entry_pages(
      fmt::format("user_id=me&from={}&to={}", dates::format_date(from), dates::format_date(to)), k_no_cap);
}

std::expected<std::vector<model::TimeEntry>, ApiError> QvClient::own_time(std::uint64_t issue) {
  return time_entry_pages(fmt::format("user_id=me&issue_id={}", issue), k_no_cap);
}

// Joins two sources: the listing filtered by parent and the children named in the parent's own
// record. Children the listing lacks are fetched one by one and appended, so they stand after the
// listed ones.
std::expected<std::vector<model::Issue>, ApiError> QvClient::subtasks(std::uint64_t parent) {
  const std::string filter = fmt::format("parent_id={}&status_id=*", parent);
  auto list = list_issue_pages(filter, 1);
  if (!list) return list;
  // More pages are worth reading only if the first is full and each ticket on it names this
  // parent. A full page with other tickets on it shows that the filter did not narrow the list,
  // and reading on could pull in far more than the sub-tasks.
  const bool may_go_on = list->size() == k_page_size && std::all_of(list->begin(), list->end(), [&](const auto& i) {
                           return i.parent && i.parent->id == parent;
                         });
  if (may_go_on) {
    // Starts again from the first page and replaces the list, so the tickets already read don't
    // appear twice.
    list = list_issue_pages(filter, k_no_cap);
    if (!list) return list;
  }
  auto wrap = get<Wrap>(fmt::format("issues/{}.json?include=children", parent));
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  if (!wrap->value.children) return list;
  for (const auto& child : *wrap->value.children) {
    if (has_id(*list, child.id)) continue;
    auto alone = get<Wrap>(fmt::format("issues/{}.json", child.id));
    if (!alone) {
      const auto kind = alone.error().kind;
      // A child the user may not see, or that is gone, is left out; any other error fails the call
      // and discards what was gathered.
      if (kind == ApiError::Kind::Forbidden || kind == ApiError::Kind::NotFound) continue;
      return std::unexpected(std::move(alone.error()));
    }
    list->push_back(adopt(std::move(alone->value)));
  }
  return list;
}

// Looks at the 25 newest tickets of the author and no further, so older matches are missed if more
// than 25 were created since the given time.
std::expected<std::vector<model::Issue>, ApiError> QvClient::created_by_me_since(std::uint64_t author,
                                                                               dates::Nanos since) {
  auto page = get<Newest>(
      fmt::format("issues.json?set_filter=1&author_id={}&status_id=*&sort=created_on:desc&limit=25", author));
  if (!page) return std::unexpected(std::move(page.error()));
  std::vector<model::Issue> out;
  for (auto& issue : page->value) {
    auto created = dates::parse_instant(issue.created_on);
    // A ticket with an unreadable date is dropped, since it can't be shown to be new enough. The
    // lower bound is inclusive.
    if (created && *created >= since) out.push_back(adopt(std::move(issue)));
  }
  return out;
}

// Takes two steps: the search yields ids in its own order, then a listing fetches the full
// tickets, whose order is set back to that of the hits.
std::expected<std::vector<model::Issue>, ApiError> QvClient::searched_issues(std::string_view query) {
  auto found = get<Found>(
      fmt::format("search.json?q={}&issues=1&titles_only=1&all_words=1&limit=50", form_encode(query)));
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<std::string> ids;
  std::unordered_map<std::uint64_t, std::size_t> position;  // first occurrence among the hits
  for (const auto& hit : found->value) {
    if (hit.type != "issue") continue;
    // try_emplace keeps the first position of a repeated id. Hits 7, 9, 7 give position 0 for 7
    // and 1 for 9, while the id list sent to the server still holds all three.
    position.try_emplace(hit.id, ids.size());
    ids.push_back(std::to_string(hit.id));
  }
  // Without this return the listing would be asked for with an empty issue_id.
  if (ids.empty()) return std::vector<model::Issue>{};
  auto list = list_issue_pages(fmt::format("issue_id={}&status_id=*", text::join(ids, ",")), k_no_cap);
  if (!list) return list;
  auto rank = [&](const model::Issue& i) -> std::ptrdiff_t {
    auto it = position.find(i.id);
    // A ticket that was not among the hits ranks -1 and so comes before them all; the signed type
    // is there for this value.
    return it == position.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
  };
  std::stable_sort(list->begin(), list->end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return list;
}

}  // namespace qv_core::qv_client
