// Creating tickets: the argument, the body sent, the failure records and the
// check of an earlier attempt against a loopback fake; against the real
// Redmine through a proxy that loses answers, exactly one ticket per attempt.
#include "ticket/ticket_create.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include <algorithm>

#include "commands/tests/connected_app.hpp"
#include "state/ui_lang.hpp"
#include "tracker/tests/fault_proxy.hpp"
#include "tracker/tests/redmine_api.hpp"
#include "tracker/tests/tracker_fake.hpp"

namespace {

using namespace qv_tray_lib;
using qv_core::create::Created;
using qv_core::qv_client::ApiError;
using qv_test::TrackerFake;
using std::string_literals::operator""s;
namespace json = qv_core::json;

// The PNG signature comes first and the rest is no real picture. The tests that use it only look
// at the picture type and the name, never at the pixels.
const std::string k_png = "\x89PNG\r\n\x1a\n"s + "pixels";
constexpr const char* k_key = "0123456789abcdef0123";

// The parse result is used without a check, so only pass well-formed RFC 3339 literals.
qv_core::dates::Nanos at(std::string_view t) { return qv_core::dates::parse_rfc3339(t)->instant; }

// Project 2, tracker 3 and subject "S" are repeated in the JSON the fakes answer with, because a
// look-up has to match a ticket by them. Change them here and those answers must change too. The
// tests against the real Redmine also need project 2 and tracker 3 to exist there.
create::NewTicket ticket(std::string subject, std::vector<std::uint64_t> files = {}) {
  create::NewTicket t;
  t.project_id = 2;
  t.tracker_id = 3;
  t.subject = std::move(subject);
  t.files = std::move(files);
  return t;
}

TEST(NewTicketArgument, reads_the_form_and_refuses_bad_values) {
  // A null description counts as absent and the unknown field "extra" is passed over, so this
  // argument has to be accepted.
  auto full = create::NewTicket::from_json(json::parse(R"({"projectId":1,"trackerId":2,"subject":"S","description":null,
      "assigneeId":5,"files":[3,4],"check":{"since":"2025-03-01T12:00:00Z","projectId":1,"subject":"S"},"draft":"k1","extra":true})").value());
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->draft, std::optional<std::string>("k1"));
  EXPECT_EQ(full->assignee_id, std::optional<std::uint64_t>(5));
  EXPECT_EQ(full->files, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(full->check->since, at("2025-03-01T12:00:00Z"));
  // An array gives the fields by position: project 1, tracker 2, subject "S". The optional fields
  // may be left off the end.
  EXPECT_TRUE(create::NewTicket::from_json(json::parse(R"([1, 2, "S"])").value()));
  // Each text breaks one rule: projectId missing, null in place of the file list, a negative id, a
  // fractional id, a number as subject, and a key given twice.
  const char* bad[] = {
      R"({"trackerId":2,"subject":"S"})",
      R"({"projectId":1,"trackerId":2,"subject":"S","files":null})",
      R"({"projectId":-1,"trackerId":2,"subject":"S"})",
      R"({"projectId":1.5,"trackerId":2,"subject":"S"})",
      R"({"projectId":1,"trackerId":2,"subject":7})",
      R"({"projectId":1,"projectId":1,"trackerId":2,"subject":"S"})",
  };
  for (const char* text : bad) {
    auto v = json::parse(text);
    // Every text is valid JSON to the parser, even the one with the repeated key, so the refusal
    // below has to come from from_json itself.
    ASSERT_TRUE(v) << text;
    EXPECT_FALSE(create::NewTicket::from_json(*v)) << text;
  }
}

// Builds the issue with new_issue and compares the JSON text of its body, so the set of keys and
// their order are both fixed here.
TEST(NewTicketBody, trimmed_subject_and_only_a_description_that_says_something) {
  auto t = ticket("  Fix login \t");
  // A description of white space alone counts as none: the field stays empty and the body carries
  // no "description" key at all, rather than an empty string.
  t.description = " \n\t ";
  auto issue = create::new_issue(t, {});
  EXPECT_EQ(issue.subject, "Fix login");
  EXPECT_EQ(issue.description, std::nullopt);
  EXPECT_EQ(json::dump(issue.to_body()), R"({"project_id":2,"subject":"Fix login","tracker_id":3})");
  // Unlike the subject, a description with words in it goes out exactly as typed, with the two
  // spaces on each side.
  t.description = "  spaced word  ";
  t.assignee_id = 6;
  // One uploaded file is its token, its name and its type. With an empty list, as in the first
  // half, the "uploads" key is left out.
  issue = create::new_issue(t, {{"tok", "a.png", "image/png"}});
  EXPECT_EQ(json::dump(issue.to_body()),
            R"({"assigned_to_id":6,"description":"  spaced word  ","project_id":2,"subject":"Fix login",)"
            R"("tracker_id":3,"uploads":[{"content_type":"image/png","filename":"a.png","token":"tok"}]})");
}

// CreateFailure::from turns an error into a record by its kind alone and keeps its text as the
// message. Two errors are offline, one is forbidden, one is rejected and the rest fall to other.
TEST(CreateFailureRecord, kinds_of_definite_errors_and_the_attempt_time) {
  struct Case {
    ApiError error;
    create::Failure kind;
  };
  // Only a 400 stands for the server statuses here. A 5xx to the POST leaves open whether the
  // ticket was made, and send settles that with a look-up; its results are in
  // failures_give_their_records.
  const Case cases[] = {
      {ApiError::ApiKeyRejected(), create::Failure::other}, {ApiError::Forbidden(), create::Failure::forbidden},
      {ApiError::NotFound(), create::Failure::other},       {ApiError::ServerStatus(400), create::Failure::other},
      {ApiError::Network("x"), create::Failure::offline},   {ApiError::Unreachable("x"), create::Failure::offline},
      {ApiError::Unexpected("x"), create::Failure::other},  {ApiError::TooLarge(), create::Failure::other},
      {ApiError::Refused("Subject cannot be blank"), create::Failure::rejected},
  };
  for (const Case& c : cases) {
    const auto f = create::CreateFailure::from(c.error);
    EXPECT_EQ(f.kind, c.kind) << c.error.text();
    EXPECT_EQ(f.message, c.error.text());
    // No time is handed back for these errors, so the form gets no attempt to check for before it
    // sends again.
    EXPECT_EQ(f.since, std::nullopt);
  }
  // 13:00:00.5 at +01:00 is 12:00:00.5 in UTC. The record writes it with "Z" and three digits of
  // fraction, whatever offset was read.
  EXPECT_EQ(json::dump(create::CreateFailure{create::Failure::unsure, "server error 502", at("2025-03-01T13:00:00.5+01:00")}
                           .to_json()),
            R"({"kind":"unsure","message":"server error 502","since":"2025-03-01T12:00:00.500Z"})");
  // An absent time or candidate leaves its key out instead of writing null. The next record shows
  // that a time on a whole second gets no fraction.
  EXPECT_EQ(json::dump(create::CreateFailure{create::Failure::other, "m", {}}.to_json()), R"({"kind":"other","message":"m"})");
  EXPECT_EQ(json::dump(create::CreateFailure{create::Failure::unsure, "m", at("2025-03-01T12:00:00Z"), 55}.to_json()),
            R"({"kind":"unsure","message":"m","since":"2025-03-01T12:00:00Z","candidate":55})");
}

// ---- `send` against a fake ----------------------------------------------------

class SendFake : public ::testing::Test {
 protected:
  // POLISH is a global that failures_give_their_records sets. Resetting it here also covers a test
  // that an ASSERT ended early, which would otherwise leave the later ones with Polish messages.
  void TearDown() override { lang::POLISH = false; }
  // Sends as user 8 with the clock fixed at 12:00:00, so the created_on times in the fakes can be
  // literals around it. No data directory is passed, so a test that needs a kept attempt calls
  // create::send itself.
  std::expected<Created, create::CreateFailure> run(TrackerFake& fake, const create::NewTicket& t) {
    auto client = qv_core::qv_client::QvClient::make(fake.url(), k_key);
    return create::send(*client, 8, t, m_pending, [this] { ++m_checking; }, [] { return at("2025-03-01T12:00:00Z"); });
  }
  std::uint64_t add(std::string name, std::string bytes) {
    return m_pending.lock()->add_bytes(std::move(name), std::move(bytes)).value().id;
  }
  // Reached through lock(), both here and by send, which takes the files out once their ticket
  // exists.
  qv_core::runtime::Guarded<qv_core::files::Pending> m_pending;
  // Counts how often send reports that it looks for an attempt's ticket. The read of the author's
  // newest ticket before a POST does not count, as the upload test shows with 0.
  int m_checking = 0;
};

// Follows a plain creation through all its requests: an upload for each file, the read of the
// newest ticket, then the POST.
TEST_F(SendFake, files_are_uploaded_in_order_with_their_picture_type_and_leave_the_set) {
  const auto png = add("shot.png", k_png);
  const auto log = add("app.log", "text");
  // Tokens are numbered as the uploads arrive, so t1 beside shot.png in the body proves that each
  // token stayed with its own file.
  int uploads = 0;
  TrackerFake fake([&](const TrackerFake::Seen& s) {
    if (s.target.starts_with("/uploads.json")) return TrackerFake::Reply{201, fmt::format(R"({{"upload":{{"token":"t{}"}}}})", ++uploads)};
    if (s.method == "GET") return TrackerFake::Reply{200, R"({"issues":[]})"};
    return TrackerFake::Reply{201, R"({"issue":{"id":90}})"};
  });
  // The second value of Created says whether the ticket was found from an earlier attempt; here it
  // was newly made.
  EXPECT_EQ(run(fake, ticket("S", {png, log})), (Created{90, false}));
  const auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].target, "/uploads.json?filename=shot.png");
  EXPECT_EQ(seen[1].target, "/uploads.json?filename=app.log");
  // the author's newest ticket just before the POST: its look-up never takes that one or older
  EXPECT_EQ(seen[2].target, "/issues.json?set_filter=1&author_id=8&status_id=*&sort=id:desc&limit=1");
  // app.log has no picture type, so its entry has no content_type key, while shot.png gets
  // image/png.
  EXPECT_EQ(seen[3].body, R"({"issue":{"project_id":2,"subject":"S","tracker_id":3,"uploads":[)"
                          R"({"content_type":"image/png","filename":"shot.png","token":"t1"},{"filename":"app.log","token":"t2"}]}})");
  EXPECT_TRUE(m_pending.lock()->list().empty());
  EXPECT_EQ(m_checking, 0);
}

