/*
 * Checks what is sent to create an issue, and how uploads and link kinds are read and written.
 * Request bodies are compared as exact text with their keys in byte order, and dump_sorted serves
 * as a cross-check on that order. Uploads have a second form with its own key order, and both
 * forms must read back to the same value. Link is tested from the reading side with accepted and
 * refused spellings, then by feeding its written texts back in.
 */
#include "model/new_issue.hpp"

#include <gtest/gtest.h>

#include "base/tests/read_cases.hpp"

namespace qv_core::model {
namespace {

// Sets just the three members that the smallest body contains; everything else keeps its default
// and must not show up in the output.
NewIssue required(std::string subject) {
  NewIssue n;
  n.project_id = 1;
  n.tracker_id = 2;
  n.subject = std::move(subject);
  return n;
}

TEST(NewIssueBody, required_fields_only) {
  NewIssue n = required("Disk full");
  const json::Value body = n.to_body();
  EXPECT_EQ(json::dump(body), R"({"project_id":1,"subject":"Disk full","tracker_id":2})");
  // Equal texts mean the body was already built in sorted key order, so a new key added in the
  // wrong place fails here.
  EXPECT_EQ(json::dump(body), json::dump_sorted(body));
}

TEST(NewIssueBody, description_assignee_and_uploads_in_list_order) {
  NewIssue n = required("s");
  n.description = "d";
  n.assigned_to_id = 6;
  // t2 comes before t1 to show that sorting applies to keys only and the list keeps its order. The
  // first upload has no content type, so its key is missing rather than null.
  n.uploads = {{"t2", "b.txt", std::nullopt}, {"t1", "a.png", "image/png"}};
  EXPECT_EQ(json::dump(n.to_body()),
            R"({"assigned_to_id":6,"description":"d","project_id":1,"subject":"s","tracker_id":2,)"
            R"("uploads":[{"filename":"b.txt","token":"t2"},{"content_type":"image/png","filename":"a.png","token":"t1"}]})");
}

TEST(NewIssueBody, every_field_in_byte_order) {
  // Filled by position, so the values follow the declaration order of NewIssue. The custom fields
  // cover each shape used here: a text, a list, a file token and an empty list, which must be
  // written as [] and not dropped.
  NewIssue n{1, 2, "s", "d", 3, 4, 5, 6, {{"t", "f", std::nullopt}}, 7,
             {{8, std::string("x")}, {9, std::vector<std::string>{"a", "b"}}, {10, FileToken{"tok"}},
              {11, std::vector<std::string>{}}}};
  const json::Value body = n.to_body();
  EXPECT_EQ(json::keys_of(body),
            (std::vector<std::string>{"assigned_to_id", "category_id", "custom_fields", "description", "easy_sprint_id",
                                      "parent_issue_id", "priority_id", "project_id", "subject", "tracker_id",
                                      "uploads"}));
  EXPECT_EQ(json::dump(body["custom_fields"]),
            R"([{"id":8,"value":"x"},{"id":9,"value":["a","b"]},{"id":10,"value":{"token":"tok"}},{"id":11,"value":[]}])");
  EXPECT_EQ(json::dump(body), json::dump_sorted(body));
}

TEST(UploadWrite, both_forms_leave_out_an_absent_content_type) {
  const Upload bare{"abc", "a.txt", std::nullopt};
  EXPECT_EQ(json::dump(bare.to_body()), R"({"filename":"a.txt","token":"abc"})");
  // The same upload with token first: to_json follows its own fixed order, whereas to_body sorts
  // its keys by bytes.
  EXPECT_EQ(json::dump(bare.to_json()), R"({"token":"abc","filename":"a.txt"})");
  const Upload typed{"abc", "a.png", "image/png"};
  EXPECT_EQ(json::dump(typed.to_body()), R"({"content_type":"image/png","filename":"a.png","token":"abc"})");
  EXPECT_EQ(json::dump(typed.to_json()), R"({"token":"abc","filename":"a.png","content_type":"image/png"})");
  // Key order does not matter to the reader, so one reader serves both forms, with and without a
  // content type.
  for (const Upload& u : {bare, typed}) {
    EXPECT_EQ(json::read_text<Upload>(json::dump(u.to_json())), u);
    EXPECT_EQ(json::read_text<Upload>(json::dump(u.to_body())), u);
  }
}

TEST(UploadRead, acceptance_table) {
  // Token and filename are required, and content_type may be missing or null. An unknown member
  // such as size is ignored, but a known one given twice is an error.
  qv_test::check_reads<Upload>({
      {R"({"token": "t", "filename": "f"})", nullptr},
      {R"({"token": "t", "filename": "f", "content_type": null})", nullptr},
      {R"({"token": "t", "filename": "f", "size": [1, null]})", nullptr},
      {R"({"filename": "f"})", "missing field `token`"},
      {R"({"token": "t"})", "missing field `filename`"},
      {R"({"token": "t", "filename": "f", "token": "u"})", "duplicate field `token`"},
      {R"({"token": "t", "filename": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"token": "t", "filename": "f", "content_type": 1})", "expected a string"},
      {"null", "expected struct Upload"},
  });
  EXPECT_EQ(json::read_text<Upload>(R"({"token": "t", "filename": "f", "content_type": null})")->content_type,
            std::nullopt);
}

TEST(LinkRead, acceptance_table) {
  struct Case {
    const char* text;
    std::optional<Link> want;
    const char* error;
  };
  // A link is either a plain string or an object with exactly one key whose value is null or {}.
  // Spelling and case must match, so both BlockedBy and blocked_by are refused. An object with no
  // key or two keys is reported as a map of the wrong type, not as an unknown variant.
  const Case cases[] = {
      {R"("relates")", Link::relates, nullptr},
      {R"("blocks")", Link::blocks, nullptr},
      {R"("blockedBy")", Link::blocked_by, nullptr},
      {R"({"blockedBy": null})", Link::blocked_by, nullptr},
      {R"({"blocks": {}})", Link::blocks, nullptr},
      {R"("BlockedBy")", std::nullopt,
       "unknown variant `BlockedBy`, expected one of `relates`, `blocks`, `blockedBy`"},
      {R"("blocked_by")", std::nullopt, "unknown variant `blocked_by`"},
      {R"("")", std::nullopt, "unknown variant ``"},
      {R"({"other": null})", std::nullopt, "unknown variant `other`"},
      {R"({"blocks": 1})", std::nullopt, "invalid type: integer `1`"},
      {R"({"blocks": null, "relates": null})", std::nullopt, "invalid type: map"},
      {R"({})", std::nullopt, "invalid type: map"},
      {"3", std::nullopt, "invalid type: integer `3`, expected enum Link"},
      {"null", std::nullopt, "invalid type: null, expected enum Link"},
  };
  for (const auto& c : cases) {
    auto l = json::read_text<Link>(c.text);
    if (c.want) {
      ASSERT_TRUE(l) << c.text << " -> " << l.error().message;
      EXPECT_EQ(*l, *c.want) << c.text;
      // Accepted rows carry no error text, so they must leave here before the search below uses
      // c.error.
      continue;
    }
    ASSERT_FALSE(l) << c.text;
    EXPECT_NE(l.error().message.find(c.error), std::string::npos) << c.text << " -> " << l.error().message;
  }
}

TEST(LinkWrite, texts_read_back_unchanged) {
  for (Link l : {Link::relates, Link::blocks, Link::blocked_by}) {
    // Wrapping the text in a json::Value adds the quotes that the reader needs.
    const std::string text = json::dump(json::Value(link_text(l)));
    EXPECT_EQ(json::read_text<Link>(text), l) << text;
  }
  EXPECT_EQ(link_text(Link::blocked_by), "blockedBy");
}

}  // namespace
}  // namespace qv_core::model
