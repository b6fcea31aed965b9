// The ticket commands' common start: no key, no request; one client per
// server and key; server failures worded in both languages.
#include "state/command_context.hpp"

#include <gtest/gtest.h>

#include "commands/tests/connected_app.hpp"
#include "state/ui_lang.hpp"
#include "tracker/instance.hpp"

namespace {

using namespace qv_tray_lib;
using qv_core::qv_client::ApiError;

// The window language and the kind of the current server are process-wide settings that these
// tests change, so TearDown puts both back to English and not plain Redmine. Without that, a test
// running later in the same process would read the wrong wording.
class CommandContext : public ::testing::Test {
 protected:
  void TearDown() override {
    lang::POLISH = false;
    qv_core::instance::set_current(false);
  }
  qv_test::CommandApp m_app;
};

TEST_F(CommandContext, without_a_key_the_command_asks_for_one_in_the_window_language) {
  EXPECT_EQ(commands::client(*m_app.handle).error(), "Connect your API key first");
  lang::POLISH = true;
  EXPECT_EQ(commands::client(*m_app.handle).error(), "Najpierw podłącz klucz API");
}

TEST_F(CommandContext, failures_read_in_english_as_they_are_and_in_polish_with_the_server_word) {
  struct Case {
    ApiError error;
    bool plain_redmine;
    std::string en, pl;
  };
  // English gives the error's own text, whichever server is current. Polish wraps it with the
  // server's name: ServerStatus(500) with plain_redmine false becomes "Velmo zwraca błąd (server
  // error 500)", while Forbidden with true names Redmine. Unreachable and Network share one Polish
  // sentence that drops the detail, and Refused passes the server's sentence through in both
  // languages.
  const Case cases[] = {
      {ApiError::ServerStatus(500), false, "server error 500", "Velmo zwraca błąd (server error 500)"},
      {ApiError::Unreachable("Connection refused"), true, "can't reach Redmine: Connection refused", "Brak połączenia z Redmine"},
      {ApiError::Network("reset"), true, "network error: reset", "Brak połączenia z Redmine"},
      {ApiError::ApiKeyRejected(), false, "api key rejected", "Velmo odrzuca klucz API"},
      {ApiError::Forbidden(), true, "forbidden", "Redmine zwraca błąd (forbidden)"},
      {ApiError::NotFound(), false, "not found", "Velmo zwraca błąd (not found)"},
      {ApiError::Unexpected("no issue"), true, "unexpected response: no issue", "Redmine zwraca błąd (unexpected response: no issue)"},
      {ApiError::TooLarge(), true, "file is too large", "Plik jest za duży"},
      {ApiError::AnswerTooLarge(), false, "answer is too large", "Velmo zwraca za dużą odpowiedź"},
      {ApiError::AnswerTooLarge(), true, "answer is too large", "Redmine zwraca za dużą odpowiedź"},
      {ApiError::Refused("Subject cannot be blank"), false, "Subject cannot be blank", "Subject cannot be blank"},
  };
  for (const Case& c : cases) {
    // api_error gets only the error, so the server kind and the language have to be set before
    // each call.
    qv_core::instance::set_current(c.plain_redmine);
    lang::POLISH = false;
    EXPECT_EQ(commands::api_error(c.error), c.en);
    lang::POLISH = true;
    EXPECT_EQ(commands::api_error(c.error), c.pl);
  }
}

TEST_F(CommandContext, gone_follows_the_language_switch) {
  EXPECT_EQ(commands::gone(), "That ticket is no longer in your lists");
  lang::POLISH = true;
  EXPECT_EQ(commands::gone(), "Tego zgłoszenia nie ma już na Twoich listach");
}

TEST_F(CommandContext, commands_of_one_server_and_key_share_one_client) {
  QV_REQUIRE_REDMINE(redmine);
  QV_REQUIRE_KEYRING();
  qv_test::OwnKeyring keyring;
  qv_test::connect(m_app, redmine.url, redmine.bob_key);

  auto first = commands::client(*m_app.handle);
  auto second = commands::client(*m_app.handle);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  // Compares the raw pointers: two equal but separately built clients would fail here.
  EXPECT_EQ(first->get(), second->get());
  // TearDown has to undo this, since connecting has left the process marked as talking to plain
  // Redmine.
  EXPECT_TRUE(qv_core::instance::current()) << "the loopback server is plain Redmine";
}

}  // namespace
