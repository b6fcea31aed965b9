/*
 * Turns a stored ticket into Markdown and puts it on the clipboard. The command finds the server
 * address, then formats the ticket while holding the store's lock, and touches the clipboard only
 * after releasing it. The formatter works on its arguments alone: it writes the heading and
 * fields, then the description, then the newest history entries in ascending id order. The
 * language and the hiding of names are passed in, so it reads no global state.
 */
#include "ticket/markdown.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analyses/changes.hpp"
#include "base/dates.hpp"
#include "markup/attachments.hpp"
#include "markup/sanitize.hpp"
#include "state/server_commands.hpp"
#include "state/ui_lang.hpp"

namespace qv_tray_lib::markdown {

namespace model = qv_core::model;

namespace {

constexpr std::size_t k_history = 10;
constexpr std::string_view k_dot = " \u00b7 ";

// Both tables below are filled by position, so a new label must go to the same place in the struct
// and in each table.
struct Labels {
  std::string_view project, tracker, priority, assignee, nobody, author, due, description, no_description, history,
      commented, assignee_changed;
};

constexpr Labels k_en{"Project",     "Tracker",          "Priority",
                      "Assignee",    "nobody",           "Author",
                      "Due",         "Description",      "(no description)",
                      "History (oldest first, last 10)", "commented", "Assignee changed"};
constexpr Labels k_pl{"Projekt",     "Typ",                "Priorytet",
                      "Przypisane do", "brak",             "Autor",
                      "Termin",      "Opis",               "(brak opisu)",
                      "Historia (od najstarszych, ostatnie 10)", "komentarz", "Zmiana przypisania"};

// Markdown source when the server keeps one, else the HTML with its
// attachment references as links, as Markdown.
std::string as_markdown(const std::optional<std::string>& source, const std::optional<std::string>& html,
                        const std::vector<model::Attachment>& attachments) {
  // A source that is present but empty is still used; the HTML is not consulted then.
  if (source) return *source;
  return qv_core::sanitize::to_markdown(qv_core::attachments::link_tokens(html.value_or(""), attachments));
}

std::string local_time(const std::string& created_on, const date::time_zone& zone) {
  const auto t = qv_core::dates::parse_rfc3339(created_on);
  // A timestamp that cannot be parsed is shown as stored, so one odd entry does not spoil the
  // copy.
  if (!t) return created_on;
  // the zone's rules at this instant, not the offset of the moment of the copy
  const auto local = zone.to_local(std::chrono::floor<std::chrono::minutes>(t->instant));
  return date::format("%Y-%m-%d %H:%M", local);
}

}  // namespace

std::string copy_markdown(const model::Issue& issue, const model::Lookups& lookups, std::string_view base,
                          const date::time_zone& zone, bool hide_names, bool polish) {
  const Labels& l = polish ? k_pl : k_en;
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::vector<model::Attachment> none;
  const auto& attachments = issue.attachments ? *issue.attachments : none;

  std::string out = fmt::format("# #{} {}\n{}/issues/{}\n\n", issue.id, issue.subject, base, issue.id);
  // No line break ends this line or the names' line, so that the due date can still be appended.
  out += fmt::format("- {}: {}{}{}: {}{}Status: {}{}{}: {}", l.project, issue.project.name, k_dot, l.tracker,
                     issue.tracker.name, k_dot, issue.status.name, k_dot, l.priority, issue.priority.name);
  if (!hide_names) {
    out += fmt::format("\n- {}: {}{}{}: {}", l.assignee, issue.assigned_to ? issue.assigned_to->name : l.nobody,
                       k_dot, l.author, issue.author.name);
  }
  if (issue.due_date) {
    // The due date continues the line of names after a dot; with names hidden that line is absent,
    // so it starts a bullet of its own.
    out += hide_names ? std::string("\n- ") : std::string(k_dot);
    out += fmt::format("{}: {}", l.due, *issue.due_date);
  }

  std::string description = as_markdown(issue.description_source, issue.description, attachments);
  if (description.empty()) description = l.no_description;
  out += fmt::format("\n\n## {}\n{}\n", l.description, description);

  // Pointers into `issue.journals`, which stays unchanged during the call. Entries with neither a
  // detail nor a note are skipped here, so they do not use up places among the last ten.
  std::vector<const model::Journal*> kept;
  for (const auto& j : issue.journals) {
    if (!j.details.empty() || qv_core::changes::has_note(j)) kept.push_back(&j);
  }
  std::ranges::stable_sort(kept, {}, [](const model::Journal* j) { return j->id; });
  // Cut after sorting, so the highest ids remain: of 13 kept entries the first 3 are erased. The
  // history heading is left out when nothing is kept.
  if (kept.size() > k_history) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(k_history));
  if (kept.empty()) return out;

  out += fmt::format("\n## {}\n", l.history);
  for (const model::Journal* j : kept) {
    std::vector<std::string> changes;
    // Texts are matched to `j->details` by index below, so this relies on them coming in the same
    // order, with no more texts than details.
    const auto texts = qv_core::changes::detail_texts(*j, lookups, polish);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto& d = j->details[i];
      // The text of an assignee change would name people, so with names hidden a neutral label
      // replaces it; other changes keep their text.
      const bool assignee = d.property == "attr" && d.name == "assigned_to_id";
      changes.push_back(hide_names && assignee ? std::string(l.assignee_changed) : texts[i].first);
    }
    const std::string what = changes.empty() ? std::string(l.commented) : fmt::format("{}", fmt::join(changes, "; "));
    const std::string who = hide_names ? std::string() : fmt::format("{}{}", k_dot, j->user.name);
    out += fmt::format("- {}{}: {}\n", local_time(j->created_on, zone), who, what);
    // An entry with changes but no note ends with its summary line.
    if (!qv_core::changes::has_note(*j)) continue;
    const std::string note = as_markdown(j->source, j->notes, attachments);
    std::string_view rest = note;
    // Each line of the note gets its own quote prefix: "a\r\nb\n" gives "  > a" and "  > b". A
    // final line break adds no empty quote, but a blank line in the middle is kept as one.
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (line.ends_with('\r')) line.remove_suffix(1);
      out += fmt::format("  > {}\n", line);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return out;
}

}  // namespace qv_tray_lib::markdown

namespace qv_tray_lib::commands {

std::expected<qv_core::json::Value, std::string> copy_for_chat(const app::Handle& app, desktop::Clipboard* clipboard,
                                                               std::uint64_t id) {
  auto address = commands::base(app);
  if (!address) return std::unexpected(std::move(address.error()));
  std::string text;
  {
    // The lock is held through the formatting, because the issue, lookups and settings are read in
    // place. The block ends it before the clipboard is called.
    auto store = app.state.store.lock();
    const auto found = store->issues.find(id);
    if (found == store->issues.end()) {
      return std::unexpected(
          lang::pick("That ticket is no longer in your lists", "Tego zgłoszenia nie ma już na Twoich listach"));
    }
    text = markdown::copy_markdown(found->second.issue, store->lookups, *address, qv_core::dates::local_zone(),
                                   store->settings.hide_names, lang::polish());
  }
  // Checked last, so a missing server or ticket is reported first, even on a desktop without a
  // clipboard.
  if (!clipboard) return std::unexpected(std::string("no clipboard on this desktop"));
  if (auto set = clipboard->set_text(std::move(text)); !set) return std::unexpected(std::move(set.error()));
  return qv_core::json::Value(nullptr);
}

}  // namespace qv_tray_lib::commands