TEST_F(SendFake, earlier_attempt_found_sends_nothing_and_keeps_the_files) {
  const auto f = add("a.txt", "x");
  // Every request gets the same answer: ticket #55 of author 8, made at 12:00:01, one second after
  // the attempt began and with the same project and subject.
  TrackerFake fake([](const TrackerFake::Seen&) {
    return TrackerFake::Reply{200, R"({"issues":[{"id":55,"project":{"id":2,"name":"P"},"tracker":{"id":3,"name":"T"},
      "status":{"id":1,"name":"New"},"priority":{"id":2,"name":"N"},"author":{"id":8,"name":"D"},"subject":"S",
      "created_on":"2025-03-01T12:00:01Z","updated_on":"2025-03-01T12:00:01Z"}]})"};
  });
  auto t = ticket("S", {f});
  t.check = qv_core::create::Earlier{at("2025-03-01T12:00:00Z"), 2, "S", std::nullopt};
  EXPECT_EQ(run(fake, t), (Created{55, true}));
  // The one request is the look-up. The check comes before the uploads, so a ticket that is
  // already there costs neither an upload nor a POST.
  EXPECT_EQ(fake.seen().size(), 1u);
  EXPECT_EQ(m_checking, 1);
  // The file was not used by this call, so it stays in the pending set.
  EXPECT_EQ(m_pending.lock()->list().size(), 1u);
}

