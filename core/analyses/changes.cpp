#include "analyses/changes.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.hpp"
#include "markup/mention.hpp"
#include "model/model.hpp"

namespace qv_core::changes {
namespace {

using Id = std::uint64_t;

std::string_view pick(bool polish, std::string_view english, std::string_view pl) {
  return polish ? pl : english;
}

std::string missing(bool polish) { return std::string(pick(polish, "none", "brak")); }

std::optional<Id> read_id(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return text::parse_u64(*value);
}

struct DayMonth {
  std::uint64_t day = 0;
  std::uint64_t month = 0;
};

std::optional<DayMonth> read_day_month(std::string_view date) {
  const auto pieces = text::split(date, '-');
  if (pieces.size() < 3) return std::nullopt;
  const auto month = text::parse_u64(pieces[1]);
  const auto day = text::parse_u64(pieces[2]);
  if (!month || !day || *month < 1 || *month > 12) return std::nullopt;
  return DayMonth{*day, *month};
}

// The labelled fields: a line "Label from → to" ("Label: from → to" in Polish).
DetailPart labelled(std::string label, std::string from, std::string to, bool polish) {
  DetailPart part;
  part.line = fmt::format("{}{}{} → {}", label, polish ? ": " : " ", from, to);
  part.short_text = part.line;
  part.change = FieldChange{std::move(label), std::move(from), std::move(to)};
  return part;
}

DetailPart fixed(std::string_view english, std::string_view pl, bool polish) {
  const std::string line(pick(polish, english, pl));
  return DetailPart{line, line, std::nullopt};
}

std::string named_or_missing(const std::optional<std::string>& value, const std::map<Id, std::string>& names,
                             bool polish) {
  return lookup(value, names).value_or(missing(polish));
}

std::string sprint_label(const std::optional<std::string>& value, const model::Lookups& lookups, bool polish) {
  const auto id = read_id(value);
  if (!id) return missing(polish);
  if (auto it = lookups.sprints.find(*id); it != lookups.sprints.end()) return it->second;
  return fmt::format("Sprint {}", *id);
}

DetailPart attr_part(const model::Detail& d, const model::Lookups& lookups, std::optional<Id> me, bool polish) {
  const std::string& name = d.name;
  if (name == "subject") return fixed("Subject changed", "Zmiana tematu", polish);
  if (name == "description") return fixed("Description changed", "Zmiana opisu", polish);
  if (name == "status_id") {
    DetailPart part = labelled("Status", named_or_missing(d.old_value, lookups.statuses, polish),
                               named_or_missing(d.new_value, lookups.statuses, polish), polish);
    part.short_text = fmt::format("{} → {}", part.change->from, part.change->to);
    return part;
  }
  if (name == "priority_id")
    return labelled(std::string(pick(polish, "Priority", "Priorytet")),
                    named_or_missing(d.old_value, lookups.priorities, polish),
                    named_or_missing(d.new_value, lookups.priorities, polish), polish);
  if (name == "assigned_to_id")
    return labelled(std::string(pick(polish, "Assignee", "Przypisane do")),
                    user_label(d.old_value, lookups, me, polish), user_label(d.new_value, lookups, me, polish),
                    polish);
  if (name == "due_date") {
    auto date = [&](const std::optional<std::string>& v) { return v ? day_month(*v, polish) : missing(polish); };
    return labelled(std::string(pick(polish, "Due", "Termin")), date(d.old_value), date(d.new_value), polish);
  }
  if (name == "easy_sprint_id") {
    DetailPart part;
    FieldChange change{"Sprint", sprint_label(d.old_value, lookups, polish),
                       sprint_label(d.new_value, lookups, polish)};
    part.line = fmt::format("Sprint: {} → {}", change.from, change.to);
    part.short_text = part.line;
    part.change = std::move(change);
    return part;
  }
  std::string line;
  if (polish) {
    const auto label = field_pl(name);
    line = fmt::format("Zmiana: {}", label ? std::string(*label) : pretty(name));
  } else {
    line = fmt::format("{} changed", pretty(name));
  }
  return DetailPart{line, line, std::nullopt};
}

DetailPart part_of(const model::Detail& d, const model::Lookups& lookups, std::optional<Id> me, bool polish) {
  if (d.property == "cf") return fixed("Custom field changed", "Zmiana pola niestandardowego", polish);
  if (d.property == "relation") return fixed("Relation changed", "Zmiana powiązań", polish);
  if (d.property == "attachment") {
    if (d.new_value) return fixed("Attachment added", "Nowy załącznik", polish);
    return fixed("Attachment removed", "Usunięty załącznik", polish);
  }
  if (d.property == "attr") return attr_part(d, lookups, me, polish);
  // Any other property reads like an unknown field.
  const std::string line = polish ? fmt::format("Zmiana: {}", field_pl(d.name).value_or(pretty(d.name)))
                                  : fmt::format("{} changed", pretty(d.name));
  return DetailPart{line, line, std::nullopt};
}

struct HighSignal {
  std::string summary;
  std::string tip;
};

std::optional<HighSignal> high_signal(const model::Detail& d, const model::Issue& issue, Id me,
                                      const model::Lookups& lookups, bool polish) {
  if (d.property != "attr") return std::nullopt;
  const bool mine = (issue.assigned_to && issue.assigned_to->id == me) || issue.author.id == me;
  if (d.name == "assigned_to_id") {
    if (read_id(d.old_value) != me) return std::nullopt;
    const auto to = read_id(d.new_value);
    if (to == me) return std::nullopt;
    std::string whom;
    if (!to) {
      whom = pick(polish, "unassigned", "bez przypisania");
    } else if (auto it = lookups.users.find(*to); it != lookups.users.end()) {
      whom = it->second;
    } else {
      whom = fmt::format("user #{}", *to);
    }
    if (polish) return HighSignal{fmt::format("przekazane: {}", whom), fmt::format("przekazane: Ty → {}", whom)};
    return HighSignal{fmt::format("handed off: {}", whom), fmt::format("handed off: you → {}", whom)};
  }
  if (d.name == "due_date") {
    if (!mine || !d.old_value || !d.new_value || !(*d.new_value < *d.old_value)) return std::nullopt;
    const std::string from = day_dot(*d.old_value, polish);
    const std::string to = day_dot(*d.new_value, polish);
    if (polish)
      return HighSignal{fmt::format("termin wcześniej: {}", to),
                        fmt::format("termin przyspieszony z {} na {}", from, to)};
    return HighSignal{fmt::format("due earlier: {}", to), fmt::format("due moved up from {} to {}", from, to)};
  }
  if (d.name == "priority_id") {
    if (!mine) return std::nullopt;
    const auto from = read_id(d.old_value);
    const auto to = read_id(d.new_value);
    if (!from || !to) return std::nullopt;
    const auto& order = lookups.priority_order;
    const auto from_at = std::find(order.begin(), order.end(), *from);
    const auto to_at = std::find(order.begin(), order.end(), *to);
    if (from_at == order.end() || to_at == order.end() || to_at <= from_at) return std::nullopt;
    const std::string from_name = lookup(d.old_value, lookups.priorities).value_or("none");
    const std::string to_name = lookup(d.new_value, lookups.priorities).value_or("none");
    if (polish)
      return HighSignal{fmt::format("wyższy priorytet: {}", to_name),
                        fmt::format("priorytet podniesiony z {} na {}", from_name, to_name)};
    return HighSignal{fmt::format("higher priority: {}", to_name),
                      fmt::format("priority raised from {} to {}", from_name, to_name)};
  }
  return std::nullopt;
}

// Words for n comments: [English 1, English other, Polish one, few, many].
using Words = std::array<std::string_view, 5>;
constexpr Words k_comment_line{"new comment", "new comments", "nowy komentarz", "nowe komentarze",
                               "nowych komentarzy"};
constexpr Words k_comment_summary{"comment", "comments", "komentarz", "komentarze", "komentarzy"};

std::string count_text(std::uint64_t n, const Words& words, bool polish) {
  std::size_t form = n == 1 ? 0 : 1;
  if (polish) {
    switch (polish_plural(n)) {
      case PolishForm::one: form = 2; break;
      case PolishForm::few: form = 3; break;
      case PolishForm::many: form = 4; break;
    }
  }
  return fmt::format("{} {}", n, words[form]);
}

}  // namespace

json::Value ChangeLine::to_json() const {
  json::Value v = json::Value::object();
  v["text"] = text;
  v["actor"] = actor;
  v["at"] = at;
  if (field) v["field"] = *field;
  if (from) v["from"] = *from;
  if (to) v["to"] = *to;
  return v;
}

json::Value Unread::to_json() const {
  json::Value v = json::Value::object();
  json::Value list = json::Value::array();
  for (const ChangeLine& line : lines) list.push_back(line.to_json());
  v["lines"] = std::move(list);
  v["summary"] = summary;
  v["actor"] = actor;
  v["at"] = at;
  v["high"] = high;
  v["tip"] = model::optional_text(tip);
  return v;
}

json::Value unread_json(const std::optional<Unread>& unread) {
  return unread ? unread->to_json() : json::Value(nullptr);
}

std::optional<Unread> unread(const model::Issue& issue, const model::Me& me, std::uint64_t last_seen,
                             const model::Lookups& lookups, bool polish) {
  std::vector<const model::Journal*> journals;
  for (const model::Journal& j : issue.journals)
    if (j.id > last_seen && j.user.id != me.id) journals.push_back(&j);
  if (journals.empty()) return std::nullopt;
  std::stable_sort(journals.begin(), journals.end(), [](auto* a, auto* b) { return a->id < b->id; });

  Unread out;
  std::optional<HighSignal> high;
  const model::Journal* newest = nullptr;
  const model::Journal* newest_comment = nullptr;
  std::uint64_t comments = 0;
  std::optional<std::string> last_short;
  for (const model::Journal* j : journals) {
    for (auto d = j->details.rbegin(); d != j->details.rend(); ++d) {
      if (auto h = high_signal(*d, issue, me.id, lookups, polish)) {
        high = std::move(h);
        break;
      }
    }
    const bool note = has_note(*j);
    if (j->details.empty() && !note) continue;
    newest = j;
    if (note) {
      ++comments;
      newest_comment = j;
    }
    for (DetailPart& part : detail_parts(*j, lookups, me.id, polish)) {
      ChangeLine line{std::move(part.line), j->user.name, j->created_on, {}, {}, {}};
      if (part.change) {
        line.field = std::move(part.change->label);
        line.from = std::move(part.change->from);
        line.to = std::move(part.change->to);
      }
      out.lines.push_back(std::move(line));
      last_short = std::move(part.short_text);
    }
  }
  if (!newest) return std::nullopt;
  if (comments > 0)
    out.lines.push_back(ChangeLine{count_text(comments, k_comment_line, polish), newest_comment->user.name,
                                   newest_comment->created_on, {}, {}, {}});
  if (high) {
    out.summary = std::move(high->summary);
    out.tip = std::move(high->tip);
    out.high = true;
  } else if (last_short) {
    out.summary = std::move(*last_short);
  } else {
    out.summary = count_text(comments, k_comment_summary, polish);
  }
  out.actor = newest->user.name;
  out.at = newest->created_on;
  return out;
}

std::vector<DetailPart> detail_parts(const model::Journal& journal, const model::Lookups& lookups,
                                     std::optional<std::uint64_t> me, bool polish) {
  std::vector<DetailPart> parts;
  parts.reserve(journal.details.size());
  for (const model::Detail& d : journal.details) parts.push_back(part_of(d, lookups, me, polish));
  return parts;
}

std::vector<std::pair<std::string, std::string>> detail_texts(const model::Journal& journal,
                                                              const model::Lookups& lookups, bool polish) {
  std::vector<std::pair<std::string, std::string>> out;
  for (DetailPart& part : detail_parts(journal, lookups, std::nullopt, polish))
    out.emplace_back(std::move(part.line), std::move(part.short_text));
  return out;
}

bool has_note(const model::Journal& journal) {
  return journal.notes && !text::trim_start(mention::note_text(journal)->plain).empty();
}

std::string user_label(const std::optional<std::string>& value, const model::Lookups& lookups,
                       std::optional<std::uint64_t> me, bool polish) {
  const auto id = read_id(value);
  if (!id) return std::string(pick(polish, "nobody", "nikt"));
  if (id == me) return std::string(pick(polish, "you", "Ty"));
  if (auto it = lookups.users.find(*id); it != lookups.users.end()) return it->second;
  return polish ? fmt::format("użytkownik #{}", *id) : fmt::format("user #{}", *id);
}

std::optional<std::string> lookup(const std::optional<std::string>& value,
                                  const std::map<std::uint64_t, std::string>& names) {
  const auto id = read_id(value);
  if (!id) return std::nullopt;
  if (auto it = names.find(*id); it != names.end()) return it->second;
  return std::nullopt;
}

std::string pretty(std::string_view key) {
  if (key.size() > 4 && key.starts_with("easy_")) key.remove_prefix(5);
  if (key.size() > 2 && key.ends_with("_id")) key.remove_suffix(3);
  std::string out(key);
  std::replace(out.begin(), out.end(), '_', ' ');
  if (out.empty()) return out;
  std::size_t first = 0;
  text::next_code_point(out, first);
  return text::to_upper(std::string_view(out).substr(0, first)) + out.substr(first);
}

std::optional<std::string_view> field_pl(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> k_labels[] = {
      {"parent_id", "Zadanie nadrzędne"},
      {"tracker_id", "Typ"},
      {"project_id", "Projekt"},
      {"start_date", "Data rozpoczęcia"},
      {"done_ratio", "Postęp"},
      {"is_private", "Prywatność"},
      {"category_id", "Kategoria"},
      {"estimated_hours", "Szacowany czas"},
      {"fixed_version_id", "Wersja"},
  };
  for (const auto& [k, label] : k_labels)
    if (k == key) return label;
  return std::nullopt;
}

std::string day_month(std::string_view date, bool polish) {
  static constexpr std::array<std::string_view, 12> k_en{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr std::array<std::string_view, 12> k_pl{"sty", "lut", "mar", "kwi", "maj", "cze",
                                                         "lip", "sie", "wrz", "paź", "lis", "gru"};
  const auto dm = read_day_month(date);
  if (!dm) return std::string(date);
  return fmt::format("{} {}", dm->day, (polish ? k_pl : k_en)[dm->month - 1]);
}

std::string day_dot(std::string_view date, bool polish) {
  if (polish)
    if (const auto dm = read_day_month(date)) return fmt::format("{}.{}", dm->day, dm->month);
  return day_month(date, polish);
}

PolishForm polish_plural(std::uint64_t n) {
  if (n == 1) return PolishForm::one;
  const std::uint64_t tens = n % 100;
  if (n % 10 >= 2 && n % 10 <= 4 && (tens < 12 || tens > 14)) return PolishForm::few;
  return PolishForm::many;
}

}  // namespace qv_core::changes
