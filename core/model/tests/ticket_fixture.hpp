// Tickets for the analysis tests, written as the server sends them: a fixture
// file from the test data directory, or a few fields on top of a bare ticket.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/model.hpp"

namespace qv_test {

// A ticket by user 5 in project 1, tracker 2, status 1, with `extra` members
// (each starting with ",") added to the issue object.
inline qv_core::model::Issue ticket(const std::string& extra) {
  const std::string text =
      R"({"id": 100, "project": {"id": 1, "name": "Apollo"}, "tracker": {"id": 2, "name": "Bug"},
          "status": {"id": 1, "name": "New"}, "priority": {"id": 2, "name": "Normal"},
          "author": {"id": 5, "name": "Alice"}, "subject": "Fixture",
          "created_on": "2025-01-06T09:00:00Z", "updated_on": "2025-01-06T10:00:00Z")" +
      extra + "}";
  auto issue = qv_core::model::read_issue(text);
  if (!issue) ADD_FAILURE() << "bad fixture: " << issue.error().message << "\n" << text;
  return issue.value_or(qv_core::model::Issue{});
}

// A fixture file under the test data directory's "tickets" folder, holding
// one issue as GET /issues/{id}.json?include=journals answers: {"issue": {...}}.
inline qv_core::model::Issue ticket_file(const std::string& name) {
  const char* dir = std::getenv("QV_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : "core/tests/data") + "/tickets/" + name);
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto value = qv_core::json::parse(buffer.str());
  if (!value || !value->is_object() || !value->contains("issue")) {
    ADD_FAILURE() << "bad fixture file " << name;
    return {};
  }
  auto issue = qv_core::model::Issue::from_json((*value)["issue"]);
  if (!issue) ADD_FAILURE() << "bad fixture " << name << ": " << issue.error().message;
  return issue.value_or(qv_core::model::Issue{});
}

// One "attr" detail as the server writes it; a null pointer is a JSON null.
inline std::string attr_change(const char* field, const char* old_value, const char* new_value) {
  auto value = [](const char* v) { return v ? fmt::format("\"{}\"", v) : std::string("null"); };
  return fmt::format(R"({{"property": "attr", "name": "{}", "old_value": {}, "new_value": {}}})", field,
                     value(old_value), value(new_value));
}

// Journals of a ticket by id, ascending, as the analyses take them.
inline std::vector<const qv_core::model::Journal*> sorted_journals(const qv_core::model::Issue& issue) {
  std::vector<const qv_core::model::Journal*> out;
  for (const auto& j : issue.journals) out.push_back(&j);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->id < b->id; });
  return out;
}

}  // namespace qv_test
