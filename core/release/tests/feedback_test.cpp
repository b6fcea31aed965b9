/*
 * Exercises the feedback code from the stored install id, through finding and cleaning the log, to
 * the finished report and its sending. Many of the tests run a table of inputs and expected
 * results through one function. Files live in temporary directories and get fixed modification
 * times where their order matters. The answers of the endpoint come from a local TLS server whose
 * certificate the client must be told to accept.
 */
#include "release/feedback.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "base/tests/bounded_child.hpp"
#include "base/tests/test_support.hpp"
#include "base/tests/tls_fake.hpp"

namespace fb = qv_core::feedback;
namespace json = qv_core::json;

namespace {

// Sets fixed times, so which log is newest does not depend on how fast the files were written. A
// link is dated itself: following it would change old.log when link.log is touched. A failed
// ASSERT leaves this helper, not the test that called it.
void touch_at(const std::filesystem::path& p, std::time_t sec, long nsec) {
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The blanks around the body are deliberate: the report tests expect them to survive, while the
// contact is trimmed.
fb::Draft draft() { return *fb::Draft::from_json(*json::parse(R"({"kind":"idea","body":" hi ","screen":"queue","language":"en"})")); }

}  // namespace

// An id is 16 lower-case hex digits, with or without a line feed after it. The refused contents
// are upper case, 15 digits, 17 digits and bytes that are not text; a missing file also leads to a
// new id.
TEST(FeedbackInstallId, keeps_a_valid_id_and_replaces_anything_else) {
  struct Case {
    std::optional<std::string> content;  // none: no file
    bool kept;
  };
  const Case cases[] = {
      {"0123456789abcdef\n", true},  {"0123456789abcdef", true},  {"0123456789ABCDEF", false},
      {"0123456789abcde", false},    {"0123456789abcdef0", false}, {std::string("\xff\xfe", 2), false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    qv_test::TempDir dir;
    if (c.content) qv_test::write_text(dir / "feedback-install.txt", *c.content);
    const auto id = fb::install_id(dir.path());
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 16u);
    for (const char ch : *id) {
      // Checks the form of new ids as well as kept ones, since a new one cannot be compared with a
      // known value.
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(ch)) && !std::isupper(static_cast<unsigned char>(ch)));
    }
    if (c.kept) {
      EXPECT_EQ(*id, "0123456789abcdef");
    }
    const std::string stored = qv_test::read_text(dir / "feedback-install.txt");
    // A kept file stays byte for byte as it was, including its line feed, although the returned id
    // has none.
    EXPECT_EQ(stored, c.kept ? *c.content : *id) << "a new id is stored without a line end";
    EXPECT_EQ(*fb::install_id(dir.path()), *id) << "the id stays";
  }
}

TEST(FeedbackInstallId, fails_when_it_cannot_be_stored) {
  qv_test::TempDir dir;
  // Using a file as the directory makes storing fail whoever runs the test, which permission bits
  // would not do for root.
  qv_test::write_text(dir / "file", "x");
  EXPECT_FALSE(fb::install_id(dir / "file"));  // a file where the directory should be
}

TEST(FeedbackLog, tail_reads_the_newest_regular_log_file) {
  qv_test::TempDir dir;
  qv_test::write_text(dir / "old.log", "old\n");
  qv_test::write_text(dir / "new.LOG", "upper-case extension\n");
  qv_test::write_text(dir / "new.log.1", "rotated\n");
  qv_test::write_text(dir / ".log", "no extension\n");
  qv_test::write_text(dir / "app.log", "current\n");
  std::filesystem::create_directory(dir / "dir.log");
  std::filesystem::create_symlink(dir / "old.log", dir / "link.log");
  touch_at(dir / "old.log", 1000, 0);
  touch_at(dir / "app.log", 2000, 5);
  // The decoys are dated 3000, after app.log at 2000, so each would win on time; they must be
  // ruled out by name or by kind. old.log is a valid log and loses on time alone.
  for (const char* later : {"new.LOG", "new.log.1", ".log", "dir.log", "link.log"}) touch_at(dir / later, 3000, 0);
  EXPECT_EQ(fb::log_tail(dir.path()), "current\n");
  // A missing directory and an empty one both give no tail.
  EXPECT_FALSE(fb::log_tail(dir / "missing"));
  qv_test::TempDir empty;
  EXPECT_FALSE(fb::log_tail(empty.path()));
}