// Each case has its own fake and compares the whole record, so a time or candidate too many fails
// as well as a wrong kind.
TEST_F(SendFake, failures_give_their_records) {
  struct Case {
    std::function<TrackerFake::Reply(const TrackerFake::Seen&)> answer;
    bool check;
    bool with_file;
    create::CreateFailure want;
    int checking;
  };
  const auto since = at("2025-03-01T12:00:00Z");
  // Where the fake answers GETs with 403, the read of the newest ticket is refused too, and send
  // goes on to the POST. That is why these two cases end with the POST's own error: 502 with a
  // look-up that failed, and a plain "forbidden".
  const Case cases[] = {
      // the check of the earlier attempt fails: no time handed back
      {[](const TrackerFake::Seen&) { return TrackerFake::Reply{500, ""}; }, true, false,
       {create::Failure::unchecked, "server error 500", {}}, 1},
      // an upload refused as too large names its file
      {[](const TrackerFake::Seen&) { return TrackerFake::Reply{413, ""}; }, false, true,
       {create::Failure::other, "a.txt: file is too large", {}}, 0},
      // a 502 and nothing found: the user is asked to check, with the attempt's time
      {[](const TrackerFake::Seen& s) {
         // The GET answer serves two requests: the read before the POST and the look-up after the
         // 502. Only the second is reported as checking, hence the 1.
         return s.method == "POST" ? TrackerFake::Reply{502, ""} : TrackerFake::Reply{200, R"({"issues":[]})"};
       }, false, false, {create::Failure::unsure, "server error 502", since}, 1},
      // a 502 and a failed look-up: the POST's error, unchecked
      {[](const TrackerFake::Seen& s) { return TrackerFake::Reply{s.method == "POST" ? 502 : 403, ""}; }, false, false,
       {create::Failure::unchecked, "server error 502", since}, 1},
      {[](const TrackerFake::Seen&) { return TrackerFake::Reply{403, ""}; }, false, false,
       {create::Failure::forbidden, "forbidden", {}}, 0},
      // the earlier attempt's look-up finds a ticket of the same words a minute
      // before it, with no clock of the server's to place it: the user decides
      {[](const TrackerFake::Seen&) {
         // Ticket #55 was made at 11:59:00 and the attempt began at 12:00:00. A ticket 60 seconds
         // too early is not taken as the attempt's own, but it is offered as the candidate.
         return TrackerFake::Reply{200, R"({"issues":[{"id":55,"project":{"id":2,"name":"P"},"tracker":{"id":3,"name":"T"},
           "status":{"id":1,"name":"New"},"priority":{"id":2,"name":"N"},"author":{"id":8,"name":"D"},"subject":"S",
           "created_on":"2025-03-01T11:59:00Z","updated_on":"2025-03-01T11:59:00Z"}]})"};
       }, true, false,
       {create::Failure::unsure, "Ticket #55 with this title was made a moment before; it may be this one", since, 55}, 1},
      {[](const TrackerFake::Seen&) { return TrackerFake::Reply{422, R"({"errors":["Subject cannot be blank"]})"}; },
       false, false, {create::Failure::rejected, "Subject cannot be blank", {}}, 0},
  };
  for (const Case& c : cases) {
    // The counter belongs to the fixture, not to the case, so without the reset each case would
    // add to the one before.
    m_checking = 0;
    TrackerFake fake(c.answer);
    // The file gets a fresh id in each case that wants one. A file whose upload failed stays in
    // the set, which does no harm to later cases because send takes only the ids listed in the
    // ticket.
    auto t = ticket("S", c.with_file ? std::vector<std::uint64_t>{add("a.txt", "x")} : std::vector<std::uint64_t>{});
    if (c.check) t.check = qv_core::create::Earlier{since, 2, "S", std::nullopt};
    const auto r = run(fake, t);
    ASSERT_FALSE(r) << c.want.message;
    EXPECT_EQ(r.error(), c.want);
    EXPECT_EQ(m_checking, c.checking) << c.want.message;
  }
  // Only the error's text is translated; the file name in front of it stays as it is.
  lang::POLISH = true;
  TrackerFake large([](const TrackerFake::Seen&) { return TrackerFake::Reply{413, ""}; });
  const auto too_large = run(large, ticket("S", {add("b.txt", "x")}));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, "b.txt: Plik jest za duży");
}

// A ticket of the same words that an attempt kept in the data directory may
// have made: only an attempt of this server and user may take it, however
// late the draft is sent again; one of another draft (or an unnamed one)
// never takes it silently but asks, and sends nothing.
TEST_F(SendFake, kept_attempt_claims_its_ticket_however_late_only_for_its_own_draft) {
  using std::chrono::seconds;
  // A week is 604800 seconds, far past the 80 seconds that a kept attempt is given below.
  const seconds week(7 * 86400);
  struct Case {
    const char* what;
    std::string server;  // empty: the fake's own
    std::uint64_t user;
    std::chrono::seconds ago;  // the attempt's start
    bool bound;                // with "until", "server" and "userId"
    std::optional<std::string> kept_draft, sent_draft;
    std::optional<Created> want;  // none: asks about #55
  };
  // The kept file is first matched by server and user. If either differs or is absent, it is
  // ignored and #99 is posted. If both match, the same draft takes #55 however old the attempt is,
  // and a different or unnamed draft is asked about it.
  const Case cases[] = {
      {"this server, user and draft, a moment ago", "", 8, seconds(5), true, "d1", "d1", Created{55, true}},
      {"the same draft a week later", "", 8, week, true, "d1", "d1", Created{55, true}},
      {"another draft with the same words", "", 8, seconds(5), true, "d1", "d2", std::nullopt},
      {"another draft a week later", "", 8, week, true, "d1", "d2", std::nullopt},
      {"a form that names no draft", "", 8, seconds(5), true, "d1", std::nullopt, std::nullopt},
      {"an attempt kept before drafts were named", "", 8, seconds(5), true, std::nullopt, "d1", std::nullopt},
      {"another server", "https://other.example", 8, seconds(5), true, "d1", "d1", Created{99, false}},
      {"another user", "", 9, seconds(5), true, "d1", "d1", Created{99, false}},
      {"a file without server, user or end", "", 8, seconds(5), false, "d1", "d1", Created{99, false}},
  };
  for (const Case& c : cases) {
    qv_test::TempDir data;
    // Cut to whole seconds because the time goes through the file as text and is compared for
    // equality with the answer's "since" further down.
    const auto since = std::chrono::floor<std::chrono::seconds>(qv_core::dates::now()) - c.ago;
    // One second after the start puts #55 inside the attempt's time, which runs for 80 seconds.
    // What differs between the cases is therefore the owner, not the time.
    const auto made = qv_core::dates::format_instant(qv_core::dates::Instant(since + seconds(1)));
    // The made-up server shows #55 to every GET, so cases that end in a POST also see it in their
    // read of the newest ticket and must still post.
    TrackerFake fake([&](const TrackerFake::Seen& s) {
      if (s.method == "POST") return TrackerFake::Reply{201, R"({"issue":{"id":99}})"};
      return TrackerFake::Reply{200, fmt::format(R"({{"issues":[{{"id":55,"project":{{"id":2,"name":"P"}},
        "tracker":{{"id":3,"name":"T"}},"status":{{"id":1,"name":"New"}},"priority":{{"id":2,"name":"N"}},
        "author":{{"id":8,"name":"D"}},"subject":"S","created_on":"{0}","updated_on":"{0}"}}]}})", made)};
    });
    // Written in the form that send reads from creating.json, with the keys of an unbound attempt.
    // The bound cases add the end, the server and the user.
    json::Value kept = {{"since", qv_core::dates::format_instant(qv_core::dates::Instant(since))}, {"projectId", 2}, {"subject", "S"}};
    if (c.bound) {
      kept["until"] = qv_core::dates::format_instant(qv_core::dates::Instant(since + seconds(80)));
      // The fake's address is known only once it runs, so an empty server in the table stands for
      // it.
      kept["server"] = c.server.empty() ? fake.url() : c.server;
      kept["userId"] = c.user;
    }
    if (c.kept_draft) kept["draft"] = *c.kept_draft;
    qv_test::write_text(data.path() / "creating.json", json::dump(kept));
    auto client = qv_core::qv_client::QvClient::make(fake.url(), k_key);
    auto t = ticket("S");
    t.draft = c.sent_draft;
    // Uses the real clock, since the attempt's times are counted back from now, and passes the
    // directory so that send reads the kept file. The callback may be empty.
    const auto r = create::send(*client, 8, t, m_pending, {}, qv_core::dates::now, data.path());
    // The ticket has no files, so there are no uploads and each POST counted here is an attempt to
    // create a ticket.
    const auto posts = std::ranges::count(fake.seen(), std::string("POST"), &TrackerFake::Seen::method);
    if (c.want) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message;
      EXPECT_EQ(*r, *c.want) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what << ": made #" << r->id;
      EXPECT_EQ(r.error().kind, create::Failure::unsure) << c.what;
      EXPECT_EQ(r.error().candidate, std::optional<std::uint64_t>(55)) << c.what;
      EXPECT_EQ(r.error().since, std::optional(since)) << c.what;
    }
    // Only a ticket that was newly made may have cost a POST. Both a found ticket and a question
    // to the user must come from GETs alone.
    EXPECT_EQ(posts, c.want && !c.want->found ? 1 : 0) << c.what;
    // what it came to stays with its draft, whose form may never have taken the answer
    const auto left = qv_core::shared::load<qv_core::create::Earlier>(data.path(), qv_core::create::k_kept_name);
    if (c.sent_draft) {
      ASSERT_TRUE(left) << c.what;
      // A settled attempt records its ticket in made: 55 when found, 99 when posted. After a
      // question made stays empty and asked holds 55 instead.
      EXPECT_EQ(left->made, c.want ? std::optional(c.want->id) : std::nullopt) << c.what;
      EXPECT_EQ(left->asked, c.want ? std::nullopt : std::optional<std::uint64_t>(55)) << c.what;
      // When the file held another draft's attempt, the draft just sent has taken its place: with
      // d1 kept and d2 sent, d2 is what remains.
      EXPECT_EQ(left->draft, c.sent_draft) << c.what;
    } else {
      // Without a draft name a later send could not be recognised as the same one, so nothing is
      // left behind, even though the user was asked.
      EXPECT_FALSE(std::filesystem::exists(data.path() / "creating.json")) << c.what;
    }
  }
}

