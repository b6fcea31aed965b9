// Following the instance file, and the snapshot pushed and pulled.
#include <gtest/gtest.h>

#include "loops/tests/sync_fixture.hpp"
#include "state/bind.hpp"

namespace {

using namespace qv_tray_lib::app;
namespace instance = qv_core::instance;

// A store that holds a ticket of the bound server, to see a reset.
void fill(AppState& state, const std::string& url) {
  auto store = state.store.lock();
  store->base_url = url;
  store->me = qv_core::model::Me{6, "bob", "Bob Baker"};
  store->settings.poll_minutes = 7;
}

TEST(Bind, the_first_server_is_adopted_without_a_reset_or_a_wake) {
  qv_test::SyncApp app;
  EXPECT_EQ(bind(*app.handle), app.url());
  EXPECT_EQ(app.state->store.lock()->base_url, app.url());
  EXPECT_FALSE(app.state->sync_wake.pending());
  EXPECT_EQ(app.state->server_generation.load(), 0u);
  EXPECT_TRUE(std::filesystem::exists(app.store_path()));
  EXPECT_EQ(bind(*app.handle), app.url());
}

TEST(Bind, a_switch_resets_wakes_and_answers_the_new_server_next_time) {
  qv_test::SyncApp app;
  fill(*app.state, "http://old.example");
  EXPECT_EQ(bind(*app.handle), std::nullopt);
  {
    auto store = app.state->store.lock();
    EXPECT_FALSE(store->me);
    EXPECT_EQ(store->settings.poll_minutes, 7u);  // settings survive a reset
    EXPECT_EQ(store->base_url, app.url());
  }
  EXPECT_TRUE(app.state->sync_wake.pending());
  EXPECT_EQ(app.state->server_generation.load(), 1u);
  EXPECT_EQ(bind(*app.handle), app.url());
}

TEST(Bind, a_forgotten_server_resets_an_unreadable_file_changes_nothing) {
  struct Case {
    const char* label;
    std::function<void(const std::filesystem::path&)> file;
    bool reset;
  };
  const Case cases[] = {
      {"unbound", [](const std::filesystem::path& dir) { ASSERT_TRUE(instance::forget(dir)); }, true},
      {"deleted", [](const std::filesystem::path& dir) { std::filesystem::remove(dir / "instance.json"); }, true},
      {"unparsable", [](const std::filesystem::path& dir) { qv_test::write_text(dir / "instance.json", "{"); }, false},
  };
  for (const auto& c : cases) {
    qv_test::SyncApp app;
    fill(*app.state, app.url());
    c.file(app.shared_dir());
    EXPECT_EQ(bind(*app.handle), std::nullopt) << c.label;
    EXPECT_EQ(!app.state->store.lock()->me, c.reset) << c.label;
    EXPECT_EQ(std::filesystem::exists(app.store_path()), c.reset) << c.label;
  }
}

TEST(Bind, the_pushed_and_the_pulled_snapshot_agree) {
  qv_test::SyncApp app;
  fill(*app.state, app.url());
  set_sync(*app.state, qv_tray_lib::snapshot::Ok{"2026-03-02T09:00:00Z"});
  emit_snapshot(*app.handle);
  const auto pulled = get_snapshot(*app.handle);
  ASSERT_TRUE(pulled) << pulled.error();
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "snapshot");
  EXPECT_EQ(events[0].payload, *pulled);
  EXPECT_EQ((*pulled)["baseUrl"], app.url());
  EXPECT_EQ((*pulled)["server"], "redmine");
  EXPECT_EQ((*pulled)["state"]["kind"], "ok");
}

}  // namespace
