/*
 * Turns a partial ticket change into JSON and back, keeping three cases apart for the clearable
 * fields: absent, cleared and set. Reading goes from IssueChange::from_json through empty_or,
 * which matches a value by the Kind of its type and takes "" as cleared; picked does the same for
 * window requests, with null in that role. Both written forms come from write, which collects the
 * present fields and differs by form only in how an upload is written and how the keys are
 * ordered.
 */
#include "model/issue_change.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace qv_core::model {

namespace {

using Id = std::uint64_t;

// ---- dates --------------------------------------------------------------------

enum class DateFault { premature_end, invalid_characters, trailing_input, out_of_range };

// These texts become the error message of picked for a bad date. The switch has no default, so the
// return after it covers a value outside the enumerators.
std::string_view fault_text(DateFault f) {
  switch (f) {
    case DateFault::premature_end: return "premature end of input";
    case DateFault::invalid_characters: return "input contains invalid characters";
    case DateFault::trailing_input: return "trailing input";
    case DateFault::out_of_range: return "input is out of range";
  }
  return "input contains invalid characters";
}

// YYYY-MM-DD, telling why a text is not one.
std::expected<dates::Date, DateFault> parse_date(std::string_view s) {
  constexpr std::string_view shape = "0000-00-00";
  // The leftmost problem names the fault: "2024-0" runs out at index 6 and is a premature end,
  // while "2024x" fails at index 4 and counts as invalid characters although it is short too.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i >= s.size()) return std::unexpected(DateFault::premature_end);
    const bool digit = s[i] >= '0' && s[i] <= '9';
    if (shape[i] == '0' ? !digit : s[i] != shape[i]) return std::unexpected(DateFault::invalid_characters);
  }
  if (s.size() > shape.size()) return std::unexpected(DateFault::trailing_input);
  // The shape check lets "2024-13-01" through, so the calendar check is left to dates::parse_date,
  // and its refusal is reported as out of range.
  auto d = dates::parse_date(s);
  if (!d) return std::unexpected(DateFault::out_of_range);
  return *d;
}

// ---- reading values -------------------------------------------------------------

template <class T>
struct Kind;

template <>
struct Kind<Id> {
  static constexpr std::string_view name = "u64";
  static std::optional<Id> exact(const json::Value& v) {
    if (v.is_number_unsigned()) return v.get<Id>();
    // A non-negative number may also be held as a signed integer, for example when a value was
    // built in code. Negative numbers and floating-point ones such as 3.0 do not count as an id.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<Id>(v.get<std::int64_t>());
    return std::nullopt;
  }
};

template <>
struct Kind<double> {
  static constexpr std::string_view name = "f64";
  static std::optional<double> exact(const json::Value& v) {
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
  }
};

template <>
struct Kind<dates::Date> {
  static constexpr std::string_view name = "a date (YYYY-MM-DD)";
  // The reason for a bad date is dropped here. empty_or quotes the text instead, and picked calls
  // parse_date itself to keep the reason.
  static std::optional<dates::Date> exact(const json::Value& v) {
    if (!v.is_string()) return std::nullopt;
    auto d = parse_date(v.get_ref<const std::string&>());
    return d ? std::optional<dates::Date>(*d) : std::nullopt;
  }
};

// `"text"` with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  // Bytes are taken as unsigned so that those from 0x80 up, the parts of UTF-8 characters, are
  // copied as they are; as negative values they would pass the `< 0x20` test and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
          out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

// ---- writing values ---------------------------------------------------------------

json::Value id_or_empty(const std::optional<Id>& v) { return v ? json::Value(*v) : json::Value(""); }
json::Value date_or_empty(const std::optional<dates::Date>& v) {
  return v ? json::Value(dates::format_date(*v)) : json::Value("");
}

enum class Form { file, body };

json::Value write(const IssueChange& c, Form form) {
  std::vector<std::pair<std::string_view, json::Value>> fields;
  // Tests only the outer optional. For a three-state field `*field` is the inner optional, so an
  // absent assignee adds no key, a cleared one reaches id_or_empty as empty and gives "", and 7
  // gives 7.
  const auto put = [&](std::string_view key, const auto& field, auto value) {
    if (field) fields.emplace_back(key, value(*field));
  };
  const auto same = [](const auto& v) { return json::Value(v); };
  put("subject", c.subject, same);
  put("status_id", c.status_id, same);
  put("project_id", c.project_id, same);
  put("assigned_to_id", c.assigned_to_id, id_or_empty);
  put("priority_id", c.priority_id, same);
  put("author_id", c.author_id, same);
  put("notes", c.notes, same);
  if (!c.uploads.empty()) {
    json::Value list = json::Value::array();
    for (const auto& u : c.uploads) list.push_back(form == Form::body ? u.to_body() : u.to_json());
    fields.emplace_back("uploads", std::move(list));
  }
  put("easy_sprint_id", c.easy_sprint_id, id_or_empty);
  put("easy_story_points", c.easy_story_points, points_or_empty);
  put("parent_issue_id", c.parent_issue_id, id_or_empty);
  put("due_date", c.due_date, date_or_empty);
  put("estimated_hours", c.estimated_hours, points_or_empty);
  if (form == Form::body)
    std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Value out = json::Value::object();
  // The order of `fields`, record order or sorted, reaches the output only through the order of
  // these insertions.
  for (auto& [key, value] : fields) out[std::string(key)] = std::move(value);
  return out;
}

}  // namespace

