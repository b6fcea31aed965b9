// Attachments and pictures: the size edges, the cache, safe names and the
// opener through a loopback fake; the seeded files of the real Redmine.
#include "commands/attachment_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/http.hpp"
#include "base/minisign.hpp"
#include "commands/tests/connected_app.hpp"
#include "markup/attachments.hpp"
#include "shell/tests/desktop_fakes.hpp"
#include "state/command_context.hpp"
#include "state/ui_lang.hpp"
#include "tracker/tests/redmine_api.hpp"

namespace {

using namespace qv_tray_lib;
using qv_core::model::Attachment;
using std::string_literals::operator""s;
namespace fs = std::filesystem;

// The eight signature bytes of a PNG, enough for a body to pass as image/png. Their base64 begins
// with iVBORw0KG, which the picture tests look for.
const std::string k_png_head = "\x89PNG\r\n\x1a\n"s;

// Serves one body at every download and thumbnail address, counting requests.
class FileServer {
 public:
  // The handlers capture `this`, so the object has to stay where it was built. The fake is started
  // before its address is read for the client.
  FileServer() {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the status is looked at, so a refused request counts too.
      ++requests;
      last_path = req.path;
      if (status != 200) {
        res.status = status;
        return;
      }
      res.set_content(body, "application/octet-stream");
    };
    m_fake.server().Get(R"(/attachments/download/\d+)", serve);
    // Only the size 800 is routed: a thumbnail asked for in another size would miss `serve` and
    // leave the count and `last_path` alone.
    m_fake.server().Get(R"(/attachments/thumbnail/\d+/800)", serve);
    m_fake.start();
    client = qv_core::qv_client::QvClient::make(m_fake.url(), "0123456789abcdef0123");
  }
  std::string url() const { return m_fake.url(); }

  std::string body;
  int status = 200;
  // Atomic because the handler runs on the server's thread while the test reads the count. The
  // plain members are set between requests.
  std::atomic<int> requests{0};
  std::string last_path;  // read after the request
  std::shared_ptr<qv_core::qv_client::QvClient> client;

 private:
  // Declared last and so destroyed first: the server goes before the body, status and counters its
  // handlers use.
  qv_test::FakeServer m_fake;
};

// `size` is what the ticket claims. It need not match the body the server sends, and some tests
// rely on the difference.
Attachment attachment(std::uint64_t id, std::string name, std::uint64_t size) {
  Attachment a;
  a.id = id;
  a.filename = std::move(name);
  a.filesize = size;
  return a;
}

class AttachmentFiles : public ::testing::Test {
 protected:
  // The language flag is global to the process. Resetting it here also covers a test that left
  // early on a failed assertion, so the next one starts in English.
  void TearDown() override { lang::POLISH = false; }
  FileServer m_server;
  qv_test::TempDir m_dir;
  qv_test::FakeOpener m_opener;
  // Only names the folder and does not create it, so a test can check whether the code under test
  // did.
  fs::path cache() const { return m_dir / "attachments"; }
};

// The size stated by the ticket decides. At 25,000,000 bytes the file is fetched once, cached and
// opened by its path; one byte more makes no request, leaves no folder in the cache and hands the
// opener the download address.
TEST_F(AttachmentFiles, download_limit_is_25_000_000_bytes_and_larger_files_open_in_the_browser) {
  m_server.body = std::string(25'000'000, 'a');
  ASSERT_TRUE(attachments::open_file(*m_server.client, attachment(4, "big.pdf", 25'000'000), cache(), m_opener));
  EXPECT_EQ(m_server.requests, 1);
  EXPECT_EQ(fs::file_size(cache() / "4/big.pdf"), 25'000'000u);

  ASSERT_TRUE(attachments::open_file(*m_server.client, attachment(5, "bigger.pdf", 25'000'001), cache(), m_opener));
  EXPECT_EQ(m_server.requests, 1) << "the browser downloads it";
  EXPECT_FALSE(fs::exists(cache() / "5"));
  const std::vector<std::string> want = {"path " + (cache() / "4/big.pdf").string(),
                                         "uri " + m_server.url() + "/attachments/download/5"};
  EXPECT_EQ(m_opener.calls(), want);
}

// A cached file counts as current when its length equals the ticket's size. Two opens at 10 bytes
// make one request; a ticket that says 13 does not match the 10 bytes on disk, so the file is
// fetched again and replaced.
TEST_F(AttachmentFiles, cached_file_of_the_right_size_is_reused_and_another_size_downloads_again) {
  m_server.body = "0123456789";
  ASSERT_TRUE(attachments::open_file(*m_server.client, attachment(6, "notes.txt", 10), cache(), m_opener));
  ASSERT_TRUE(attachments::open_file(*m_server.client, attachment(6, "notes.txt", 10), cache(), m_opener));
  EXPECT_EQ(m_server.requests, 1);
  EXPECT_EQ(m_server.last_path, "/attachments/download/6");

  m_server.body = "0123456789abc";
  ASSERT_TRUE(attachments::open_file(*m_server.client, attachment(6, "notes.txt", 13), cache(), m_opener));
  EXPECT_EQ(m_server.requests, 2);
  EXPECT_EQ(qv_test::read_text(cache() / "6/notes.txt"), "0123456789abc");
}

