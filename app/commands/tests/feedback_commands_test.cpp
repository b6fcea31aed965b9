/*
 * Drives the commands for pasted files and feedback reports, mostly through the real dispatcher,
 * with a local TLS server in place of the report service. A pasted or dropped file joins the
 * pending list in the app state and gets an id; feedback_send takes a draft and a list of such
 * ids, builds the report and posts it to the origin in the release settings. The server records
 * what it accepts, so the tests compare the report itself, the answer and the files left pending.
 * The release settings belong to the whole program, so the fixture sets them before each test and
 * clears them afterwards.
 */
#include "commands/feedback_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/minisign.hpp"
#include "base/tests/tls_fake.hpp"
#include "commands/tests/command_fixture.hpp"
#include "commands/tests/connected_app.hpp"
#include "tracker/instance.hpp"
#include "tracker/secret.hpp"

namespace cmd = qv_tray_lib::commands;
namespace app = qv_tray_lib::app;
namespace json = qv_core::json;

namespace {

// The length is given for the eight signature bytes; with the eight of `png body` the file has 16
// bytes, the size the dropped-file test expects.
const std::string k_png = std::string("\x89PNG\r\n\x1A\n", 8) + "png body";
const std::string k_pdf = "%PDF-1.7 body";

// Calls a command through the dispatcher and runs its task; the answer.
cmd::Result call(qv_test::CommandApp& a, const std::string& name, const json::Value& args) {
  // Starts empty, so a command that never answered is told apart from one that answered with an
  // error. The callback refers to this local, so the task has to run before the function returns;
  // that relies on the fixture's task list still being in place.
  std::optional<cmd::Result> answer;
  EXPECT_TRUE(cmd::dispatch(*a.context, cmd::table(), name, args, [&](cmd::Result r) { answer = std::move(r); }));
  a.run_tasks();
  EXPECT_TRUE(answer.has_value()) << name;
  return answer ? std::move(*answer) : std::unexpected(std::string("no answer"));
}

json::Value draft(bool include_log = false) {
  // The draft brings a picture of its own, which must not reach the report: only pending files
  // count.
  return {{"kind", "bug"}, {"body", "it broke"}, {"screen", "queue"}, {"language", "en"}, {"includeLog", include_log},
          {"pictures", json::Value::array({{{"type", "image/png"}, {"data", "Zm9yZ2Vk"}}})}};
}

class FeedbackCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    m_fake.server().Post("/feedback", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread while the test waits for the answer, hence the atomic
      // flag. A refused request returns before it is recorded, so m_reports holds accepted reports
      // only.
      if (m_down) {
        res.status = 503;
        return;
      }
      m_reports.push_back(*json::parse(req.body));
      res.status = 201;
      res.set_content(R"({"id":"fb-1"})", "application/json");
    });
    m_fake.start();
    // The log directory is named but not created, so a test starts without a log file until it
    // writes one.
    app::set_release_settings({{m_fake.origin(), std::string(43, 't'), m_fake.ca_file()}, "1.4.2", m_app.m_dir / "logs"});
  }
  void TearDown() override { app::set_release_settings({}); }

  std::uint64_t paste(const std::string& name, const std::string& bytes) {
    // The answer is used without a check, so the paste has to succeed. Ids count up from 1 within
    // one application.
    return call(m_app, "add_pasted_file", {{"name", name}, {"data", qv_core::minisign::base64(bytes)}})->at("id").get<std::uint64_t>();
  }

  qv_test::CommandApp m_app;
  qv_test::TlsFake m_fake;
  std::vector<json::Value> m_reports;
  std::atomic<bool> m_down{false};
};

TEST(PastedFiles, base64_decoding_refuses_with_the_decoders_texts) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
    const char* error;
  };
  // Offsets start at 0: in `aG k=` the space, code 32, is at offset 2. In `aB==` two symbols carry
  // 12 bits for one byte, and the four left over must be zero; B stands for 000001, so its last
  // bit is set and the text is refused. Five symbols leave a single one after the first group of
  // four, too few for a byte.
  const Case cases[] = {
      {"", "", ""},
      {"aGk=", "hi", ""},
      {"aGV5", "hey", ""},
      {"aA==", "h", ""},
      {"data:image/png;base64,aGk=", std::nullopt, "Invalid symbol 58, offset 4."},
      {"aG k=", std::nullopt, "Invalid symbol 32, offset 2."},
      {"aGk", std::nullopt, "Invalid padding"},
      {"aGk==", std::nullopt, "Invalid padding"},
      {"aGVsb", std::nullopt, "Invalid input length: 5"},
      {"aB==", std::nullopt, "Invalid last symbol 66, offset 1."},
      {"aG=k", std::nullopt, "Invalid symbol 61, offset 2."},
  };
  for (const auto& c : cases) {
    const auto r = cmd::decode_base64(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      EXPECT_EQ(*r, *c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), c.error) << c.in;
    }
  }
}

