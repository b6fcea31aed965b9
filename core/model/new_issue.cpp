/*
 * Builds the JSON sent to the server for uploads, custom field values and new tickets, and
 * converts relation kinds to and from their names. Objects keep their keys in insertion order and
 * nothing sorts them later, so the order of the statements is the order on the wire.
 * NewIssue::to_body calls the writers of its parts; read_link goes through a table of kinds and
 * link_text, so both directions share one spelling.
 */
#include "model/new_issue.hpp"

#include <fmt/format.h>

namespace qv_core::model {

std::expected<Upload, json::Error> Upload::from_json(const json::Value& v) {
  // The field calls return plain values, so a missing or mistyped field surfaces only in done(),
  // which gives either the record or the error.
  json::Reader r(v, "struct Upload");
  Upload u;
  u.token = r.required<std::string>("token");
  u.filename = r.required<std::string>("filename");
  u.content_type = r.optional<std::string>("content_type");
  return r.done(std::move(u));
}

json::Value Upload::to_body() const {
  json::Value out = json::Value::object();
  if (content_type) out["content_type"] = *content_type;
  out["filename"] = filename;
  out["token"] = token;
  return out;
}

json::Value Upload::to_json() const {
  json::Value out = json::Value::object();
  out["token"] = token;
  out["filename"] = filename;
  if (content_type) out["content_type"] = *content_type;
  return out;
}

// The two get_if tests rule out the other alternatives, so std::get finds the list. An empty list
// gives [] and an empty text "", neither is dropped.
json::Value field_value_json(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* file = std::get_if<FileToken>(&value)) return json::Value{{"token", file->token}};
  json::Value out = json::Value::array();
  for (const auto& item : std::get<std::vector<std::string>>(value)) out.push_back(item);
  return out;
}

json::Value CustomValue::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["value"] = field_value_json(value);
  return out;
}

json::Value NewIssue::to_body() const {
  // Takes the writer as an argument because uploads need their request form, while "id" and
  // "value" of a custom field are in byte order already.
  const auto list = [](const auto& items, auto write) {
    json::Value out = json::Value::array();
    for (const auto& item : items) out.push_back(write(item));
    return out;
  };
  // Inserted in byte order, so the compact writer gives the order the server
  // has always been sent.
  json::Value out = json::Value::object();
  if (assigned_to_id) out["assigned_to_id"] = *assigned_to_id;
  if (category_id) out["category_id"] = *category_id;
  if (!custom_fields.empty())
    out["custom_fields"] = list(custom_fields, [](const CustomValue& c) { return c.to_json(); });
  if (description) out["description"] = *description;
  if (easy_sprint_id) out["easy_sprint_id"] = *easy_sprint_id;
  if (parent_issue_id) out["parent_issue_id"] = *parent_issue_id;
  if (priority_id) out["priority_id"] = *priority_id;
  // Written unconditionally, even when still 0 or empty.
  out["project_id"] = project_id;
  out["subject"] = subject;
  out["tracker_id"] = tracker_id;
  if (!uploads.empty()) out["uploads"] = list(uploads, [](const Upload& u) { return u.to_body(); });
  return out;
}

namespace {

// A new kind must be added here, in link_text and in the message of unknown_link; without an entry
// here read_link refuses a name that link_text writes.
constexpr Link k_links[] = {Link::relates, Link::blocks, Link::blocked_by};

std::optional<Link> link_named(std::string_view name) {
  for (Link l : k_links)
    if (link_text(l) == name) return l;
  return std::nullopt;
}

json::Error unknown_link(std::string_view name) {
  return json::Error{fmt::format("unknown variant `{}`, expected one of `relates`, `blocks`, `blockedBy`", name)};
}

}  // namespace

std::string_view link_text(Link link) {
  switch (link) {
    case Link::relates: return "relates";
    case Link::blocks: return "blocks";
    case Link::blocked_by: return "blockedBy";
  }
  return "relates";
}

std::expected<Link, json::Error> read_link(const json::Value& v) {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    if (auto l = link_named(name)) return *l;
    return std::unexpected(unknown_link(name));
  }
  if (v.is_object()) {
    const auto keys = json::keys_of(v);
    // The size test comes first, so {} stops here before keys[0] is touched.
    if (keys.size() != 1 || json::is_duplicate(v, keys[0]))
      return std::unexpected(json::invalid_type(v, "enum Link with a single key"));
    // Checked before the inner value, so {"foo": 1} is reported as an unknown variant.
    const auto l = link_named(keys[0]);
    if (!l) return std::unexpected(unknown_link(keys[0]));
    const json::Value& inner = v[keys[0]];
    // {"blocks": null} and {"blocks": {}} pass; {"blocks": 1} does not.
    if (!inner.is_null() && !(inner.is_object() && json::keys_of(inner).empty()))
      return std::unexpected(json::invalid_type(inner, "unit variant"));
    return *l;
  }
  return std::unexpected(json::invalid_type(v, "enum Link"));
}

}  // namespace qv_core::model