// The newest log grown huge is not read: no tail, at once and without filling
// memory (in a child with a deadline and a memory limit).
TEST(FeedbackLog, a_huge_newest_log_gives_no_tail_without_reading_it) {
  // The child answers with a text: an empty one means success, anything else names the step that
  // went wrong.
  const auto said = qv_test::in_child([]() -> std::string {
    qv_test::TempDir dir;
    qv_test::write_text(dir / "app.log", "current\n");
    // Dated 1000 seconds after the epoch, so the huge file created next is the newer one.
    touch_at(dir / "app.log", 1000, 0);
    qv_test::put(qv_test::Intruder::huge_file, dir / "huge.log");
    if (fb::log_tail(dir.path())) return "a tail of the huge log";
    std::filesystem::remove(dir / "huge.log");
    // The counter-check: with the huge file gone the small log is found again, so it was the huge
    // file that stopped the tail.
    return fb::log_tail(dir.path()) == "current\n" ? "" : "no tail of the log";
  });
  EXPECT_EQ(said, "");
}

TEST(FeedbackLog, cap_keeps_204800_bytes_whole_and_drops_the_cut_line_beyond) {
  const std::string line(99, 'x');  // 100 bytes with its line feed
  std::string exact;
  while (exact.size() < fb::k_log_cap) exact += line + "\n";
  ASSERT_EQ(exact.size(), 204'800u);
  struct Case {
    std::string text;
    std::string expected;
  };
  // Up to the cap the text is returned whole. One byte more and the last 204,800 bytes are taken,
  // then everything up to their first line feed is dropped. With "y" in front the window equals
  // `exact`, and losing its first line of 100 bytes leaves 204,700.
  const Case cases[] = {
      {exact, exact},
      {"y" + exact, exact.substr(100)},                        // 204,801: the line the cut lands in goes
      {"\n" + exact, exact.substr(100)},                       // a window starting at a line start still drops it
      {std::string(204'801, 'z'), ""},                         // no line feed in the window
      {"\xC3\xA9" + std::string(204'799, 'a') + "\nend", "end"},  // the cut lands inside a character
  };
  for (const auto& c : cases) {
    const std::string got = fb::cap(c.text);
    // Compared inside EXPECT_TRUE and reported by size, so a failure does not print 200 KB of
    // text.
    EXPECT_TRUE(got == c.expected) << c.text.size() << " gave " << got.size() << " bytes";
  }
}

TEST(FeedbackLog, clean_log_removes_home_quotes_addresses_emails_and_the_server) {
  const std::optional<std::string> server = "https://tickets.acme.example/redmine";
  const std::optional<std::string> home = "/home/ann";
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"open /HOME/Ann/x.txt", "open <home>/x.txt"},
      {"say \"secret words\" now", "say \"<text>\" now"},
      {"empty \"\" pair", "empty \"<text>\" pair"},
      {R"(esc "a \" b" end)", R"(esc "<text>" end)"},
      {"open \"quote\nnext \"q\" x", "open \"quote\nnext \"<text>\" x"},
      {"get https://u:p@cdn.other.example:8080/a/b?x=1#f done", "get https://<host>/a/b done"},
      {"get http://cdn.other.example done", "get http://<host>/ done"},
      {"get https://tickets.acme.example/redmine/issues/5.json", "get <velmo>/redmine/issues/5.json"},
      {"bad http:// here", "bad <url> here"},
      {"HTTPS://cdn.other.example/x stays", "HTTPS://cdn.other.example/x stays"},
      {"list https://cdn.other.example/a, b", "list https://<host>/a, b"},
      {"mail ann.smith@acme.example.", "mail <email>."},
      {"x a@localhost y", "x a@localhost y"},
      {"x a@host.c y", "x a@host.c y"},
      {"x a@host.c0m y", "x a@host.c0m y"},
      {"x @acme.example y", "x @acme.example y"},
      {"git@github.com:owner/repo.git", "<email>:owner/repo.git"},
      {"host TICKETS.Acme.example:3000 and api.tickets.acme.example", "host <velmo>:3000 and api.<velmo>"},
  };
  for (const auto& c : cases) EXPECT_EQ(fb::clean_log(c.in, server, home, std::nullopt), c.out) << c.in;
  // Without a configured server the same host is like any other and gets the general marker.
  EXPECT_EQ(fb::clean_log("https://tickets.acme.example/x", std::nullopt, std::nullopt, std::nullopt), "https://<host>/x");
  // An empty home must change nothing, although an empty text can be found at every position.
  EXPECT_EQ(fb::clean_log("HTTPS://cdn.other.example/x", std::nullopt, "", std::nullopt), "HTTPS://cdn.other.example/x");
}

// Whatever the key's length, it leaves with nothing around it that would tell it.
TEST(FeedbackLog, strip_key_takes_every_run_that_holds_the_key_whatever_its_length) {
  const std::string long_key = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    std::string key;
    std::string in;
    std::string out;
  };
  // A run is a stretch without blanks, and the whole run goes: "k3Y9z,k3Y9z" is one run and leaves
  // one marker, and "other" goes because it contains "the". Matching ignores case. A key that is
  // part of the marker itself leaves nothing, so "a key b" keeps its two blanks. In "xa by z" the
  // key "a b" reaches over two runs, and both become one marker. An empty key changes nothing.
  const Case cases[] = {
      {long_key, "GET /issues.json key=" + long_key + " failed", "GET /issues.json <key> failed"},
      {long_key, "upper " + std::string("0123456789ABCDEF0123456789ABCDEF01234567") + "\n", "upper <key>\n"},
      {"k3Y9z", "rejected k3Y9z twice: k3Y9z,k3Y9z", "rejected <key> twice: <key>"},
      {"k3Y9z", "inside xxK3y9Zyy and\tthen\nk3y9z", "inside <key> and\tthen\n<key>"},
      {"the", "the other thing", "<key> <key> thing"},  // a short key takes whole words, not just its letters
      {"key", "a key b", "a  b"},                        // the marker itself would hold it
      {"a b", "xa by z", "<key> z"},                     // a key with a blank spans runs
      {"k3Y9z", "nothing here", "nothing here"},
      {"", "nothing here", "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(fb::strip_key(c.in, c.key), c.out) << c.key << " in " << c.in;
}

// The report goes to the maker: the key in use is in none of its texts.
TEST(FeedbackReport, the_key_in_use_is_in_no_field_of_the_report) {
  // The search ignores case, as strip_key does, so a key left in another case would be found too.
  // The cast keeps bytes above 127 valid for tolower.
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // One short key and one of 40 characters, because the rule must not depend on the length.
  for (const std::string key : {"k3Y9z", "0123456789abcdef0123456789abcdef01234567"}) {
    SCOPED_TRACE(key);
    // The key is planted in each text of the context and, below, in those of the draft, so a field
    // that skips the stripping shows up in the dump.
    const fb::Context ctx{fb::App::tray, "1.2.3+" + key, "linux x86_64/" + key, "0123" + key};
    fb::Draft d = draft();
    d.body = "my key is " + key + ", it broke";
    d.contact = " ann" + key + "@example.com ";
    d.screen = "connect:" + key;
    d.language = key;
    d.include_log = true;
    d.pictures = {fb::Picture{"image/png", "AAAA"}};
    const std::string log = "sent X-Redmine-API-Key: " + key + "\nkey=" + key + "&x=1 rejected\n";
    // The key is given to both calls: clean_log strips it from the log, and report strips it from
    // the other fields.
    const auto rep = fb::report(ctx, d, fb::clean_log(log, std::nullopt, std::nullopt, key), key);
    const std::string sent = json::dump(rep.to_json());
    EXPECT_EQ(lower(sent).find(lower(key)), std::string::npos) << sent;
    // The comma after the key belongs to the same run and disappears with it.
    EXPECT_EQ(rep.body, "my key is <key> it broke");
    // "key=", the key and "&x=1" have no blank between them, so the whole piece becomes one
    // marker; the line feeds stay.
    EXPECT_EQ(rep.log, "sent X-Redmine-API-Key: <key>\n<key> rejected\n");
    EXPECT_EQ(rep.kind, fb::Kind::idea);
    ASSERT_EQ(rep.pictures.size(), 1u);
    // Picture data without the key must come through unchanged.
    EXPECT_EQ(rep.pictures[0].data, "AAAA");
    // the key reaches the report by the log's own path, cleaned before the report sees it
    EXPECT_EQ(lower(fb::clean_log(log, std::nullopt, std::nullopt, key)).find(lower(key)), std::string::npos);
  }
}

TEST(FeedbackReport, draft_and_report_keep_the_endpoints_keys_and_order) {
  // An unknown kind is refused; the second draft lacks "screen".
  const auto refused = fb::Draft::from_json(*json::parse(R"({"kind":"rant","body":"","screen":"","language":""})"));
  EXPECT_FALSE(refused);
  EXPECT_FALSE(fb::Draft::from_json(*json::parse(R"({"kind":"bug","body":"","language":""})")));

  const fb::Context ctx{fb::App::tray, "1.2.3", "linux x86_64", "0123456789abcdef"};
  auto d = draft();
  // Compared as text, so the order of the keys counts too. The log text is passed in but left out
  // because the draft does not ask for it; the contact and the pictures are absent, not null.
  EXPECT_EQ(json::dump(fb::report(ctx, d, "log text", std::nullopt).to_json()),
            R"({"kind":"idea","body":" hi ","app":"tray","version":"1.2.3","os":"linux x86_64","screen":"queue",)"
            R"("language":"en","install":"0123456789abcdef"})");
  d.contact = "  ann@example.com ";
  d.include_log = true;
  d.pictures = {fb::Picture{"image/png", "AAAA"}};
  // Once the log is asked for, even an empty one is written. The contact loses its outer blanks
  // and the body keeps them.
  EXPECT_EQ(json::dump(fb::report(ctx, d, "", std::nullopt).to_json()),
            R"({"kind":"idea","body":" hi ","contact":"ann@example.com","app":"tray","version":"1.2.3",)"
            R"("os":"linux x86_64","screen":"queue","language":"en","install":"0123456789abcdef",)"
            R"("pictures":[{"type":"image/png","data":"AAAA"}],"log":""})");
  // A contact of blanks alone counts as none.
  d.contact = "   ";
  EXPECT_FALSE(fb::report(ctx, d, std::nullopt, std::nullopt).contact);
  EXPECT_EQ(json::dump(ctx.to_json()), R"({"app":"tray","version":"1.2.3","os":"linux x86_64","install":"0123456789abcdef"})");
}

TEST(FeedbackReport, pictures_only_of_png_jpeg_and_webp) {
  // The type is told from the first bytes, not from a name.
  EXPECT_EQ(fb::picture("\x89PNG\r\n\x1A\n..")->type, "image/png");
  EXPECT_EQ(fb::picture("\x89PNG\r\n\x1A\n")->data, "iVBORw0KGgo=");
  EXPECT_EQ(fb::picture("\xFF\xD8\xFF\xE0")->type, "image/jpeg");
  // The length is given because the zero bytes would end a plain literal. 16 bytes are "RIFF",
  // four zeros, "WEBP" and "VP8 ".
  EXPECT_EQ(fb::picture(std::string("RIFF\0\0\0\0WEBPVP8 ", 16))->type, "image/webp");
  // "RIFF" alone is not enough: here bytes 8 to 11 say "WAVE" instead of "WEBP".
  EXPECT_FALSE(fb::picture(std::string("RIFF\0\0\0\0WAVE", 12)));
  EXPECT_FALSE(fb::picture("GIF89a..."));
  EXPECT_FALSE(fb::picture("%PDF-1.7"));
  EXPECT_FALSE(fb::picture(""));
}

TEST(FeedbackSend, answers_of_the_endpoint_become_an_id_or_one_failure) {
  qv_test::TlsFake fake;
  // Atomic because the handler reads it on the server's thread while the test sets it.
  std::atomic<int> status{201};
  std::string reply = R"({"id":"r-17","extra":1})";
  std::string seen_auth, seen_type, seen_body;
  fake.server().Post("/feedback", [&](const httplib::Request& req, httplib::Response& res) {
    seen_auth = req.get_header_value("Authorization");
    seen_type = req.get_header_value("Content-Type");
    seen_body = req.body;
    res.status = status;
    res.set_content(reply, "application/json");
  });
  fake.start();
  const fb::Context ctx{fb::App::tray, "1.2.3", "linux x86_64", "0123456789abcdef"};
  const auto rep = fb::report(ctx, draft(), std::nullopt, std::nullopt);
  // Names the fake's own certificate authority; the same call without this transport fails further
  // down.
  const fb::Transport tls{fake.ca_file()};
  const std::string token(43, 'T');

  const auto sent = fb::send_to(fake.origin(), token, rep, tls);
  ASSERT_TRUE(sent) << sent.error().code();
  EXPECT_EQ(*sent, "r-17");
  EXPECT_EQ(seen_auth, "Bearer " + token);
  EXPECT_EQ(seen_type, "application/json");
  // The body on the wire is exactly the dump of the report, so the tests of its JSON hold for what
  // is sent.
  EXPECT_EQ(seen_body, json::dump(rep.to_json()));

  struct Case {
    int status;
    std::string reply;
    std::string code;
  };
  // Status 413 and 429 have codes of their own. Success needs both 201 and a text id: 200 with a
  // good id, 201 with a number as id and 201 with a broken body all end as "server".
  const Case cases[] = {
      {413, "", "too_large"}, {429, "", "rate_limited"}, {200, R"({"id":"r-1"})", "server"},
      {201, R"({"id":17})", "server"}, {201, "not json", "server"}, {500, "", "server"},
  };
  for (const auto& c : cases) {
    status = c.status;
    reply = c.reply;
    const auto r = fb::send_to(fake.origin(), token, rep, tls);
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().code(), c.code) << c.status;
  }
  EXPECT_EQ(fb::send_to(fake.origin(), token, rep).error().code(), "offline") << "an untrusted certificate";
  // With text added the address is no longer the bare origin, and this is reported like an
  // unreachable server.
  EXPECT_EQ(fb::send_to(fake.origin() + "base", token, rep, tls).error().code(), "offline");
}

TEST(FeedbackSend, a_report_over_15_mib_is_not_sent) {
  fb::Report rep;
  // The body alone fills the cap, so the JSON around it takes the report over.
  rep.body = std::string(fb::k_report_cap, 'b');
  // no server: too large is decided before any connection
  EXPECT_EQ(fb::send_to("https://127.0.0.1:1/", "t", rep).error().code(), "too_large");
  EXPECT_EQ(fb::endpoint("https://u.example.com"), "https://u.example.com/feedback");
  // Plain http is refused, so a report cannot be sent unencrypted.
  EXPECT_FALSE(fb::endpoint("http://u.example.com"));
}
