/*
 * Checks the gate between the page and native code. One table drives route() through combinations
 * of command name, window label and origin, and others cover the refusal texts and the order of
 * the allow list. The last test deals with addresses: which ones count as the application's own
 * pages and which ones are handed to an external program.
 */
#include <gtest/gtest.h>

#include "config/permissions.hpp"
#include "shell/navigation.hpp"

namespace {

using namespace qv_tray_lib::config;

// A "|" in the name decides which rules apply. Shell names need the own origin, window "main" and
// a place in the list; plain names need only the own origin, so "no_such_command" still reaches
// the dispatcher, which has to answer for unknown names.
TEST(Permissions, calls_are_routed_by_name_window_and_origin) {
  struct Case {
    std::string name;
    std::string window;
    Origin origin;
    Route route;
  };
  const Case cases[] = {
      // the shell commands the page uses
      {"event|listen", "main", Origin::own_assets, Route::shell},
      {"event|unlisten", "main", Origin::own_assets, Route::shell},
      {"app|version", "main", Origin::own_assets, Route::shell},
      {"app|name", "main", Origin::own_assets, Route::shell},
      {"window|start_dragging", "main", Origin::own_assets, Route::shell},
      {"window|toggle_maximize", "main", Origin::own_assets, Route::shell},
      // everything else of the shell is refused
      {"window|close", "main", Origin::own_assets, Route::refused},
      {"window|hide", "main", Origin::own_assets, Route::refused},
      {"window|set_size", "main", Origin::own_assets, Route::refused},
      {"window|inner_size", "main", Origin::own_assets, Route::refused},
      {"event|emit", "main", Origin::own_assets, Route::refused},
      {"clipboard|write_text", "main", Origin::own_assets, Route::refused},
      {"notification|notify", "main", Origin::own_assets, Route::refused},
      {"updater|check", "main", Origin::own_assets, Route::refused},
      {"opener|open_url", "main", Origin::own_assets, Route::refused},
      // bound to window "main" and to the application's own pages
      {"event|listen", "second", Origin::own_assets, Route::refused},
      {"app|version", "main", Origin::remote, Route::refused},
      // application commands: never checked from the own pages, always refused from others
      {"get_snapshot", "main", Origin::own_assets, Route::dispatcher},
      {"no_such_command", "main", Origin::own_assets, Route::dispatcher},
      {"get_snapshot", "main", Origin::remote, Route::refused},
  };
  for (const Case& c : cases) EXPECT_EQ(route(c.name, c.window, c.origin), c.route) << c.name << " " << c.window;
}

// A refusal repeats the name as sent, prefix included, while "not found" drops the prefix:
// "app|nothing" becomes "nothing".
TEST(Permissions, refusal_texts) {
  EXPECT_EQ(not_allowed_text("window|close"), "Command window|close not allowed by ACL");
  EXPECT_EQ(not_allowed_text("get_snapshot"), "Command get_snapshot not allowed by ACL");
  EXPECT_EQ(not_found_text("get_snapshot"), "Command get_snapshot not found");
  EXPECT_EQ(not_found_text("app|nothing"), "Command nothing not found");
}

// route() uses binary_search, which needs sorted input; an entry out of order could be refused
// although it is listed. Adding or removing a command also means changing the count here.
TEST(Permissions, allow_list_is_sorted_for_the_lookup) {
  const auto list = allowed_shell_commands();
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  EXPECT_EQ(list.size(), 6U);
}

// The two answers are separate, and an address may get neither, as "file:" and "javascript:" do.
// The host must match in full, so "localhost.evil" is not an own page; an external link needs http
// or https in either letter case and a host that is not empty.
TEST(Navigation, own_pages_and_external_links) {
  using namespace qv_tray_lib::shell;
  EXPECT_EQ(page_address("index.html"), "brimwick://localhost/index.html");
  struct Case {
    std::string address;
    bool own;
    bool external;
  };
  const Case cases[] = {
      {"brimwick://localhost/index.html", true, false},
      {"brimwick://localhost", true, false},
      {"brimwick://localhost.evil/x", false, false},
      {"https://example.com/issues/1", false, true},
      {"HTTP://example.com", false, true},
      {"file:///etc/passwd", false, false},
      {"zedodo://issue/1", false, false},
      {"javascript:alert(1)", false, false},
      {"mailto:a@b.c", false, false},
      {"https:///nohost", false, false},
      {"https:", false, false},
      {"about:blank", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_own_page(c.address), c.own) << c.address;
    EXPECT_EQ(opens_externally(c.address), c.external) << c.address;
  }
}

}  // namespace