template <class T>
std::expected<std::optional<T>, json::Error> empty_or(const json::Value& v) {
  // The typed value is tried before the text checks because a valid date is itself a string; only
  // text that is no value of T goes on to the lines below.
  if (auto value = Kind<T>::exact(v)) return std::optional<T>(std::move(*value));
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    // Success with an empty inner optional means cleared; it is not the same as a missing key,
    // which from_json handles before calling this.
    if (text.empty()) return std::optional<T>{};
    return std::unexpected(json::Error{"unexpected " + debug_quoted(text)});
  }
  return std::unexpected(json::invalid_type(v, fmt::format("{} or an empty string", Kind<T>::name)));
}

// The template bodies live in this source file, so other files can link only to the instances
// listed here. A further type needs its own Kind as well as an instance of both empty_or and
// picked.
template std::expected<std::optional<Id>, json::Error> empty_or<Id>(const json::Value&);
template std::expected<std::optional<double>, json::Error> empty_or<double>(const json::Value&);
template std::expected<std::optional<dates::Date>, json::Error> empty_or<dates::Date>(const json::Value&);

template <class T>
std::expected<std::optional<T>, json::Error> picked(const json::Value& v) {
  if (v.is_null()) return std::optional<T>{};
  // Date text goes through parse_date directly so that the error tells what is wrong; "" thus
  // fails as a premature end. A date value that is not text falls through to the type error below.
  if constexpr (std::is_same_v<T, dates::Date>) {
    if (v.is_string()) {
      auto d = parse_date(v.get_ref<const std::string&>());
      if (!d) return std::unexpected(json::Error{std::string(fault_text(d.error()))});
      return std::optional<T>(*d);
    }
  } else {
    if (auto value = Kind<T>::exact(v)) return std::optional<T>(*value);
  }
  return std::unexpected(json::invalid_type(v, fmt::format("{} or null", Kind<T>::name)));
}

template std::expected<std::optional<Id>, json::Error> picked<Id>(const json::Value&);
template std::expected<std::optional<double>, json::Error> picked<double>(const json::Value&);
template std::expected<std::optional<dates::Date>, json::Error> picked<dates::Date>(const json::Value&);

json::Value points_or_empty(const std::optional<double>& value) {
  if (!value) return "";
  const double x = *value;
  // JSON has no way to write infinity or NaN.
  if (!std::isfinite(x)) return nullptr;
  // Integral values in the signed 64-bit range go out as whole numbers (3.0 as
  // 3). Larger ones keep their double form: saturating them would change the
  // value and break the stored change's round trip.
  constexpr double k_limit = 9223372036854775808.0;  // 2^63
  // The range is tested before the cast, since casting a double outside it is undefined. 2^63
  // itself is excluded because the largest signed value is one less, while -2^63 fits.
  if (x - std::trunc(x) == 0 && x >= -k_limit && x < k_limit) return static_cast<std::int64_t>(x);
  return x;
}

std::expected<IssueChange, json::Error> IssueChange::from_json(const json::Value& v) {
  json::Reader r(v, "struct IssueChange");
  IssueChange c;
  // A missing key returns early and leaves the outer optional empty. An error is handed to the
  // reader and the remaining fields are still read; r.done settles the result.
  const auto three_state = [&r]<class T>(std::string_view key, ThreeState<T>& field) {
    const json::Value* value = r.find(key);
    if (!value) return;
    auto read = empty_or<T>(*value);
    if (!read) return r.fail(std::move(read.error()));
    // Assigning the inner optional fills the outer one even when the inner is empty, which is how
    // "" stays distinct from a missing key.
    field = std::move(*read);
  };
  c.subject = r.optional<std::string>("subject");
  c.status_id = r.optional<Id>("status_id");
  c.project_id = r.optional<Id>("project_id");
  three_state("assigned_to_id", c.assigned_to_id);
  c.priority_id = r.optional<Id>("priority_id");
  c.author_id = r.optional<Id>("author_id");
  c.notes = r.optional<std::string>("notes");
  c.uploads = r.defaulted<std::vector<Upload>>("uploads");
  three_state("easy_sprint_id", c.easy_sprint_id);
  three_state("easy_story_points", c.easy_story_points);
  three_state("parent_issue_id", c.parent_issue_id);
  three_state("due_date", c.due_date);
  three_state("estimated_hours", c.estimated_hours);
  return r.done(std::move(c));
}

json::Value IssueChange::to_json() const { return write(*this, Form::file); }

json::Value IssueChange::to_body() const { return write(*this, Form::body); }

}  // namespace qv_core::model