// The program may die after its creation is settled (the POST answered, a
// kept attempt's ticket found, or the user asked about a ticket only probably
// its own) and before the form takes the answer: the form keeps the draft
// under its key and sends it again. That draft gets the same answer, and
// nothing is posted for it a second time; a new draft of the same words (the
// user's word that an offered ticket is another) is a new ticket.
TEST_F(SendFake, a_draft_whose_answer_died_with_the_program_gets_the_same_answer_when_sent_again) {
  enum class Ending { answered, found, asked };
  // Each ending sends d1 twice and then d2. The first send reaches the ending, the second must
  // repeat it, and the third must make a new ticket.
  for (const Ending ending : {Ending::answered, Ending::found, Ending::asked}) {
    SCOPED_TRACE(ending == Ending::answered ? "answered by the server"
                 : ending == Ending::found  ? "found by the kept attempt's look-up"
                                            : "asked about a ticket only probably its own");
    qv_test::TempDir data;
    const auto since = std::chrono::floor<std::chrono::seconds>(qv_core::dates::now());
    // a ticket asked about was made after the attempt began, but far outside its times
    const auto made = qv_core::dates::format_instant(qv_core::dates::Instant(
        since + (ending == Ending::asked ? std::chrono::seconds(3600) : std::chrono::seconds(1))));
    bool posted = ending != Ending::answered;  // else an earlier run's POST made #99
    // Until the first POST, the answered case shows an empty list, so its read of the newest
    // ticket finds nothing. From then on #99 is listed, as on a real server.
    TrackerFake fake([&](const TrackerFake::Seen& s) {
      if (s.method == "POST") {
        posted = true;
        return TrackerFake::Reply{201, R"({"issue":{"id":99}})"};
      }
      if (!posted) return TrackerFake::Reply{200, R"({"issues":[]})"};
      return TrackerFake::Reply{200, fmt::format(R"({{"issues":[{{"id":99,"project":{{"id":2,"name":"P"}},
        "tracker":{{"id":3,"name":"T"}},"status":{{"id":1,"name":"New"}},"priority":{{"id":2,"name":"N"}},
        "author":{{"id":8,"name":"D"}},"subject":"S","created_on":"{0}","updated_on":"{0}"}}]}})", made)};
    });
    // The answered case starts without a kept file: its first send has to write one, and the
    // second send depends on it.
    if (ending != Ending::answered) {
      // "after" holds the newest ticket id the author had before the POST. With 0, #99 counts as
      // newer and may belong to the attempt. The time then decides: 1 second after the start is
      // within the 80 seconds, 3600 seconds is not, so that one is only asked about.
      const json::Value kept = {{"since", qv_core::dates::format_instant(qv_core::dates::Instant(since))},
                                {"projectId", 2},
                                {"subject", "S"},
                                {"until", qv_core::dates::format_instant(qv_core::dates::Instant(since + std::chrono::seconds(80)))},
                                {"server", fake.url()},
                                {"userId", 8},
                                {"draft", "d1"},
                                {"after", 0}};
      qv_test::write_text(data.path() / "creating.json", json::dump(kept));
    }
    auto client = qv_core::qv_client::QvClient::make(fake.url(), k_key);
    auto t = ticket("S");
    t.draft = "d1";
    // Counts anew at each call, so it gives the total over all sends made so far.
    const auto posts = [&] { return std::ranges::count(fake.seen(), std::string("POST"), &TrackerFake::Seen::method); };
    const auto first = create::send(*client, 8, t, m_pending, {}, qv_core::dates::now, data.path());
    // the answer died with the program: the form sends the same draft again
    const auto again = create::send(*client, 8, t, m_pending, {}, qv_core::dates::now, data.path());
    if (ending == Ending::asked) {
      ASSERT_FALSE(first) << "made #" << first->id;
      ASSERT_FALSE(again) << "made #" << again->id;
      // The whole record has to be the same, with its time and candidate, so the form can show the
      // same question again.
      EXPECT_EQ(again.error(), first.error());
      EXPECT_EQ(again.error().candidate, std::optional<std::uint64_t>(99));
    } else {
      ASSERT_TRUE(first) << first.error().message;
      // Only the id is checked for the first send, because whether its ticket was found depends on
      // the ending. The repeat below must say found in both.
      EXPECT_EQ(first->id, 99u);
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_EQ(*again, (Created{99, true}));
    }
    // The total covers both sends of d1: one POST where the server answered, and none where the
    // kept attempt was enough.
    EXPECT_EQ(posts(), ending == Ending::answered ? 1 : 0);
    // A new draft name is the only change, and it is enough for one more POST: 1 becomes 2 in the
    // answered case, 0 becomes 1 in the others.
    t.draft = "d2";
    const auto other = create::send(*client, 8, t, m_pending, {}, qv_core::dates::now, data.path());
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_FALSE(other->found);
    EXPECT_EQ(posts(), ending == Ending::answered ? 2 : 1);
  }
}