TEST(PastedFiles, exactly_100_mb_is_accepted_and_one_byte_more_is_refused_before_decoding) {
  qv_test::CommandApp a;
  // 104,857,600 bytes are 34,952,533 groups of three and one byte more, so the text has 34,952,534
  // groups of four, or 139,810,136 characters, and ends in `==`.
  std::string text(cmd::k_max_pasted_text, 'A');
  text.replace(text.size() - 4, 4, "AA==");  // 104,857,600 zero bytes: the longest text allowed
  const auto ok = cmd::add_pasted_file(*a.state, "big.png", text);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->at("size").get<std::uint64_t>(), 104'857'600u);
  // The text is as long as before, but its last group now holds two bytes. The length of the text
  // cannot tell the two apart, so the decoded size has to be checked too.
  text.replace(text.size() - 4, 4, "AAA=");  // 104,857,601 bytes in as many characters
  EXPECT_EQ(cmd::add_pasted_file(*a.state, "bigger.png", text).error(), "bigger.png is larger than 100 MB");
  text += "AAAA";  // longer text: refused before anything is decoded
  EXPECT_EQ(cmd::add_pasted_file(*a.state, "longer.png", text).error(), "longer.png is larger than 100 MB");
  EXPECT_EQ(a.state->pending_files.lock()->list().size(), 1u);
}

TEST_F(FeedbackCommands, send_carries_only_the_pictures_of_the_pending_files_and_then_removes_them) {
  const auto pdf = paste("doc.pdf", k_pdf);
  const auto png = paste("shot.png", k_png);
  // An empty file is accepted and takes id 3. It is not named in the send below, so it has to be
  // the one that stays.
  EXPECT_EQ(json::dump(call(m_app, "add_pasted_file", {{"name", "empty.png"}, {"data", ""}}).value()),
            R"({"id":3,"name":"empty.png","size":0})");
  const auto sent = call(m_app, "feedback_send", {{"draft", draft()}, {"files", {pdf, png}}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, "fb-1");
  ASSERT_EQ(m_reports.size(), 1u);
  const auto& report = m_reports[0];
  ASSERT_EQ(report["pictures"].size(), 1u) << "the window's own pictures never reach the report";
  EXPECT_EQ(report["pictures"][0]["data"], qv_core::minisign::base64(k_png));
  EXPECT_EQ(report["app"], "tray");
  EXPECT_EQ(report["version"], "1.4.2");
  EXPECT_FALSE(report.contains("log"));
  // The PDF is gone as well, although its bytes were not in the report: a successful send removes
  // the files it was given, not just the pictures it used.
  const auto left = m_app.state->pending_files.lock()->list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, 3u);
}

TEST_F(FeedbackCommands, a_failed_send_keeps_the_files_for_the_next_try_and_a_removed_one_stops_the_send) {
  const auto png = paste("shot.png", k_png);
  m_down = true;
  // A server that answers with a failure gives `server`; one that cannot be reached gives
  // `offline`, as a later test shows.
  EXPECT_EQ(call(m_app, "feedback_send", {{"draft", draft()}, {"files", {png}}}).error(), "server");
  m_down = false;
  ASSERT_TRUE(call(m_app, "feedback_send", {{"draft", draft()}, {"files", {png}}}));
  EXPECT_EQ(m_reports.back()["pictures"][0]["data"], qv_core::minisign::base64(k_png));
  // The same id a third time: the successful send has removed the file, so this one is refused,
  // and the count below shows that no report without the picture went out.
  EXPECT_EQ(call(m_app, "feedback_send", {{"draft", draft()}, {"files", {png}}}).error(),
            "A file is no longer attached, add it again");
  EXPECT_EQ(m_reports.size(), 1u);

  const auto other = paste("b.png", k_png);
  EXPECT_TRUE(call(m_app, "remove_file", {{"id", other}})->is_null());
  // An id that was never given out is no error, so removing a file twice does no harm.
  EXPECT_TRUE(call(m_app, "remove_file", {{"id", 999}})->is_null());
  EXPECT_TRUE(m_app.state->pending_files.lock()->list().empty());
}