// Of "../../.bashrc/LPT1.exe. " only the last part is kept, the dot and space at its end are
// dropped, and LPT1, a device name on Windows, gets an underscore: LPT1_.exe. An .exe is revealed
// in its folder, not opened.
TEST_F(AttachmentFiles, hostile_name_is_saved_under_a_safe_one_and_other_kinds_are_shown_in_their_folder) {
  m_server.body = "MZ";
  ASSERT_TRUE(attachments::open_file(*m_server.client, attachment(7, "../../.bashrc/LPT1.exe. ", 2), cache(), m_opener));
  const fs::path saved = cache() / "7/LPT1_.exe";
  EXPECT_EQ(qv_test::read_text(saved), "MZ");
  EXPECT_EQ(m_opener.calls(), std::vector<std::string>{"reveal " + saved.string()});
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(m_dir.path())) ++entries;
  EXPECT_EQ(entries, 3u) << "attachments, 7 and the file: nothing outside, no temporary left";
}

TEST_F(AttachmentFiles, failures_keep_their_own_texts) {
  // An empty cache path stands for no cache directory, and opening a file needs one, unlike
  // showing a picture.
  EXPECT_EQ(attachments::open_file(*m_server.client, attachment(8, "a.txt", 1), "", m_opener).error(),
            "unknown path: the application cache directory");
  m_server.status = 404;
  EXPECT_EQ(attachments::open_file(*m_server.client, attachment(8, "a.txt", 1), cache(), m_opener).error(),
            "not found");
  lang::POLISH = true;
  m_server.status = 200;
  m_server.body = std::string(25'000'001, 'a');  // the server sends more than it said
  // The ticket said 1 byte, so the check on the stated size passes. The received bytes are held to
  // the limit as well, and the oversized file is not kept.
  EXPECT_EQ(attachments::open_file(*m_server.client, attachment(8, "a.txt", 1), cache(), m_opener).error(),
            "Plik jest za duży");
  EXPECT_FALSE(fs::exists(cache() / "8/a.txt"));
  // The download now succeeds and the opener fails. Its text comes back unchanged although the
  // language is Polish.
  m_opener.failure = "no handler";
  m_server.body = "x";
  EXPECT_EQ(attachments::open_file(*m_server.client, attachment(8, "a.txt", 1), cache(), m_opener).error(),
            "no handler");
}

// `full` chooses both the address and the limit. Each limit is tried at its exact value, which
// fits, and at one byte more, which does not.
TEST_F(AttachmentFiles, picture_limits_are_20_000_000_full_and_5_000_000_thumbnail) {
  struct Case {
    bool full;
    std::size_t size;
    bool fits;
  };
  const Case cases[] = {{true, 20'000'000, true}, {true, 20'000'001, false},
                        {false, 5'000'000, true}, {false, 5'000'001, false}};
  std::uint64_t id = 10;
  for (const Case& c : cases) {
    // The body is exactly `c.size` bytes long: for 20,000,000 that is 8 bytes of signature and
    // 19,999,992 of filling.
    m_server.body = k_png_head + std::string(c.size - k_png_head.size(), 'p');
    // A new id for each case, 11 to 14, so that no case is answered from the cache file of an
    // earlier one.
    const auto r = attachments::picture(*m_server.client, ++id, cache(), c.full);
    EXPECT_EQ(m_server.last_path, c.full ? fmt::format("/attachments/download/{}", id)
                                         : fmt::format("/attachments/thumbnail/{}/800", id));
    if (c.fits) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->starts_with("data:image/png;base64,iVBORw0KG"));
      // The cache holds the raw bytes and not the longer base64 text, so the file is as long as
      // the body.
      EXPECT_EQ(fs::file_size(qv_core::attachments::picture_path(cache(), id, c.full)), c.size);
    } else {
      EXPECT_EQ(r, std::unexpected(std::string("file is too large")));
      EXPECT_FALSE(fs::exists(qv_core::attachments::picture_path(cache(), id, c.full)));
    }
  }
}