// A new draft with the words of a ticket made a moment before: its POST's
// answer is lost and nothing of it landed. The look-up sees only the older
// ticket, made in the same second, and must not take it for the new one.
TEST_F(SendFake, a_lost_answer_never_claims_a_ticket_the_author_had_before_the_post) {
  // Cut to the second like the server's created_on. Made in the same second as the attempt, #55
  // cannot be told from a new ticket by time, only by its id.
  const std::string made = qv_core::dates::format_instant(
      qv_core::dates::Instant(std::chrono::floor<std::chrono::seconds>(qv_core::dates::now())));
  const std::string older = fmt::format(R"({{"issues":[{{"id":55,"project":{{"id":2,"name":"P"}},
      "tracker":{{"id":3,"name":"T"}},"status":{{"id":1,"name":"New"}},"priority":{{"id":2,"name":"N"}},
      "author":{{"id":8,"name":"D"}},"subject":"S","created_on":"{0}","updated_on":"{0}"}}]}})", made);
  // The read before the POST sees #55 as the newest. After the 502 the look-up gets the same list,
  // and with nothing above 55 in it, nothing is this attempt's.
  TrackerFake fake([&](const TrackerFake::Seen& s) {
    if (s.method == "POST") return TrackerFake::Reply{502, ""};
    return TrackerFake::Reply{200, older};
  });
  qv_test::TempDir data;
  auto client = qv_core::qv_client::QvClient::make(fake.url(), k_key);
  auto t = ticket("S");
  t.draft = "d2";
  const auto r = create::send(*client, 8, t, m_pending, {}, qv_core::dates::now, data.path());
  ASSERT_FALSE(r) << "took #" << r->id;
  EXPECT_EQ(r.error().kind, create::Failure::unsure);
  // The older ticket is not even offered as a candidate: its id rules it out, where a doubtful
  // time would only raise a question.
  EXPECT_EQ(r.error().candidate, std::nullopt);
  // kept with what the author had, so a later look-up of this attempt passes over #55 too
  const auto kept = json::parse(qv_test::read_text(data.path() / "creating.json")).value();
  // The default of 0 makes a missing key fail the comparison as well.
  EXPECT_EQ(kept.value("after", 0), 55);
}

// The newest ticket is read before the POST. When that read fails, nothing is
// posted: a lost answer could not be told from an older ticket of the same
// words. A role that may not list tickets still creates.
TEST_F(SendFake, a_failed_read_of_the_newest_ticket_posts_nothing_unless_the_read_is_refused) {
  struct Case {
    int status;
    bool posted;
  };
  // A 502 leaves it unknown which tickets the author has, so the POST is held back. A 403 says the
  // role may not list them, which will not change by waiting, so the ticket is posted without that
  // knowledge.
  for (const Case c : {Case{502, false}, Case{403, true}}) {
    TrackerFake fake([&](const TrackerFake::Seen& s) {
      if (s.method == "POST") return TrackerFake::Reply{201, R"({"issue":{"id":90}})"};
      return TrackerFake::Reply{c.status, ""};
    });
    const auto r = run(fake, ticket("S"));
    const auto posts = std::ranges::count(fake.seen(), std::string("POST"), &TrackerFake::Seen::method);
    EXPECT_EQ(posts, c.posted ? 1 : 0) << c.status;
    if (c.posted) {
      EXPECT_EQ(r, (std::expected<Created, create::CreateFailure>(Created{90, false}))) << c.status;
    } else {
      ASSERT_FALSE(r) << c.status;
      // This is the error of the read itself, as no POST was made that could have given one.
      EXPECT_EQ(r.error().message, "server error 502");
    }
  }
}

// A run killed during its POST, started again while the server may still be
// making that ticket: the look-up finds nothing yet, and nothing is posted
// until the attempt's time is over.
TEST_F(SendFake, a_kept_attempt_still_on_its_way_is_only_looked_for) {
  using std::chrono::seconds;
  // Runs the same kept attempt twice, with its end still ahead and with its end past. The look-up
  // finds nothing both times, so only the end decides whether to post.
  for (const bool over : {false, true}) {
    qv_test::TempDir data;
    const auto since = std::chrono::floor<seconds>(qv_core::dates::now()) - seconds(5);
    TrackerFake fake([&](const TrackerFake::Seen& s) {
      if (s.method == "POST") return TrackerFake::Reply{201, R"({"issue":{"id":99}})"};
      return TrackerFake::Reply{200, R"({"issues":[]})"};
    });
    // With the start 5 seconds ago, an end 2 seconds after it passed 3 seconds ago, and an end 80
    // seconds after it is still 75 seconds away.
    const auto until = over ? since + seconds(2) : since + seconds(80);
    json::Value kept = {{"since", qv_core::dates::format_instant(qv_core::dates::Instant(since))},
                        {"projectId", 2},
                        {"subject", "S"},
                        {"until", qv_core::dates::format_instant(qv_core::dates::Instant(until))},
                        {"server", fake.url()},
                        {"userId", 8},
                        {"draft", "d1"}};
    qv_test::write_text(data.path() / "creating.json", json::dump(kept));
    auto client = qv_core::qv_client::QvClient::make(fake.url(), k_key);
    auto t = ticket("S");
    t.draft = "d1";
    const auto r = create::send(*client, 8, t, m_pending, {}, qv_core::dates::now, data.path());
    const auto posts = std::ranges::count(fake.seen(), std::string("POST"), &TrackerFake::Seen::method);
    // Once the time is over, an empty look-up means that the old POST made nothing, so the draft
    // is sent and becomes #99.
    if (over) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->id, 99u);
      EXPECT_EQ(posts, 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, create::Failure::unchecked);
      // The time handed back is the start of the kept attempt, not of this send, so the next check
      // still covers the POST that may be on its way.
      EXPECT_EQ(r.error().since, std::optional(since));
      EXPECT_EQ(posts, 0) << "its POST may still make the ticket";
      // The file must outlive this refusal, or the next send would know nothing of the earlier
      // POST and could make a second ticket.
      EXPECT_TRUE(std::filesystem::exists(data.path() / "creating.json"));
    }
  }
}

