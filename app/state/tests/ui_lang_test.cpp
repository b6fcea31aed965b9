/*
 * Checks the choice between English and Polish texts, the Polish plural forms, and the order in
 * which a language switch sets the flag, rebuilds the tray menu and emits the snapshot. The
 * switch's targets are lambdas that record or count their calls. The flag is process-wide, so the
 * fixture resets it around each test.
 */
#include "state/ui_lang.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lang = qv_tray_lib::lang;
using qv_core::lang::Lang;

namespace {

// Every test starts and ends in English, as the process does.
class UiLang : public ::testing::Test {
 protected:
  void SetUp() override { lang::POLISH = false; }
  void TearDown() override { lang::POLISH = false; }
};

TEST_F(UiLang, plural_forms_follow_the_polish_rule) {
  for (std::uint64_t n : {1}) EXPECT_EQ(lang::plural(n, "one", "few", "many"), "one") << n;
  for (std::uint64_t n : {2, 3, 4, 22, 23, 24, 102}) EXPECT_EQ(lang::plural(n, "one", "few", "many"), "few") << n;
  // The last two digits decide before the last one: 112 ends in 2 but also in 12, so it is many,
  // while 102 above is few. 21 is many too, since `one` is for 1 alone.
  for (std::uint64_t n : {0, 5, 11, 12, 13, 14, 21, 25, 111, 112, 1000})
    EXPECT_EQ(lang::plural(n, "one", "few", "many"), "many") << n;
}

TEST_F(UiLang, pick_answers_english_until_the_window_sets_polish) {
  EXPECT_EQ(lang::pick("Open", "Otwórz"), "Open");
  lang::POLISH = true;
  EXPECT_EQ(lang::pick("Open", "Otwórz"), "Otwórz");
}

TEST_F(UiLang, set_language_rebuilds_the_tray_menu_in_the_new_language_and_emits_one_snapshot) {
  std::vector<std::string> menus;
  int snapshots = 0;
  const lang::LanguageTargets targets{
      [&]() -> std::expected<void, std::string> {
        // The text is picked when the callback runs, so a recorded "Zakończ" proves that the flag
        // was set before the rebuild.
        menus.push_back(lang::pick("Quit", "Zakończ"));
        return {};
      },
      [&] { ++snapshots; }};
  const auto answer = lang::set_language(Lang::pl, targets);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(menus, (std::vector<std::string>{"Zakończ"}));
  EXPECT_EQ(snapshots, 1);
  ASSERT_TRUE(lang::set_language(Lang::en, targets));
  EXPECT_EQ(menus.back(), "Quit");
  EXPECT_EQ(snapshots, 2);
}

TEST_F(UiLang, set_language_without_a_tray_icon_sets_the_flag_and_emits_the_snapshot) {
  int snapshots = 0;
  ASSERT_TRUE(lang::set_language(Lang::pl, {{}, [&] { ++snapshots; }}));
  EXPECT_TRUE(lang::polish());
  EXPECT_EQ(snapshots, 1);
}

TEST_F(UiLang, a_failing_tray_menu_fails_the_command_keeps_the_flag_and_emits_nothing) {
  int snapshots = 0;
  const auto answer = lang::set_language(
      Lang::pl, {[]() -> std::expected<void, std::string> { return std::unexpected("menu: no display"); },
                 [&] { ++snapshots; }});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "menu: no display");
  // The flag is set before the menu is tried, and the failure does not roll it back.
  EXPECT_TRUE(lang::polish());
  EXPECT_EQ(snapshots, 0);
}

}  // namespace
