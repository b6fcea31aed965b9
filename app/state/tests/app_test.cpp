/*
 * Checks how the language tag and the region are derived from the locale variables of the process.
 * Each case sets LC_ALL, LC_MESSAGES and LANG through a guard object, asks for both values, and
 * lets the guard put the old environment back before the next case.
 */
#include "state/app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace qv_tray_lib::app {
namespace {

// Sets the locale variables for one test and restores them afterwards.
class LocaleEnv {
 public:
  // A null pointer unsets the variable, whereas "" sets it to empty; the cases need both.
  LocaleEnv(const char* lc_all, const char* lc_messages, const char* lang) {
    put("LC_ALL", lc_all);
    put("LC_MESSAGES", lc_messages);
    put("LANG", lang);
  }
  ~LocaleEnv() {
    for (const auto& [name, value] : m_saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  LocaleEnv(const LocaleEnv&) = delete;
  LocaleEnv& operator=(const LocaleEnv&) = delete;

 private:
  void put(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv runs, as that may invalidate the pointer from getenv.
    m_saved.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  std::map<std::string, std::optional<std::string>> m_saved;
};

TEST(AppRegion, region_comes_from_the_preferred_locale) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::optional<std::string> tag;
    std::optional<std::string> region;
  };
  // LC_ALL beats LC_MESSAGES, which beats LANG. Empty variables are passed over, but "POSIX" in
  // LC_ALL ends the search with no locale.
  const Case cases[] = {
      {nullptr, nullptr, "pl_PL.UTF-8", "pl-PL", "PL"},
      {nullptr, nullptr, "en_US", "en-US", "US"},
      {nullptr, nullptr, "de_DE@euro", "de-DE", "DE"},
      {nullptr, "sr_RS.UTF-8@latin", "pl_PL.UTF-8", "sr-RS", "RS"},
      {"en_GB.UTF-8", "pl_PL.UTF-8", "pl_PL.UTF-8", "en-GB", "GB"},
      {"", "", "de", "de", std::nullopt},
      {nullptr, nullptr, "C.UTF-8", std::nullopt, std::nullopt},
      {"POSIX", nullptr, "pl_PL.UTF-8", std::nullopt, std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    LocaleEnv env(c.lc_all, c.lc_messages, c.lang);
    EXPECT_EQ(preferred_locale(), c.tag) << (c.lang ? c.lang : "-");
    EXPECT_EQ(region(), c.region) << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace qv_tray_lib::app