// "Check and create" after an unsure answer: the server's "Date" comes from a
// host whose clock is a few seconds ahead of the one that stamped the ticket,
// so the ticket seems made just before the attempt. The form is asked about
// it; nothing is posted.
TEST_F(SendFake, check_with_a_ticket_just_outside_the_server_clock_window_asks_instead_of_posting) {
  using std::chrono::seconds;
  const auto since = std::chrono::floor<std::chrono::seconds>(qv_core::dates::now()) - seconds(30);
  // The handlers run on the server's own threads while the test reads the count, so it has to be
  // atomic.
  std::atomic<int> posts{0};
  // This test sets up the bare server instead of TrackerFake because its answers need a "Date"
  // header next to the status and body.
  qv_test::FakeServer fake;
  fake.server().Post(R"(.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++posts;
    res.status = 201;
    res.set_content(R"({"issue":{"id":99}})", "application/json");
  });
  fake.server().Get(R"(.*)", [&](const httplib::Request&, httplib::Response& res) {
    // Four seconds before the attempt began: too early to be taken as its ticket, close enough
    // that it may still be it.
    const auto made = qv_core::dates::format_instant(qv_core::dates::Instant(since - seconds(4)));
    res.set_content(fmt::format(R"({{"issues":[{{"id":55,"project":{{"id":2,"name":"P"}},
        "tracker":{{"id":3,"name":"T"}},"status":{{"id":1,"name":"New"}},"priority":{{"id":2,"name":"N"}},
        "author":{{"id":8,"name":"D"}},"subject":"S","created_on":"{0}","updated_on":"{0}"}}]}})", made),
                    "application/json");
    // The time is cut to whole seconds because %S would otherwise print the clock's fraction too,
    // which an HTTP date does not have.
    res.set_header("Date", date::format("%a, %d %b %Y %H:%M:%S GMT",
                                        std::chrono::floor<std::chrono::seconds>(qv_core::dates::now())));
  });
  fake.start();
  auto client = qv_core::qv_client::QvClient::make(fake.url(), k_key);
  auto t = ticket("S");
  // The earlier attempt comes from the form here, not from a kept file: no data directory is
  // passed to send.
  t.check = qv_core::create::Earlier{since, 2, "S", std::nullopt};
  const auto r = create::send(*client, 8, t, m_pending, [this] { ++m_checking; });
  ASSERT_FALSE(r) << "made #" << r->id;
  EXPECT_EQ(r.error().kind, create::Failure::unsure);
  EXPECT_EQ(r.error().candidate, std::optional<std::uint64_t>(55));
  EXPECT_EQ(posts.load(), 0);
  EXPECT_EQ(m_checking, 1);
}

TEST_F(SendFake, attempt_that_cannot_be_kept_is_not_sent_and_says_so) {
  qv_test::TempDir data;
  // A plain file is passed as the data directory, so nothing can be written beneath it. Unlike a
  // directory without write permission, this also fails for root.
  qv_test::write_text(data.path() / "file", "x");
  TrackerFake fake([](const TrackerFake::Seen&) { return TrackerFake::Reply{201, R"({"issue":{"id":99}})"}; });
  auto client = qv_core::qv_client::QvClient::make(fake.url(), k_key);
  const auto r = create::send(*client, 8, ticket("S"), m_pending, {}, qv_core::dates::now, data.path() / "file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, create::Failure::other);
  EXPECT_EQ(r.error().message, "Nothing was sent: the attempt could not be saved in the data folder");
  // The attempt is kept before anything goes out, so not even the read of the newest ticket
  // reaches the server.
  EXPECT_TRUE(fake.seen().empty());
}

// Another instance on the same data folder is sending: the creation waits,
// then gives up without a request rather than race it to a second ticket.
TEST_F(SendFake, another_sender_on_the_data_folder_keeps_the_creation_from_going_out) {
  qv_test::TempDir data;
  // Takes the lock that send needs, without waiting. The result has two layers: whether the
  // locking worked at all, and whether the lock was free. The test needs both, or it would prove
  // nothing about waiting.
  auto held = qv_core::shared::try_locked(data.path(), qv_core::shared::k_sender_lock, std::chrono::milliseconds(0));
  ASSERT_TRUE(held && *held);
  TrackerFake fake([](const TrackerFake::Seen& s) {
    if (s.method == "GET") return TrackerFake::Reply{200, R"({"issues":[]})"};
    return TrackerFake::Reply{201, R"({"issue":{"id":99}})"};
  });
  auto client = qv_core::qv_client::QvClient::make(fake.url(), k_key);
  // The last argument is how long to wait for the lock. 50 milliseconds keep the test short, as
  // the lock is not released in that time.
  const auto r = create::send(*client, 8, ticket("S"), m_pending, {}, qv_core::dates::now, data.path(),
                              std::chrono::milliseconds(50));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Another change is being sent; try again in a moment");
  EXPECT_TRUE(fake.seen().empty());
  // Once the lock is released the same ticket goes through, which shows that the lock alone had
  // stopped it.
  held->reset();
  EXPECT_EQ(create::send(*client, 8, ticket("S"), m_pending, {}, qv_core::dates::now, data.path()), (Created{99, false}));
}

TEST_F(SendFake, missing_file_and_unreachable_upload) {
  // Answers 500 to everything, but the unknown file id 999 must be noticed before any request, so
  // the message is about the file and the fake sees nothing.
  TrackerFake fake([](const TrackerFake::Seen&) { return TrackerFake::Reply{500, ""}; });
  EXPECT_EQ(qv_test::error_of(run(fake, ticket("S", {999}))),
            (create::CreateFailure{create::Failure::other, "A file is no longer attached, add it again", {}}));
  EXPECT_TRUE(fake.seen().empty());

  // The connection is refused at this address, so the upload fails before any server could answer.
  auto client = qv_core::qv_client::QvClient::make(qv_test::refused_url(), k_key);
  const auto r = create::send(*client, 8, ticket("S", {add("c.txt", "x")}), m_pending, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, create::Failure::offline) << "an upload that cannot connect is offline like the POST";
  // The text begins with the connection error and not with "c.txt: ", unlike an upload that the
  // server refuses as too large.
  EXPECT_TRUE(r.error().message.starts_with("can't reach ")) << r.error().message;
}

// ---- The real Redmine, through the proxy ---------------------------------------

// Tickets of the author with exactly this subject, created in the last hour.
std::size_t on_server(qv_core::qv_client::QvClient& client, std::uint64_t author, const std::string& subject) {
  // The subjects come from unique_name, so the hour only keeps the list short; it does not have to
  // tell this run's tickets from older ones.
  auto newest = client.created_by_me_since(author, qv_core::dates::now() - std::chrono::hours(1));
  // An ASSERT cannot be used in a function that returns a value. On a failed request the test is
  // marked as failed and the count goes on with an empty list, giving 0.
  EXPECT_TRUE(newest) << newest.error().text();
  std::size_t n = 0;
  for (const auto& i : newest.value_or(std::vector<qv_core::model::Issue>{})) n += i.subject == subject;
  return n;
}

// Holds two clients with the same key: m_client sends through the proxy that makes the faults, and
// m_direct asks Redmine itself. What the server really has is thus read without using up a planned
// fault.
class CreateThroughProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = qv_test::redmine();
    if (!env) {
      // Without a server these tests are skipped, but where the services are required a missing
      // address is a failure, so a wrong setup cannot pass unnoticed.
      if (qv_test::services_required()) FAIL() << "REDMINE_URL is not set";
      GTEST_SKIP() << "no Redmine server (REDMINE_URL unset)";
    }
    m_proxy = std::make_unique<qv_test::FaultProxy>(env->url);
    m_direct = qv_core::qv_client::QvClient::make(env->url, env->dave_key);
    m_client = qv_core::qv_client::QvClient::make(m_proxy->url(), env->dave_key);
    auto me = m_direct->current_user();
    ASSERT_TRUE(me) << me.error().text();
    // send and on_server need the numeric id of the user that the key belongs to, so the server is
    // asked for it once.
    m_author = me->id;
  }
  // No data directory is passed, so nothing is remembered between two attempts. A retry knows of
  // the first one only through the check that the test puts in its ticket.
  std::expected<Created, create::CreateFailure> attempt(const create::NewTicket& t) {
    return create::send(*m_client, m_author, t, m_pending, [this] { ++m_checking; });
  }
  // Declared before the clients and so destroyed after them; the proxy is still there for as long
  // as m_client exists.
  std::unique_ptr<qv_test::FaultProxy> m_proxy;
  std::shared_ptr<qv_core::qv_client::QvClient> m_direct, m_client;
  std::uint64_t m_author = 0;
  qv_core::runtime::Guarded<qv_core::files::Pending> m_pending;
  int m_checking = 0;
};