TEST_F(FeedbackCommands, no_server_answers_offline_and_a_bad_draft_is_refused_before_the_body) {
  // Nothing is expected to listen on port 1, so the connection itself fails and there is no status
  // to report.
  app::set_release_settings({{"https://127.0.0.1:1/", "t", m_fake.ca_file()}, "1.4.2", std::nullopt});
  EXPECT_EQ(call(m_app, "feedback_send", {{"draft", draft()}, {"files", json::Value::array()}}).error(), "offline");
  json::Value bad = draft();
  bad["kind"] = "rant";
  const auto refused = call(m_app, "feedback_send", {{"draft", bad}, {"files", json::Value::array()}});
  EXPECT_TRUE(refused.error().starts_with("invalid args `draft` for command `feedback_send`")) << refused.error();
  // File ids are unsigned, so -1 is refused while the arguments are read, before the pending list
  // is searched.
  EXPECT_TRUE(call(m_app, "feedback_send", {{"draft", draft()}, {"files", {-1}}}).error().starts_with("invalid args `files`"));
}

TEST_F(FeedbackCommands, a_build_without_an_update_server_says_reports_have_no_destination) {
  const auto png = paste("shot.png", k_png);
  // An empty origin means there is nowhere to send to. This has its own answer, so that it is not
  // taken for a lost connection.
  app::set_release_settings({{"", "", std::nullopt}, "1.4.2", std::nullopt});
  EXPECT_EQ(call(m_app, "feedback_send", {{"draft", draft()}, {"files", {png}}}).error(), "no_destination");
  EXPECT_EQ(m_app.state->pending_files.lock()->list().size(), 1u) << "the files stay with the report";
  EXPECT_TRUE(m_reports.empty());
}

TEST_F(FeedbackCommands, the_log_goes_cleaned_and_only_when_asked_the_preview_matches) {
  EXPECT_TRUE(call(m_app, "feedback_log_preview", json::Value::object())->is_null()) << "no log file yet";
  ASSERT_TRUE(call(m_app, "feedback_send", {{"draft", draft(true)}, {"files", json::Value::array()}}));
  EXPECT_FALSE(m_reports.back().contains("log")) << "asked for, but there is no log";

  std::filesystem::create_directories(m_app.m_dir / "logs");
  // Holds one quoted text and one mail address; the preview must replace both and keep the words
  // around them.
  qv_test::write_text(m_app.m_dir / "logs" / "tray.log", "sent \"secret\" to ann@acme.example\n");
  const auto preview = call(m_app, "feedback_log_preview", json::Value::object());
  EXPECT_EQ(*preview, "sent \"<text>\" to <email>\n");
  EXPECT_EQ(*call(m_app, "feedback_log_preview", json::Value::object()), *preview);
  ASSERT_TRUE(call(m_app, "feedback_send", {{"draft", draft(true)}, {"files", json::Value::array()}}));
  // The user is shown the preview before sending, so the report has to carry exactly the same
  // text.
  EXPECT_EQ(m_reports.back()["log"], *preview);
  ASSERT_TRUE(call(m_app, "feedback_send", {{"draft", draft(false)}, {"files", json::Value::array()}}));
  EXPECT_FALSE(m_reports.back().contains("log"));

  const auto ctx = call(m_app, "feedback_context", json::Value::object());
  ASSERT_TRUE(ctx);
  EXPECT_EQ((*ctx)["os"], "linux x86_64");
  EXPECT_EQ((*ctx)["install"], m_reports.back()["install"]);
  EXPECT_FALSE(m_reports.back().contains("host")) << "the report itself does not carry it";
}

