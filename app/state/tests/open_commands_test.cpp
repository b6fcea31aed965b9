// Links, clipboard and openers: the texts built, the web-link test, the
// companion's failure text, through fakes; then once with the desktop's own
// clipboard and opener.
#include "state/open_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <fstream>
#include <thread>

#include "base/dates.hpp"
#include "commands/tests/command_fixture.hpp"
#include "shell/tests/desktop_bus.hpp"
#include "shell/tests/desktop_fakes.hpp"
#include "state/remind.hpp"
#include "state/ui_lang.hpp"
#include "tracker/instance.hpp"

namespace {

using namespace qv_tray_lib;
using qv_core::dates::Date;
using qv_core::reminders::ShortDay;

constexpr const char* k_connect = "Connect your API key first";
constexpr const char* k_no_brimwick = "Could not open Brimwick. Is it installed?";

class OpenCommands : public ::testing::Test {
 protected:
  void TearDown() override { lang::POLISH = false; }
  // Records the address as a plain Redmine in the shared folder and makes it the app's base_url.
  // No key is stored, and the ticket links below need none. A failed ASSERT here leaves only this
  // helper, not the calling test.
  void bind(const std::string& address) {
    ASSERT_TRUE(qv_core::instance::store_server(m_app.shared_dir(), address, qv_core::instance::Kind::Redmine));
    m_app.state->store.lock()->base_url = address;
  }
  qv_test::CommandApp m_app;
  qv_test::FakeClipboard m_clipboard;
  qv_test::FakeOpener m_opener;
};

TEST_F(OpenCommands, web_links_only_with_an_exact_lower_case_prefix) {
  struct Case {
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.com/a?b", true}, {"http://example.com", true}, {"http://", true},
      {"HTTPS://example.com", false},    {"Http://example.com", false}, {" https://example.com", false},
      {"https:/example.com", false},     {"file:///etc/passwd", false}, {"zedodo://issues/1", false},
      {"javascript:alert(1)", false},    {"", false},
  };
  for (const Case& c : cases) {
    const auto r = commands::open_external(&m_opener, c.url);
    if (c.opens) {
      EXPECT_TRUE(r) << c.url;
      EXPECT_EQ(m_opener.calls().back(), "uri " + c.url);
    } else {
      EXPECT_EQ(r, std::unexpected(std::string("Only web links can be opened"))) << c.url;
    }
  }
  // One call for each of the three accepted rows: a refused address never reaches the opener.
  EXPECT_EQ(m_opener.calls().size(), 3u);
  lang::POLISH = true;
  EXPECT_EQ(commands::open_external(&m_opener, "ftp://x").error(), "Można otwierać tylko linki do stron");
  // The opener's own failure text is passed on as it is, even in Polish; only the refusal above is
  // translated.
  m_opener.failure = "Operation not supported";
  EXPECT_EQ(commands::open_external(&m_opener, "https://x").error(), "Operation not supported");
}

TEST_F(OpenCommands, ticket_links_need_a_bound_server) {
  EXPECT_EQ(commands::copy_link(*m_app.handle, &m_clipboard, 42).error(), k_connect);
  EXPECT_EQ(commands::open_in_qv(*m_app.handle, &m_opener, 42).error(), k_connect);
  // With no server bound, both commands stop before they touch the clipboard or the opener.
  EXPECT_EQ(m_clipboard.text(), std::nullopt);
  EXPECT_TRUE(m_opener.calls().empty());

  // The address has a path of its own, which must stay in front of /issues/42.
  bind("https://tracker.example/redmine");
  ASSERT_TRUE(commands::copy_link(*m_app.handle, &m_clipboard, 42));
  EXPECT_EQ(m_clipboard.text(), "https://tracker.example/redmine/issues/42");
  ASSERT_TRUE(commands::open_in_qv(*m_app.handle, &m_opener, 7));
  EXPECT_EQ(m_opener.calls(), std::vector<std::string>{"uri https://tracker.example/redmine/issues/7"});

  m_opener.failure = "no handler for https";
  EXPECT_EQ(commands::open_in_qv(*m_app.handle, &m_opener, 7).error(), "no handler for https");
  m_clipboard.failure = "clipboard gone";
  EXPECT_EQ(commands::copy_link(*m_app.handle, &m_clipboard, 42).error(), "clipboard gone");
}

TEST_F(OpenCommands, copy_text_puts_the_text_as_given_even_empty) {
  // An empty text is still a write: the fake then holds "" and not the nullopt of an untouched
  // clipboard.
  ASSERT_TRUE(commands::copy_text(&m_clipboard, ""));
  EXPECT_EQ(m_clipboard.text(), "");
  ASSERT_TRUE(commands::copy_text(&m_clipboard, "  #42 \r\n"));
  EXPECT_EQ(m_clipboard.text(), "  #42 \r\n");
  m_clipboard.failure = "no display holds the clipboard";
  EXPECT_EQ(commands::copy_text(&m_clipboard, "x").error(), "no display holds the clipboard");
}

TEST_F(OpenCommands, companion_links_work_without_a_key_and_fail_with_one_text) {
  ASSERT_TRUE(commands::open_in_team(&m_opener, 42));
  EXPECT_EQ(m_opener.calls(), std::vector<std::string>{"uri zedodo://issues/42"});
  // Unlike the web links, the desktop's reason is hidden here: whatever the opener reports, the
  // user reads the one hint about installing.
  m_opener.failure = "Failed to find default application for URI scheme zedodo";
  EXPECT_EQ(commands::open_in_team(&m_opener, 42).error(), k_no_brimwick);
  lang::POLISH = true;
  EXPECT_EQ(commands::open_my_time(*m_app.handle, &m_opener).error(),
            "Nie udało się otworzyć Brimwicka. Sprawdź, czy aplikacja jest zainstalowana.");
}

TEST(MyTimeLink, week_of_the_first_short_day_when_it_is_over) {
  using namespace date::literals;
  // The week starts on Monday, here 13 January 2025, and that date decides between the two links.
  const Date wednesday = 2025_y / 1 / 15;
  struct Case {
    std::vector<Date> days;
    std::string link;
  };
  // A first day before this week's Monday adds the Monday of its own week: Sunday 12 January gives
  // 2025-01-06, and Tuesday 31 December 2024 gives 2024-12-30, still in the old year. In the row
  // with 14 January first, the older 2 December behind it changes nothing, so the caller has to
  // pass the days in order.
  const Case cases[] = {
      {{}, "zedodo://mytime"},
      {{2025_y / 1 / 13}, "zedodo://mytime"},                          // this week's Monday
      {{2025_y / 1 / 15}, "zedodo://mytime"},                          // today
      {{2025_y / 1 / 12}, "zedodo://mytime?week=2025-01-06"},          // last Sunday
      {{2025_y / 1 / 8, 2025_y / 1 / 14}, "zedodo://mytime?week=2025-01-06"},
      {{2025_y / 1 / 14, 2024_y / 12 / 2}, "zedodo://mytime"},         // only the first counts
      {{2024_y / 12 / 31}, "zedodo://mytime?week=2024-12-30"},
  };
  for (const Case& c : cases) {
    std::vector<ShortDay> days;
    // The two numbers are the same for every day, so only the dates can change the link.
    for (Date d : c.days) days.push_back(ShortDay{d, 1, 7});
    EXPECT_EQ(remind::my_time_link(days, wednesday), c.link);
  }
}

TEST_F(OpenCommands, my_time_opens_the_week_of_the_earliest_stored_short_day) {
  const Date today = qv_core::dates::local_date(qv_core::dates::now());
  // Thirty days back is in an earlier week whatever weekday the test runs on. The step through
  // sys_days is needed because a year_month_day cannot have days subtracted.
  const Date long_ago = date::year_month_day{date::sys_days{today} - date::days{30}};
  ASSERT_TRUE(commands::open_my_time(*m_app.handle, &m_opener));
  m_app.state->store.lock()->time.today = {ShortDay{today, 1, 7}};
  ASSERT_TRUE(commands::open_my_time(*m_app.handle, &m_opener));
  // The entry for today is still stored, and a link with a week comes out only if the earlier days
  // are put ahead of it.
  m_app.state->store.lock()->time.earlier = {ShortDay{long_ago, 0, 8}};
  ASSERT_TRUE(commands::open_my_time(*m_app.handle, &m_opener));
  ASSERT_EQ(m_opener.calls().size(), 3u);
  EXPECT_EQ(m_opener.calls()[0], "uri zedodo://mytime");
  EXPECT_EQ(m_opener.calls()[1], "uri zedodo://mytime");
  // The Monday depends on the day of the run, so only the start of the link is compared.
  EXPECT_TRUE(m_opener.calls()[2].starts_with("uri zedodo://mytime?week=")) << m_opener.calls()[2];
}

// ---- The desktop's own clipboard and opener --------------------------------------

// Gives this test process handler folders of its own, before GLib first
// reads them (each test runs in a process of its own under ctest).
class PrivateHandlers {
 public:
  // The folders are only named here and not created, so until add() runs they offer no handler at
  // all. Tests build this object ahead of QV_NEED_DESKTOP and the opener, so the variables are set
  // before either can make GLib read them.
  PrivateHandlers() {
    setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
  }
  // Installs a handler of the scheme as its default.
  void add(const std::string& scheme, const std::string& exec) {
    // Two files are needed: the desktop entry, which says what to run for the scheme, and
    // mimeapps.list, which makes it the default. Both streams are temporaries closed at the end of
    // their statement, so the files are complete on return. The list is written from scratch, so a
    // second call would replace the first scheme's default.
    std::filesystem::create_directories(m_dir / "data/applications");
    std::filesystem::create_directories(m_dir / "config");
    std::ofstream(m_dir / "data/applications" / (scheme + "-test.desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << scheme << " test\nExec=" << exec
        << "\nMimeType=x-scheme-handler/" << scheme << ";\n";
    std::ofstream(m_dir / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/" << scheme << "=" << scheme << "-test.desktop\n";
  }

 private:
  qv_test::TempDir m_dir;
};

TEST_F(OpenCommands, real_clipboard_reads_back_the_ticket_link) {
  QV_NEED_DESKTOP();
  // The desktop has one clipboard for all programs, so the lock is held until the end of the test,
  // past the reading back.
  const qv_test::ClipboardLock alone;
  auto clipboard = desktop::make_clipboard();
  bind("https://tracker.example");
  std::expected<qv_core::json::Value, std::string> r;
  std::atomic<bool> done{false};
  // a task body runs on a worker; the clipboard changes on the main loop,
  // and the body answers once it did
  std::thread worker([&] {
    r = commands::copy_link(*m_app.handle, clipboard.get(), 42);
    done = true;
  });
  // The main thread has to keep its loop running here. Joining the worker right away would block
  // the loop on which the clipboard changes, and the worker would wait for it in turn.
  ASSERT_TRUE(qv_test::spin_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(r) << r.error();
  // GTK returns a newly allocated string, or null when the clipboard holds no text; the caller
  // frees it with g_free.
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_TRUE(text);
  EXPECT_STREQ(text, "https://tracker.example/issues/42");
  g_free(text);
}

TEST_F(OpenCommands, real_opener_without_a_companion_says_it_is_missing) {
  PrivateHandlers handlers;
  QV_NEED_DESKTOP();
  auto opener = desktop::make_opener();
  // GIO finds no handler for the scheme; the user reads the install hint
  EXPECT_EQ(commands::open_in_team(opener.get(), 42).error(), k_no_brimwick);
  lang::POLISH = true;
  EXPECT_EQ(commands::open_in_team(opener.get(), 42).error(),
            "Nie udało się otworzyć Brimwicka. Sprawdź, czy aplikacja jest zainstalowana.");
}

TEST_F(OpenCommands, real_opener_starts_the_companion) {
  PrivateHandlers handlers;
  qv_test::TempDir dir;
  const auto marker = dir / "opened.txt";
  handlers.add("zedodo", "sh -c 'echo \"$1\" >> " + marker.string() + "' sh %u");
  QV_NEED_DESKTOP();
  auto opener = desktop::make_opener();
  std::expected<qv_core::json::Value, std::string> r;
  // Runs off the main thread, as a command body does, and is joined at once: the opener has to
  // finish without help from the main loop, unlike the clipboard.
  std::thread([&] { r = commands::open_in_team(opener.get(), 42); }).join();
  ASSERT_TRUE(r) << r.error();
  // The handler is a process of its own, so a successful return does not mean that it has written
  // yet.
  ASSERT_TRUE(qv_test::spin_until([&] { return !qv_test::read_text(marker).empty(); }));
  EXPECT_EQ(qv_test::read_text(marker), "zedodo://issues/42\n");
}

}  // namespace