TEST_F(CreateThroughProxy, lost_answer_is_found_by_the_look_up_and_no_second_ticket_is_made) {
  const std::string subject = qv_test::unique_name("lost answer");
  const auto file = m_pending.lock()->add_bytes("note.txt", "kept until created").value().id;
  // The server does make the ticket here; only its answer is lost on the way back.
  m_proxy->fault_next_post(qv_test::FaultProxy::Fault::drop_answer);
  const auto r = attempt(ticket(subject, {file}));
  ASSERT_TRUE(r) << r.error().message;
  // The id came from a look-up, but the ticket is this call's own. Found is kept for a ticket that
  // an earlier attempt made.
  EXPECT_FALSE(r->found) << "this call made it";
  EXPECT_EQ(m_checking, 1);
  // Uploading note.txt is a POST as well, but the expected count is of ticket POSTs only.
  EXPECT_EQ(m_proxy->posts(), 1);
  // A ticket confirmed by the look-up clears its files just as a direct answer does.
  EXPECT_TRUE(m_pending.lock()->list().empty());
  EXPECT_EQ(on_server(*m_direct, m_author, subject), 1u);
}

TEST_F(CreateThroughProxy, lost_answer_and_failed_look_up_are_settled_by_the_retry) {
  const std::string subject = qv_test::unique_name("unchecked");
  m_proxy->fault_next_post(qv_test::FaultProxy::Fault::drop_answer);
  // With both the answer and the look-up lost, send cannot tell whether the ticket exists and
  // gives unchecked with the time of the attempt.
  m_proxy->fail_next_look_up();
  const auto first = attempt(ticket(subject));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, create::Failure::unchecked);
  // The time is dereferenced for the retry below, so the test has to stop here if there is none.
  ASSERT_TRUE(first.error().since);

  // the window hands the attempt back; the retry finds the ticket and sends nothing
  auto again = ticket(subject);
  again.check = qv_core::create::Earlier{*first.error().since, again.project_id, subject, std::nullopt};
  const auto second = attempt(again);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->found);
  // The count covers both attempts: the one POST is the first attempt's.
  EXPECT_EQ(m_proxy->posts(), 1);
  EXPECT_EQ(on_server(*m_direct, m_author, subject), 1u);
}

TEST_F(CreateThroughProxy, bad_gateway_before_the_server_asks_the_user_and_the_retry_creates_one) {
  const std::string subject = qv_test::unique_name("bad gateway");
  // The proxy answers 502 without passing the request on, so no ticket is made, as the count of 0
  // below confirms.
  m_proxy->fault_next_post(qv_test::FaultProxy::Fault::bad_gateway);
  const auto first = attempt(ticket(subject));
  ASSERT_FALSE(first);
  // The look-up worked and found nothing, which gives unsure. Had it failed too, the kind would be
  // unchecked, as in the test before.
  EXPECT_EQ(first.error().kind, create::Failure::unsure);
  EXPECT_EQ(first.error().message, "server error 502");
  ASSERT_TRUE(first.error().since);
  EXPECT_EQ(on_server(*m_direct, m_author, subject), 0u);

  auto again = ticket(subject);
  again.check = qv_core::create::Earlier{*first.error().since, again.project_id, subject, std::nullopt};
  const auto second = attempt(again);
  ASSERT_TRUE(second) << second.error().message;
  // The check finds no ticket, so this send goes on to make one and reports it as new.
  EXPECT_FALSE(second->found);
  EXPECT_EQ(m_checking, 2) << "after the 502, and before the retry";
  EXPECT_EQ(on_server(*m_direct, m_author, subject), 1u);
}

