/*
 * Checks which proposal files read, which elements are skipped, what faults say, and how the
 * results are written back. File-level cases build text with `element` and `file_of`, and `read`
 * puts it in a temporary directory and calls `proposals::list`, so they cover loading as well as
 * decoding. The writing cases decode a single element straight from JSON and compare the dumped
 * text exactly, which pins key order, number form and the handling of nulls. Local times are
 * checked on their own through `parse_local` and `format_local`.
 */
#include "proposals/proposals.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/tests/test_support.hpp"

namespace {

using namespace qv_core;
using proposals::Proposal;
namespace fs = std::filesystem;

// One element with every common key and the given kind keys (text starting
// with "," or empty).
std::string element(int id, const std::string& kind_keys) {
  // Doubled braces are literal braces to fmt. `kind_keys` lands just before the closing one, which
  // is why it must bring its own leading comma; an empty string leaves valid JSON that has no
  // "kind".
  return fmt::format(R"({{"id": {}, "createdAt": "2025-03-04T08:00:00Z", "source": "planner", "issueId": 7,)"
                     R"( "subject": "Login fails", "why": "It waits"{}}})",
                     id, kind_keys);
}

// The elements are pasted in unchecked, so a case can pass something that is not an object, such
// as "3".
std::string file_of(const std::vector<std::string>& elements) {
  std::string out = R"({"next": 9, "list": [)";
  for (std::size_t i = 0; i < elements.size(); ++i) out += (i ? ", " : "") + elements[i];
  return out + "]}";
}

// A complete, valid tail for `element`, starting with the comma it needs; further keys can be
// appended to it, as the "masked" cases do.
const std::string k_note = R"(, "kind": "note", "text": "Ask Bob")";

// `ids` is empty both when the file fails and when no element is left, so only `error` tells the
// two apart.
struct Read {
  std::vector<std::uint64_t> ids;  // the proposals read, when the file reads
  std::string error;               // a part of the error, when it fails
};

// Goes through a real file, so the name "proposals.json" is tested too. The ids keep file order,
// which lets a case show both what was skipped and that the rest stayed in place.
Read read(const std::string& text) {
  qv_test::TempDir dir;
  qv_test::write_text(dir / "proposals.json", text);
  const auto list = proposals::list(dir.path());
  if (!list) return {{}, list.error().text()};
  Read out;
  for (const Proposal& p : *list) out.ids.push_back(p.id);
  return out;
}

// The table separates the two outcomes of a bad element. An unknown name for a kind or an
// enumerated value drops that element and keeps its neighbours; a wrong type, a missing key, a bad
// number or an index out of range fails the whole file, even if the other elements are good.
TEST(Proposals, the_files_rules) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::uint64_t> ids;  // empty with `error`
    const char* error;               // nullptr: the file reads
  };
  // Some cases depend on order. In "roadmap kind split skipped", "change" sorts before "row" and
  // "rowId", so the unknown name is met before the wrong type of "row" and the missing "rowId" can
  // fail the file. In "unknown kind without why fails" the common keys are checked first, so the
  // missing "why" wins. Names are case-sensitive: "Note" is an unknown kind and is skipped.
  // Indexes count from 0, so kind 3 is handOff and 15 is one past the last of the fifteen kinds.
  const std::vector<Case> cases = {
      {"no list", "{}", {}, nullptr},
      {"empty list and other keys", R"({"list": [], "other": {"x": 1}, "next": 3})", {}, nullptr},
      {"not json", "list", {}, "line 1"},
      {"text after the value", file_of({}) + " x", {}, "expected end of input"},
      {"two lists", R"({"list": [], "list": []})", {}, "duplicate field `list`"},
      {"negative next", R"({"next": -1, "list": []})", {}, "-1"},
      {"fractional next", R"({"next": 1.5, "list": []})", {}, "1.5"},
      {"a number as element", file_of({element(1, k_note), "3"}), {}, "invalid type"},
      {"unknown kind skipped", file_of({element(1, k_note), element(2, R"(, "kind": "poke")"), element(3, k_note)}),
       {1, 3}, nullptr},
      {"unknown kind without why fails",
       file_of({element(1, k_note), R"({"id": 2, "createdAt": "x", "source": "s", "issueId": 7, "subject": "s", "kind": "poke"})"}),
       {}, "missing field `why`"},
      {"missing kind", file_of({element(1, "")}), {}, "missing field `kind`"},
      {"kind 3 is handOff", file_of({element(1, R"(, "kind": 3, "assigneeId": 8, "assignee": "Bob")")}), {1}, nullptr},
      {"kind 15 fails", file_of({element(1, R"(, "kind": 15)")}), {}, "15"},
      {"kind Note fails case", file_of({element(1, R"(, "kind": "Note", "text": "x")"), element(2, k_note)}), {2},
       nullptr},
      {"field Due skipped", file_of({element(1, R"(, "kind": "set", "field": "Due")"), element(2, k_note)}), {2},
       nullptr},
      {"field assignee skipped", file_of({element(1, R"(, "kind": "set", "field": "assignee")")}), {}, nullptr},
      {"field {due: null} read", file_of({element(1, R"(, "kind": "set", "field": {"due": null})")}), {1}, nullptr},
      {"field {due: {}} read", file_of({element(1, R"(, "kind": "set", "field": {"due": {}})")}), {1}, nullptr},
      {"field 1 fails", file_of({element(1, R"(, "kind": "set", "field": 1)")}), {}, "invalid type"},
      {"relation text skipped", file_of({element(1, R"(, "kind": "relation", "otherId": 2, "other": "#2", "relation": "duplicates", "remove": false)")}),
       {}, nullptr},
      {"relation without remove fails", file_of({element(1, R"(, "kind": "relation", "otherId": 2, "other": "#2", "relation": "blocks")")}),
       {}, "missing field `remove`"},
      {"relation with no keys names otherId", file_of({element(1, R"(, "kind": "relation")")}), {},
       "missing field `otherId`"},
      {"spentOn 2023-02-29 fails", file_of({element(1, R"(, "kind": "logTime", "hours": 1, "spentOn": "2023-02-29", "comment": "")")}),
       {}, "2023-02-29"},
      {"spentOn 2024-02-29 reads", file_of({element(1, R"(, "kind": "logTime", "hours": 1, "spentOn": "2024-02-29", "comment": "")")}),
       {1}, nullptr},
      {"logTime without comment", file_of({element(1, R"(, "kind": "logTime", "hours": 1, "spentOn": "2024-02-29")")}), {},
       "missing field `comment`"},
      {"logTime with no keys names hours", file_of({element(1, R"(, "kind": "logTime")")}), {}, "missing field `hours`"},
      {"hours as text fails", file_of({element(1, R"(, "kind": "estimate", "hours": "2")")}), {}, "invalid type"},
      {"reminder at with Z fails", file_of({element(1, R"(, "kind": "reminder", "at": "2025-03-04T09:00:00Z")")}), {},
       "2025-03-04T09:00:00Z"},
      {"reminder at without seconds fails", file_of({element(1, R"(, "kind": "reminder", "at": "2025-03-04T09:00")")}),
       {}, "2025-03-04T09:00"},
      {"reminder at with a space fails", file_of({element(1, R"(, "kind": "reminder", "at": "2025-03-04 09:00:00")")}),
       {}, "2025-03-04 09:00:00"},
      {"statusId -1 fails", file_of({element(1, R"(, "kind": "handOff", "assigneeId": 8, "assignee": "Bob", "statusId": -1)")}),
       {}, "-1"},
      {"statusId 3.5 fails", file_of({element(1, R"(, "kind": "handOff", "assigneeId": 8, "assignee": "Bob", "statusId": 3.5)")}),
       {}, "3.5"},
      {"statusId null reads", file_of({element(1, R"(, "kind": "handOff", "assigneeId": 8, "assignee": "Bob", "statusId": null)")}),
       {1}, nullptr},
      {"personId as text fails", file_of({element(1, R"(, "kind": "nudge", "personId": "7", "person": "Bob", "text": "?")")}),
       {}, "invalid type"},
      {"PersonId is not personId", file_of({element(1, R"(, "kind": "nudge", "PersonId": 7, "person": "Bob", "text": "?")")}),
       {}, "missing field `personId`"},
      {"newIssue parent null fails", file_of({element(1, R"(, "kind": "newIssue", "projectId": 1, "project": "A", "title": "t", "description": "", "parent": null)")}),
       {}, "invalid type"},
      {"readAttachment without filesize fails", file_of({element(1, R"(, "kind": "readAttachment", "attachmentId": 1, "filename": "a.png")")}),
       {}, "missing field `filesize`"},
      {"masked null fails", file_of({element(1, k_note + R"(, "masked": null)")}), {}, "invalid type: null"},
      {"revisedAt and previous null read", file_of({element(1, k_note + R"(, "revisedAt": null, "previous": null)")}),
       {1}, nullptr},
      {"duplicate id: the last wins", file_of({R"({"id": 1, "id": 4, "createdAt": "x", "source": "s", "issueId": 7, "subject": "s", "why": "w", "kind": "quiet"})"}),
       {4}, nullptr},
      {"roadmap kind split skipped, even without rowId", file_of({element(1, R"(, "kind": "roadmap", "row": 5, "change": {"kind": "split"})"), element(2, k_note)}),
       {2}, nullptr},
      {"roadmap kind 4 is edit", file_of({element(1, R"(, "kind": "roadmap", "rowId": "r", "row": "R", "change": {"field": "info", "value": "", "was": "x", "kind": 4})")}),
       {1}, nullptr},
      {"roadmap kind 5 fails", file_of({element(1, R"(, "kind": "roadmap", "rowId": "r", "row": "R", "change": {"kind": 5})")}),
       {}, "5"},
      {"roadmap field Title skipped", file_of({element(1, R"(, "kind": "roadmap", "rowId": "r", "row": "R", "change": {"kind": "edit", "field": "Title", "value": "", "was": ""})")}),
       {}, nullptr},
      {"roadmap add without title fails", file_of({element(1, R"(, "kind": "roadmap", "rowId": "r", "row": "R", "change": {"kind": "add", "team": "T"})")}),
       {}, "missing field `title`"},
      {"roadmap issueId as text fails", file_of({element(1, R"(, "kind": "roadmap", "rowId": "r", "row": "R", "change": {"kind": "link", "issueId": "42"})")}),
       {}, "invalid type"},
      {"roadmap change without kind fails", file_of({element(1, R"(, "kind": "roadmap", "rowId": "r", "row": "R", "change": {})")}),
       {}, "missing field `kind`"},
  };
  for (const Case& c : cases) {
    const Read got = read(c.text);
    if (c.error) {
      // Looks for a part of the message, so wording around it may change. If the file reads after
      // all, the error is empty, nothing is found and the case fails.
      EXPECT_NE(got.error.find(c.error), std::string::npos) << c.label << ": " << got.error;
      // That prefix belongs to elements that are skipped; seeing it here would mean one of them
      // had failed the file.
      EXPECT_FALSE(got.error.starts_with("unknown variant")) << c.label;
    } else {
      // Compared before the ids, because a case that expects every element to be skipped has an
      // empty `ids` and would otherwise look the same as a failed read.
      EXPECT_EQ(got.error, "") << c.label;
      EXPECT_EQ(got.ids, c.ids) << c.label;
    }
  }
}

// Absence is a normal state and gives an empty list, while a file cut off in the middle is an
// error. The reader must not repair, empty or rename the damaged file, since it belongs to the
// companion application.
TEST(Proposals, a_missing_file_reads_as_none_and_a_damaged_one_stays) {
  qv_test::TempDir dir;
  EXPECT_EQ(proposals::list(dir.path()).value(), std::vector<Proposal>{});
  qv_test::write_text(dir / "proposals.json", "{\"list\": [");
  EXPECT_FALSE(proposals::list(dir.path()));
  // The same bytes must still be there after the failed read.
  EXPECT_EQ(qv_test::read_text(dir / "proposals.json"), "{\"list\": [");
  // No copy may be set aside under a ".bad" name either.
  EXPECT_FALSE(fs::exists(dir / "proposals.json.bad"));
}

// Every kind written back in the window's form, byte for byte.
TEST(Proposals, each_kind_is_written_with_its_keys_in_order) {
  // Each pair holds the kind's keys as given and as they must be written. The input is often
  // shuffled or has extra keys: the "logTime" case gives "comment" first and a stray "points", yet
  // comes out in the kind's own order without it, and its hours of 2 become 2.0 because the field
  // is a double. Absent optionals come out as null, except the "at" of "freeNote", which
  // disappears. The "set" case also shows that an enumerated value may be given as {"status": {}}
  // and that nested object keys are sorted at every depth.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("kind": "logTime", "comment": "", "spentOn": "2025-03-04", "hours": 2, "points": 1)",
       R"("kind":"logTime","hours":2.0,"spentOn":"2025-03-04","comment":"")"},
      {R"("kind": "estimate", "hours": 0.5, "current": null)", R"("kind":"estimate","hours":0.5,"current":null)"},
      {R"("kind": "points", "points": 3, "current": 2.5)", R"("kind":"points","points":3.0,"current":2.5)"},
      {R"("kind": "handOff", "assigneeId": 8, "assignee": "Bob")",
       R"("kind":"handOff","assigneeId":8,"assignee":"Bob","statusId":null,"status":null,"note":null)"},
      {R"("kind": "comment", "text": "")", R"("kind":"comment","text":"")"},
      {R"("kind": "nudge", "text": "?", "person": "Bob", "personId": 7)",
       R"("kind":"nudge","personId":7,"person":"Bob","text":"?")"},
      {R"("kind": "reminder", "at": "2025-03-04T09:00:00.5")", R"("kind":"reminder","at":"2025-03-04T09:00:00.500")"},
      {R"("kind": "reminder", "at": "2025-03-04T09:00:00")", R"("kind":"reminder","at":"2025-03-04T09:00:00")"},
      {R"("kind": "note", "text": "a\nb")", R"("kind":"note","text":"a\nb")"},
      {R"("kind": "freeNote", "text": "x", "at": null)", R"("kind":"freeNote","text":"x")"},
      {R"("kind": "freeNote", "text": "x", "at": "2025-03-04T09:00:00.000001")",
       R"("kind":"freeNote","text":"x","at":"2025-03-04T09:00:00.000001")"},
      {R"("kind": "quiet", "text": "x", "at": 3)", R"("kind":"quiet")"},
      {R"("kind": "newIssue", "projectId": 1, "project": "A", "title": "T", "description": "D", "assigneeId": null, "parent": true)",
       R"("kind":"newIssue","projectId":1,"project":"A","title":"T","description":"D","assigneeId":null,"assignee":null,"parent":true)"},
      {R"("kind": "set", "field": {"status": {}}, "value": {"b": [1, {"d": 1, "c": 2}], "a": null}, "currentLabel": "Old")",
       R"("kind":"set","field":"status","value":{"a":null,"b":[1,{"c":2,"d":1}]},"label":null,"current":null,"currentLabel":"Old")"},
      {R"("kind": "roadmap", "rowId": "r1", "row": "Row", "change": {"kind": "move"})",
       R"("kind":"roadmap","rowId":"r1","row":"Row","change":{"kind":"move","from":null,"to":null,"wasFrom":null,"wasTo":null})"},
      {R"("kind": "roadmap", "rowId": "r1", "row": "Row", "change": {"issueId": null, "was": 42, "kind": "link"})",
       R"("kind":"roadmap","rowId":"r1","row":"Row","change":{"kind":"link","issueId":null,"was":42})"},
      {R"("kind": "roadmap", "rowId": "r1", "row": "Row", "change": {"kind": "reorder", "team": "T"})",
       R"("kind":"roadmap","rowId":"r1","row":"Row","change":{"kind":"reorder","team":"T","before":null})"},
      {R"("kind": "roadmap", "rowId": "r1", "row": "Row", "change": {"kind": "add", "team": "T", "title": "N", "issueId": 3})",
       R"("kind":"roadmap","rowId":"r1","row":"Row","change":{"kind":"add","team":"T","title":"N","from":null,"to":null,"issueId":3})"},
      {R"("kind": "roadmap", "rowId": "r1", "row": "Row", "change": {"kind": "edit", "field": "pmBackup", "value": "", "was": "Ann"})",
       R"("kind":"roadmap","rowId":"r1","row":"Row","change":{"kind":"edit","field":"pmBackup","value":"","was":"Ann"})"},
      {R"("kind": "readAttachment", "attachmentId": 5, "filename": "a.png", "filesize": 0)",
       R"("kind":"readAttachment","attachmentId":5,"filename":"a.png","filesize":0)"},
      {R"("kind": "relation", "otherId": 2, "other": "#2", "relation": "blockedBy", "remove": true)",
       R"("kind":"relation","otherId":2,"other":"#2","relation":"blockedBy","remove":true)"},
  };
  // Must match what `element` produces for id 1, in the compact form of `json::dump`; change the
  // two together.
  const std::string head =
      R"({"id":1,"createdAt":"2025-03-04T08:00:00Z","source":"planner","issueId":7,"subject":"Login fails","why":"It waits",)";
  for (const auto& [keys, written] : cases) {
    // Decodes one element directly, without the list around it, so the skipping rule does not
    // apply and an unknown kind would show up as an error.
    const auto p = json::decode<Proposal>(json::parse(element(1, ", " + keys)).value());
    // Stops the test at the first failure, since `p` is dereferenced next.
    ASSERT_TRUE(p) << keys << ": " << p.error().message;
    EXPECT_EQ(json::dump(p->to_json()), head + written + "}") << keys;
  }
}

TEST(Proposals, revised_previous_and_masked_are_written_only_when_there) {
  // The first case has none of the three keys and adds nothing. The second shows the difference
  // between the two objects: an empty "previous" is still written, an empty "masked" is not. The
  // third gives "masked" before "previous" but expects it last, with its keys sorted on both
  // levels.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {R"(, "masked": {}, "previous": {})", R"(,"previous":{})"},
      {R"(, "revisedAt": "2025-03-05T08:00:00Z", "masked": {"z": 1, "b": {"y": 1, "x": 2}}, "previous": {"why": "old"})",
       R"(,"revisedAt":"2025-03-05T08:00:00Z","previous":{"why":"old"},"masked":{"b":{"x":2,"y":1},"z":1})"},
  };
  for (const auto& [extra, written] : cases) {
    const auto p = json::decode<Proposal>(json::parse(element(1, k_note + extra)).value());
    ASSERT_TRUE(p) << extra;
    // The optional keys must follow the kind's own keys, so the expected tail is added after
    // "text".
    EXPECT_EQ(json::dump(p->to_json()),
              R"({"id":1,"createdAt":"2025-03-04T08:00:00Z","source":"planner","issueId":7,"subject":"Login fails",)"
              R"("why":"It waits","kind":"note","text":"Ask Bob")" + written + "}")
        << extra;
  }
}

TEST(Proposals, local_times_read_strictly_and_write_the_fewest_fraction_digits) {
  // One digit is padded to three. Seven digits make 123456700 nanoseconds, which is not a whole
  // number of microseconds, so all nine are written. The tenth digit of the fourth case is
  // dropped, not rounded. The last case is a leap day at the final second of the day.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-03-04T09:00:00", "2025-03-04T09:00:00"},
      {"2025-03-04T09:00:00.5", "2025-03-04T09:00:00.500"},
      {"2025-03-04T09:00:00.1234567", "2025-03-04T09:00:00.123456700"},
      {"2025-03-04T09:00:00.1234567891", "2025-03-04T09:00:00.123456789"},
      {"2024-02-29T23:59:59", "2024-02-29T23:59:59"},
  };
  for (const auto& [text, written] : cases) {
    const auto t = proposals::parse_local(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(proposals::format_local(*t), written);
  }
  // Each text breaks one rule: no seconds, a space for the "T", a "Z" or an offset where only a
  // dot may follow, a day that 2023 does not have, hour 24, a dot without digits, and a leading
  // space that shifts every separator by one.
  for (const char* bad : {"2025-03-04T09:00", "2025-03-04 09:00:00", "2025-03-04T09:00:00Z", "2025-03-04T09:00:00+02:00",
                          "2023-02-29T09:00:00", "2025-03-04T24:00:00", "2025-03-04T09:00:00.", " 2025-03-04T09:00:00"}) {
    EXPECT_FALSE(proposals::parse_local(bad)) << bad;
  }
}

}  // namespace
