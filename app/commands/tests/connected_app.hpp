// A command application bound to the loopback Redmine as one of its users,
// with the key in a keyring account of the test program's own (run under
// desktop-session). Commands that need the server's client start from here.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/tests/test_support.hpp"
#include "commands/tests/command_fixture.hpp"
#include "state/server_commands.hpp"
#include "tracker/secret.hpp"

namespace qv_test {

// Skips the test (fails it where services are required) without a session bus.
#define QV_REQUIRE_KEYRING()                                                  \
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {                             \
    if (::qv_test::services_required()) FAIL() << "no session bus";          \
    GTEST_SKIP() << "no session bus (run under desktop-session)";            \
  }                                                                           \
  static_assert(true)

// Gives the test program a keyring account of its own and empties it again.
class OwnKeyring {
 public:
  OwnKeyring() {
    setenv("USER", ("qv-test-" + std::to_string(getpid())).c_str(), 1);
    qv_core::secret::forget_key();
  }
  ~OwnKeyring() {
    (void)qv_core::secret::delete_key();
    qv_core::secret::forget_key();
  }
  OwnKeyring(const OwnKeyring&) = delete;
  OwnKeyring& operator=(const OwnKeyring&) = delete;
};

// Binds `app` to the server at `url` with `key`, as the connect screen does.
inline void connect(CommandApp& app, const std::string& url, const std::string& key) {
  auto me = qv_tray_lib::commands::set_api_key(*app.handle, url, key);
  ASSERT_TRUE(me.has_value()) << me.error().message;
}

}  // namespace qv_test