TEST_F(CreateThroughProxy, a_run_killed_between_the_post_and_its_answer_leaves_one_ticket_after_the_next_send) {
  const std::string subject = qv_test::unique_name("killed");
  qv_test::TempDir data;
  // Written by the test after the fork and read by the proxy's handler on another thread.
  std::atomic<pid_t> child{0};
  // Returning false lets an answer through. Only a 201 to the ticket's POST is held back, so the
  // child dies when the ticket surely exists and before it can learn its number.
  m_proxy->on_answered([&](const httplib::Request& r, int status) {
    if (r.method != "POST" || !r.path.starts_with("/issues.json") || status != 201) return false;
    // The answer may come before the parent has stored the child's id, so this waits for it, up to
    // 1000 times 1 millisecond.
    for (int i = 0; i < 1000 && child.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The id must be above 0: kill with 0 would signal the whole process group, the test included.
    if (const pid_t pid = child.load(); pid > 0) ::kill(pid, SIGKILL);
    return true;  // the server made it; the answer never arrives
  });
  auto t = ticket(subject);
  t.description = "Sent by a run that was killed while it waited.";
  t.draft = "form-draft-1";
  // Only the calling thread goes on in the child. The proxy's threads stay with the parent, so the
  // child's requests are served and watched from there.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves by _exit, so no destructor or test teardown runs in it. Otherwise its copy of
  // the TempDir could delete the directory that the parent still needs.
  if (pid == 0) {
    (void)create::send(*m_client, m_author, t, m_pending, {}, qv_core::dates::now, data.path());
    ::_exit(0);
  }
  child = pid;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The hook is removed before the next sends. The POST of the second draft would match it again,
  // lose its answer and signal an id whose process is gone.
  m_proxy->on_answered({});
  // An ordinary exit would mean that the child got through send, and then this test would not
  // cover a killed run.
  ASSERT_TRUE(WIFSIGNALED(status)) << "killed while it waited, status " << status;
  EXPECT_EQ(on_server(*m_direct, m_author, subject), 1u);

  // the next run, a day later by this clock: the user sends the same draft again
  const auto again = create::send(
      *m_client, m_author, t, m_pending, [this] { ++m_checking; },
      [] { return qv_core::dates::now() + std::chrono::hours(24); }, data.path());
  ASSERT_TRUE(again) << again.error().message;
  // The child wrote the attempt to the data directory before its POST, and that file is all the
  // second send has to go by. The 24 hours show that age does not matter for the same draft.
  EXPECT_TRUE(again->found);
  EXPECT_EQ(m_checking, 1);
  EXPECT_EQ(on_server(*m_direct, m_author, subject), 1u);
  // and a ticket of a new draft made after it is a new one, sent at once
  t.draft = "form-draft-2";
  const auto next = create::send(*m_client, m_author, t, m_pending, {}, qv_core::dates::now, data.path());
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_FALSE(next->found);
  EXPECT_EQ(on_server(*m_direct, m_author, subject), 2u);
}

// ---- The command ----------------------------------------------------------------

TEST(CreateTicketCommand, without_a_key_fails_as_other) {
  qv_test::CommandApp app;
  // The app has no key yet, and the whole record is compared: there is neither a time nor a
  // candidate, as nothing was sent.
  const auto r = commands::create_ticket(*app.handle, ticket("S"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (create::CreateFailure{create::Failure::other, "Connect your API key first", {}}));
}

TEST(CreateTicketCommand, ticket_with_two_files_is_created_and_reads_back) {
  QV_REQUIRE_REDMINE(redmine);
  QV_REQUIRE_KEYRING();
  qv_test::OwnKeyring keyring;
  qv_test::CommandApp app;
  qv_test::connect(app, redmine.url, redmine.dave_key);
  const auto png = app.state->pending_files.lock()->add_bytes("shot.png", k_png).value().id;
  const auto log = app.state->pending_files.lock()->add_bytes("trace.log", "line one\n").value().id;
  auto t = ticket(qv_test::unique_name("two files"), {png, log});
  t.description = "Made by the creation test.";
  app.state->store.lock()->me.reset();  // the author is then asked of the server

  const auto r = commands::create_ticket(*app.handle, t);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->found);
  EXPECT_TRUE(app.state->pending_files.lock()->list().empty());
  // Reads the events afresh at each call: 0 after the plain creation, 1 after the retry that had
  // to look.
  auto checks = [&app] { return std::ranges::count(app.events(), std::string("create-checking")); };
  EXPECT_EQ(checks(), 0) << "no look-up was needed";

  auto client = qv_core::qv_client::QvClient::make(redmine.url, redmine.dave_key);
  auto issue = client->issue_with_journals(r->id);
  ASSERT_TRUE(issue) << issue.error().text();
  EXPECT_EQ(issue->subject, t.subject);
  // Project 2 is the one that ticket() fills in.
  EXPECT_EQ(issue->project.id, 2u);
  ASSERT_TRUE(issue->attachments);
  ASSERT_EQ(issue->attachments->size(), 2u);
  EXPECT_EQ((*issue->attachments)[0].filename, "shot.png");
  EXPECT_EQ((*issue->attachments)[0].content_type, std::optional<std::string>("image/png"));
  EXPECT_EQ((*issue->attachments)[1].filename, "trace.log");
  // Reads the text file back to show that its bytes arrived whole. The limit of 100 is well above
  // its 9 bytes.
  EXPECT_EQ(client->get_bytes(fmt::format("attachments/download/{}", (*issue->attachments)[1].id), 100).value(),
            "line one\n");

  // the window's retry of an attempt that did create it: found, announced, nothing sent
  auto again = ticket(t.subject);
  again.description = t.description;
  // The start must lie before the ticket was made, or the look-up would not take it. 30 seconds
  // back is enough as long as the steps since then took less than that.
  again.check = qv_core::create::Earlier{qv_core::dates::now() - std::chrono::seconds(30), 2, t.subject, std::nullopt};
  const auto found = commands::create_ticket(*app.handle, again);
  ASSERT_TRUE(found) << found.error().message;
  // It has to be the same ticket as before, now marked as found.
  EXPECT_EQ(*found, (Created{r->id, true}));
  EXPECT_EQ(checks(), 1);
}

}  // namespace

namespace {

TEST(CreateTicketDispatch, discarding_the_draft_removes_the_kept_attempt) {
  qv_test::CommandApp app;
  // The kept attempt lies beside the outbox under the same file name that send uses.
  const auto kept = app.state->outbox.dir() / "creating.json";
  // The directory may not exist yet in a fresh app, and the file cannot be written without it.
  std::filesystem::create_directories(kept.parent_path());
  qv_test::write_text(kept, R"({"since":"2025-03-01T12:00:00Z","projectId":2,"subject":"S"})");
  qv_test::Answers answers;
  ASSERT_TRUE(commands::dispatch(*app.context, commands::table(), "discard_new_ticket", json::parse("{}").value(),
                                 answers.respond()));
  // dispatch only queues the command; the file is removed and the answer given when the task runs
  // here.
  EXPECT_EQ(app.run_tasks(), 1u);
  ASSERT_EQ(answers.got.size(), 1u);
  // Success has no result to hand over, so the answer is a JSON null.
  EXPECT_EQ(answers.got[0].value(), json::Value(nullptr));
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(CreateTicketDispatch, form_is_checked_first_and_a_failure_comes_as_its_record) {
  qv_test::CommandApp app;
  qv_test::Answers bad, good, options;
  auto dispatch = [&app](std::string_view name, const char* args, qv_test::Answers& answers) {
    return commands::dispatch(*app.context, commands::table(), name, json::parse(args).value(), answers.respond());
  };
  // The subject is missing. The answer is there at once, before run_tasks, so the argument is read
  // while dispatching and no task is queued for it.
  ASSERT_TRUE(dispatch("create_ticket", R"({"ticket":{"projectId":1,"trackerId":2}})", bad));
  ASSERT_EQ(bad.got.size(), 1u) << "refused before any body runs";
  EXPECT_EQ(bad.got[0].error(), "invalid args `ticket` for command `create_ticket`: missing field `subject`");

  ASSERT_TRUE(dispatch("create_ticket", R"({"ticket":{"projectId":1,"trackerId":2,"subject":"S"}})", good));
  ASSERT_TRUE(dispatch("new_ticket_options", R"({})", options));
  // Two tasks for three calls: the refused form left none behind.
  EXPECT_EQ(app.run_tasks(), 2u);
  ASSERT_EQ(good.got.size(), 1u);
  // create_ticket fails with its record as JSON text, so the form can read the kind.
  EXPECT_EQ(good.got[0].error(), R"({"kind":"other","message":"Connect your API key first"})");
  ASSERT_EQ(options.got.size(), 1u);
  // new_ticket_options fails for the same reason, but with the bare message instead of a record.
  EXPECT_EQ(options.got[0].error(), "Connect your API key first");
}

}  // namespace