// The second call answers the same data URL without a request. The thumbnail and the full picture
// are cached apart, so asking for the full one makes the second request.
TEST_F(AttachmentFiles, picture_comes_from_the_cache_the_second_time) {
  m_server.body = "GIF89a...";
  const auto first = attachments::picture(*m_server.client, 3, cache(), false);
  const auto second = attachments::picture(*m_server.client, 3, cache(), false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(m_server.requests, 1);
  // the full picture is another file
  ASSERT_TRUE(attachments::picture(*m_server.client, 3, cache(), true));
  EXPECT_EQ(m_server.requests, 2);
}

// The bytes are checked before anything is written, so not even the cache folder appears. The
// second call has no cached file to find and gets its refusal from a fresh download.
TEST_F(AttachmentFiles, bytes_that_are_no_picture_are_refused_and_not_kept) {
  m_server.body = "just text";
  EXPECT_EQ(attachments::picture(*m_server.client, 3, cache(), true), std::unexpected(std::string("Not a picture")));
  lang::POLISH = true;
  EXPECT_EQ(attachments::picture(*m_server.client, 3, cache(), true),
            std::unexpected(std::string("To nie jest obrazek")));
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(AttachmentFiles, without_a_cache_directory_pictures_are_fetched_each_time_and_nothing_is_written) {
  // The opening bytes of a JPEG, enough to be taken for a picture.
  m_server.body = "\xFF\xD8\xFF\xE0"s;
  // An empty cache path joined with "pictures" would be relative to the working directory, so that
  // is where a stray write would show.
  const auto before = fs::current_path();
  ASSERT_TRUE(attachments::picture(*m_server.client, 3, "", true));
  ASSERT_TRUE(attachments::picture(*m_server.client, 3, "", true));
  EXPECT_EQ(m_server.requests, 2);
  EXPECT_FALSE(fs::exists(before / "pictures"));
}

// Attachment 1 is listed by tickets 9 and 3, and 9 is stored first. The answer is three.txt, so
// the lower ticket id wins and not the order of insertion. Ticket 5 has no list and must be passed
// over.
TEST(FindAttachment, first_match_in_ticket_order) {
  store::StoreData s;
  s.issues[9].issue.attachments = std::vector{attachment(1, "nine.txt", 1)};
  s.issues[3].issue.attachments = std::vector{attachment(2, "three-a.txt", 1), attachment(1, "three.txt", 1)};
  s.issues[5].issue.id = 5;  // no attachment list at all
  EXPECT_EQ(attachments::find_attachment(s, 1)->filename, "three.txt");
  EXPECT_EQ(attachments::find_attachment(s, 2)->filename, "three-a.txt");
  EXPECT_EQ(attachments::find_attachment(s, 4), std::nullopt);
}

// ---- Commands ---------------------------------------------------------------

class AttachmentCommands : public ::testing::Test {
 protected:
  // Keeps the cached files inside the test app's own directory, where the tests look for them.
  void SetUp() override { m_app.handle->attachments = m_app.m_dir / "cache/attachments"; }
  void TearDown() override { lang::POLISH = false; }

  // Stores the ticket as the user's own, fetched from the server.
  void store_ticket(qv_core::qv_client::QvClient& client, std::uint64_t id) {
    auto issue = client.issue_with_journals(id);
    // ASSERT_TRUE leaves only this helper and not the test that called it; after a failed fetch
    // the test goes on without the ticket.
    ASSERT_TRUE(issue) << issue.error().text();
    // The lock lasts for this one statement, so the command run next can take it.
    m_app.state->store.lock()->issues[id] = store::IssueRecord{std::move(*issue), 0, 0};
  }
  // Uses EXPECT_TRUE because ASSERT_TRUE needs a function that returns void. A failure gives a
  // null pointer, which callers must check before they use the client.
  std::shared_ptr<qv_core::qv_client::QvClient> bound_client() {
    auto c = commands::client(*m_app.handle);
    EXPECT_TRUE(c) << c.error();
    return c ? *c : nullptr;
  }

  qv_test::CommandApp m_app;
  qv_test::FakeOpener m_opener;
};

// The missing key is reported in the current language before the attachment is looked up, and the
// opener is not called.
TEST_F(AttachmentCommands, without_a_key_both_ask_for_one) {
  EXPECT_EQ(commands::open_attachment(*m_app.handle, &m_opener, 2).error(), "Connect your API key first");
  lang::POLISH = true;
  EXPECT_EQ(commands::attachment_image(*m_app.handle, 2, true).error(), "Najpierw podłącz klucz API");
  EXPECT_TRUE(m_opener.calls().empty());
}

TEST_F(AttachmentCommands, seeded_picture_is_served_with_its_type_and_bytes) {
  QV_REQUIRE_REDMINE(redmine);
  QV_REQUIRE_KEYRING();
  qv_test::OwnKeyring keyring;
  qv_test::connect(m_app, redmine.url, redmine.bob_key);
  auto client = bound_client();
  ASSERT_TRUE(client);
  // The commands find an attachment through the stored tickets, so its ticket has to be in the
  // store first.
  store_ticket(*client, 1);

  const auto full = commands::attachment_image(*m_app.handle, 2, true);
  ASSERT_TRUE(full) << full.error();
  const std::string url = full->get<std::string>();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  // The payload is decoded and compared with the same file fetched straight from the server, so a
  // wrong encoding or a cut body would both show.
  const auto bytes = qv_core::minisign::unbase64(std::string_view(url).substr(prefix.size()));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 79u);
  EXPECT_EQ(*bytes, client->get_bytes("attachments/download/2/tray-icon.png", 1000).value());
  EXPECT_TRUE(fs::exists(m_app.handle->attachments / "pictures/2-full"));

  const auto thumbnail = commands::attachment_image(*m_app.handle, 2, false);
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  EXPECT_TRUE(thumbnail->get<std::string>().starts_with(prefix));
  EXPECT_TRUE(fs::exists(m_app.handle->attachments / "pictures/2-800"));
}

// Two checks stand in the way. The stored attachment must have a thumbnail address, or the command
// answers that the picture is not in the tickets; then the downloaded bytes must be a picture, or
// it answers "Not a picture".
TEST_F(AttachmentCommands, seeded_text_file_is_refused_as_a_picture) {
  QV_REQUIRE_REDMINE(redmine);
  QV_REQUIRE_KEYRING();
  qv_test::OwnKeyring keyring;
  qv_test::connect(m_app, redmine.url, redmine.bob_key);
  auto client = bound_client();
  ASSERT_TRUE(client);
  store_ticket(*client, 9);

  // no thumbnail: not a picture, and nothing is asked of the server
  EXPECT_EQ(commands::attachment_image(*m_app.handle, 1, true).error(), "That picture is not in your tickets");
  lang::POLISH = true;
  EXPECT_EQ(commands::attachment_image(*m_app.handle, 1, false).error(), "Tego obrazka nie ma w Twoich zgłoszeniach");
  // a record claiming a thumbnail: the bytes decide, and nothing is kept
  lang::POLISH = false;
  (*m_app.state->store.lock()->issues[9].issue.attachments)[0].thumbnail_url = "x";
  EXPECT_EQ(commands::attachment_image(*m_app.handle, 1, true).error(), "Not a picture");
  EXPECT_FALSE(fs::exists(m_app.handle->attachments / "pictures"));
  EXPECT_EQ(commands::open_attachment(*m_app.handle, &m_opener, 999'999).error(), "That file is not in your tickets");
}

TEST_F(AttachmentCommands, attachment_with_a_hostile_name_is_saved_under_a_safe_one) {
  QV_REQUIRE_REDMINE(redmine);
  QV_REQUIRE_KEYRING();
  qv_test::OwnKeyring keyring;
  qv_test::connect(m_app, redmine.url, redmine.bob_key);
  auto client = bound_client();
  ASSERT_TRUE(client);
  // Redmine itself drops the folders and some characters; the rest is ours to clean
  const std::string hostile = "../../con.log. .";
  // Redmine takes an upload in two steps: the file first, which gives a token, then a ticket that
  // names the token.
  auto token = client->upload(hostile, "hello from a hostile name");
  ASSERT_TRUE(token) << token.error().text();
  // The extra pair of braces around the token and the name makes `uploads` a list with one object
  // in it.
  qv_core::json::Value body = {{"issue",
                                {{"project_id", 1},
                                 {"tracker_id", 3},
                                 {"subject", qv_test::unique_name("hostile attachment")},
                                 {"uploads", {{{"token", *token}, {"filename", hostile}}}}}}};
  auto created = qv_test::api_call(*client, qv_core::http::Method::post, "issues.json", body);
  ASSERT_TRUE(created) << created.error().text();
  const std::uint64_t ticket = (*created)["issue"]["id"].get<std::uint64_t>();
  // Fetched back from the server, so the store holds the attachment under the id and name Redmine
  // gave it.
  store_ticket(*client, ticket);
  // Copied out under the lock, so the checks below and the command run without holding it.
  const auto atts = *m_app.state->store.lock()->issues[ticket].issue.attachments;
  ASSERT_EQ(atts.size(), 1u);
  const std::uint64_t id = atts[0].id;

  const auto opened = commands::open_attachment(*m_app.handle, &m_opener, id);
  ASSERT_TRUE(opened) << opened.error();
  // The folders go, the dots and spaces at the end go, and con, a device name on Windows, gets an
  // underscore: "../../con.log. ." becomes con_.log. A .log is opened by its path, where the .exe
  // above was only revealed.
  const fs::path saved = m_app.handle->attachments / std::to_string(id) / "con_.log";
  EXPECT_EQ(qv_test::read_text(saved), "hello from a hostile name");
  EXPECT_EQ(m_opener.calls(), std::vector<std::string>{"path " + saved.string()});
}

}  // namespace