// The key the program talks to the server with, echoed into the log by a path
// that forgot to hide it and pasted by the user into the text, reaches neither
// the preview nor the report.
TEST_F(FeedbackCommands, the_key_in_use_reaches_neither_the_preview_nor_the_report) {
  QV_REQUIRE_KEYRING();
  // Has to exist before a key is stored: it gives the program an account name of its own, and its
  // destructor deletes the key even when an assertion ends the test early.
  const qv_test::OwnKeyring keyring;
  const std::string url = "https://tracker.example.com";
  ASSERT_TRUE(qv_core::instance::store_server(m_app.shared_dir(), url, qv_core::instance::Kind::Redmine));
  std::filesystem::create_directories(m_app.m_dir / "logs");
  // One key is short and has no special form, the other is 40 hexadecimal digits. Both must
  // disappear, so neither length nor form may decide what is hidden.
  for (const std::string key : {"k3Y9z", "0123456789abcdef0123456789abcdef01234567"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(qv_core::secret::set_key(url, key));
    qv_test::write_text(m_app.m_dir / "logs" / "tray.log",
                        "poll failed: the server answered 401 for key " + key + "\nretrying with k=" + key + ";\n");
    const auto preview = call(m_app, "feedback_log_preview", json::Value::object());
    ASSERT_TRUE(preview) << preview.error();
    // In the second line the mark replaces the whole of `k=`, the key and the semicolon, not just
    // the key.
    EXPECT_EQ(*preview, "poll failed: the server answered 401 for key <key>\nretrying with <key>\n");
    json::Value d = draft(true);
    d["body"] = "my key " + key + " stopped working";
    d["contact"] = key;
    ASSERT_TRUE(call(m_app, "feedback_send", {{"draft", d}, {"files", json::Value::array()}}));
    // Searches the whole report as text, so the key is found in whichever field it might remain,
    // the contact included.
    const std::string sent = json::dump(m_reports.back());
    EXPECT_EQ(sent.find(key), std::string::npos) << sent;
    EXPECT_EQ(m_reports.back()["log"], *preview);
    EXPECT_EQ(m_reports.back()["body"], "my key <key> stopped working");
  }
}

TEST_F(FeedbackCommands, the_context_names_the_host_the_reports_go_to) {
  // The host keeps its port and loses the scheme and the final slash; an empty origin gives null,
  // not an empty text.
  const std::pair<std::string, json::Value> cases[] = {
      {"https://reports.example.org", "reports.example.org"},
      {"https://127.0.0.1:8443/", "127.0.0.1:8443"},
      {"", nullptr},
  };
  for (const auto& [origin, host] : cases) {
    app::set_release_settings({{origin, "t", std::nullopt}, "1.4.2", std::nullopt});
    const auto ctx = call(m_app, "feedback_context", json::Value::object());
    ASSERT_TRUE(ctx) << origin;
    EXPECT_EQ((*ctx)["host"], host) << origin;
  }
}

TEST_F(FeedbackCommands, closing_the_form_drops_the_files_and_a_server_change_keeps_the_numbering) {
  paste("a.png", k_png);
  // Switching the flag on leaves the files alone; switching it off is what empties the list.
  call(m_app, "set_updating", {{"on", true}});
  EXPECT_EQ(m_app.state->pending_files.lock()->list().size(), 1u);
  call(m_app, "set_updating", {{"on", false}});
  EXPECT_TRUE(m_app.state->pending_files.lock()->list().empty());
  paste("b.png", k_png);
  // reset_server works on the store through this lock, so it is taken first. The pending files
  // have a lock of their own and can still be read while this one is held.
  auto store = m_app.state->store.lock();
  m_app.state->reset_server(*store, {});
  EXPECT_TRUE(m_app.state->pending_files.lock()->list().empty());
  // The files before had ids 1 and 2. Neither emptying the list nor the server change starts the
  // count again, so the next is 3.
  EXPECT_EQ(m_app.state->pending_files.lock()->add_bytes("c.png", "c")->id, 3u) << "a stale id never names a new file";
}

TEST(DroppedFiles, each_path_joins_the_pending_files_folders_are_skipped_and_failures_named) {
  qv_test::CommandApp a;
  qv_test::write_text(a.m_dir / "shot.png", k_png);
  std::filesystem::create_directory(a.m_dir / "folder");
  // The folder gives neither a file nor an error, and the missing file does not stop the others.
  // Its error shows the file name alone, without the directory.
  const auto r = cmd::add_dropped_files(*a.state, {(a.m_dir / "shot.png").string(), (a.m_dir / "folder").string(),
                                                   (a.m_dir / "gone.txt").string()});
  EXPECT_EQ(json::dump(r.files), R"([{"id":1,"name":"shot.png","size":16}])");
  EXPECT_EQ(r.errors, std::vector<std::string>{"gone.txt: No such file or directory"});
}

}  // namespace
