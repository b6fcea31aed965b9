// Records sent to the tracker when creating tickets and attaching files:
// uploads, the new-ticket body with its custom field values, and the kind of a
// relation between two tickets.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace qv_core::model {

// A file already uploaded to the server, referred to by its token.
struct Upload {
  std::string token;
  std::string filename;
  std::optional<std::string> content_type;

  // Only ever read inside a change stored in the outbox file.
  static std::expected<Upload, json::Error> from_json(const json::Value& v);
  // Request form: keys in byte order ("content_type", "filename", "token").
  json::Value to_body() const;
  // File form: keys in record order ("token", "filename", "content_type").
  // Both leave out an absent content type.
  json::Value to_json() const;
  bool operator==(const Upload&) const = default;
};

// The token of an uploaded file as a custom field's value.
struct FileToken {
  std::string token;
  bool operator==(const FileToken&) const = default;
};

// A text, a list of texts, or an uploaded file; the JSON type tells them apart.
using FieldValue = std::variant<std::string, std::vector<std::string>, FileToken>;

json::Value field_value_json(const FieldValue& value);

struct CustomValue {
  std::uint64_t id = 0;
  FieldValue value;

  // {"id", "value"}
  json::Value to_json() const;
  bool operator==(const CustomValue&) const = default;
};

// A ticket to be created; only ever written.
struct NewIssue {
  std::uint64_t project_id = 0;
  std::uint64_t tracker_id = 0;
  std::string subject;
  std::optional<std::string> description;
  std::optional<std::uint64_t> assigned_to_id;
  std::optional<std::uint64_t> priority_id;
  std::optional<std::uint64_t> category_id;
  std::optional<std::uint64_t> parent_issue_id;
  std::vector<Upload> uploads;
  std::optional<std::uint64_t> easy_sprint_id;
  std::vector<CustomValue> custom_fields;

  // The creation request's value of "issue": keys in byte order, absent
  // values and empty lists left out.
  json::Value to_body() const;
  bool operator==(const NewIssue&) const = default;
};

// The kind of a relation between two tickets.
enum class Link { relates, blocks, blocked_by };

// "relates", "blocks", "blockedBy"
std::string_view link_text(Link link);
// A string equal to one of the three texts (case matters), or an object with
// that one key and null or {} as its value.
std::expected<Link, json::Error> read_link(const json::Value& v);

}  // namespace qv_core::model

template <>
struct qv_core::json::Decode<qv_core::model::Link> {
  static std::expected<qv_core::model::Link, Error> read(const Value& v) { return qv_core::model::read_link(v); }
};
