// Following the instance file, the snapshot pushed and pulled, and every file
// the program reads from the folders a user's program can write to.
#include <gtest/gtest.h>

#include "analyses/logins.hpp"
#include "analyses/people.hpp"
#include "analyses/replies.hpp"
#include "analyses/signals.hpp"
#include "base/tests/bounded_child.hpp"
#include "calendar/calendar_file.hpp"
#include "loops/tests/sync_fixture.hpp"
#include "markup/attachments.hpp"
#include "outbox/accepted.hpp"
#include "outbox/outbox.hpp"
#include "outbox/stopped_waits.hpp"
#include "plan/briefing.hpp"
#include "plan/learn.hpp"
#include "plan/mutes.hpp"
#include "proposals/proposals.hpp"
#include "release/feedback.hpp"
#include "reminders/habits.hpp"
#include "reminders/ticket_reminders.hpp"
#include "state/bind.hpp"
#include "state/store.hpp"
#include "tracker/create.hpp"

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

// ---- Files that are not files --------------------------------------------------

namespace fs = std::filesystem;
using qv_core::shared::IoError;

// "" for a read that failed as an unusable record should, else what it gave.
template <class T>
std::string unusable_or(const qv_core::shared::Result<T>& r, const std::function<bool(const T&)>& is_default) {
  if (r) return is_default(*r) ? "" : "a value that is not the default";
  return qv_core::shared::detail::unusable(r.error()) ? "" : "the error " + r.error().text();
}

// Every FIFO or link under `dir` but the one at `kept`: one renamed aside
// would show up here.
std::string moved_intruders(const fs::path& dir, const fs::path& kept) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const auto st = e.symlink_status();
    if ((fs::is_fifo(st) || fs::is_symlink(st)) && e.path() != kept) out += e.path().filename().string() + " ";
  }
  return out;
}

// One file the program reads: where it lies and what its reader makes of
// something unusable in its place ("" when that is an error of its own kind
// or the default).
struct Dirs {
  fs::path shared, app, cache;  // app and cache lie inside shared
};
struct Reader {
  const char* file;  // under the shared folder, "app/..." or "cache/..."
  std::function<std::string(const Dirs&)> read;
};

const std::vector<Reader>& readers() {
  namespace q = qv_core;
  const auto day = q::dates::Date{date::year{2026} / 3 / 2};
  const auto now = q::dates::now();
  static const std::vector<Reader> all = {
      {"instance.json", [](const Dirs& d) -> std::string { return !q::instance::load(d.shared) && !q::instance::kind(d.shared) ? "" : "a server"; }},
      {"calendar.json", [](const Dirs& d) -> std::string { return q::calendar::load_file(d.shared) == q::calendar::CalendarFile{} ? "" : "a calendar"; }},
      {"accepted.json", [](const Dirs& d) -> std::string {
         return unusable_or<std::map<std::uint64_t, std::uint64_t>>(q::accepted::Accepted(d.shared).map(), [](auto& m) { return m.empty(); });
       }},
      {"stopped-waits.json", [](const Dirs& d) -> std::string {
         return unusable_or<q::stopped_waits::StoppedList>(q::stopped_waits::StoppedWaits(d.shared).load(), [](auto& l) { return l.waits.empty(); });
       }},
      {"reminders.json", [](const Dirs& d) -> std::string {
         return unusable_or<q::ticket_reminders::ReminderFile>(q::ticket_reminders::Store(d.shared).load(),
                                                               [](auto& f) { return f.reminders.empty(); });
       }},
      {"habits.json", [](const Dirs& d) -> std::string {
         return unusable_or<std::vector<q::habits::Entry>>(q::habits::Log(d.shared).load(), [](auto& v) { return v.empty(); });
       }},
      {"mutes.json", [now](const Dirs& d) -> std::string {
         return unusable_or<std::vector<q::mutes::Mute>>(q::mutes::Mutes(d.shared).list(now), [](auto& v) { return v.empty(); });
       }},
      {"signals.json", [](const Dirs& d) -> std::string {
         return unusable_or<std::vector<q::signals::Signal>>(q::signals::Log(d.shared).load(), [](auto& v) { return v.empty(); });
       }},
      {"briefing.json", [day](const Dirs& d) -> std::string {
         return unusable_or<std::vector<q::briefing::Skip>>(q::briefing::Skips(d.shared).active_skips(day), [](auto& v) { return v.empty(); });
       }},
      {"standing.json", [](const Dirs& d) -> std::string { return q::briefing::standing_ids(d.shared).empty() ? "" : "standing ids"; }},
      {"logins.json", [](const Dirs& d) -> std::string { return q::logins::known(d.shared).empty() ? "" : "logins"; }},
      {"people.json", [](const Dirs& d) -> std::string { return q::people::known(d.shared).empty() ? "" : "people"; }},
      {"replies.json", [day](const Dirs& d) -> std::string {
         return q::replies::threshold(d.shared, day) == q::replies::threshold(d.cache, day) ? "" : "another threshold";
       }},
      {"proposals.json", [](const Dirs& d) -> std::string {
         return unusable_or<std::vector<q::proposals::Proposal>>(q::proposals::list(d.shared), [](auto& v) { return v.empty(); });
       }},
      {"plan_learn.tray.json", [](const Dirs& d) -> std::string {
         return q::learn::Memory(d.shared, "tray").load() == q::learn::Store{} ? "" : "a learner";
       }},
      {"feedback-install.txt", [](const Dirs& d) -> std::string {
         const auto id = q::feedback::install_id(d.shared);
         return id && id->size() == 16 ? "" : "no new id";
       }},
      {"app/creating.json", [](const Dirs& d) -> std::string {
         return q::create::kept_attempt(d.app, q::model::NewIssue{}, "http://x", 1) ? "an attempt" : "";
       }},
      {"app/outbox.json", [](const Dirs& d) -> std::string { return q::outbox::Outbox(d.app).list().empty() ? "" : "queued changes"; }},
      {"app/outbox.json", [now](const Dirs& d) -> std::string {
         // a change starts the queue afresh, as over a damaged file
         q::outbox::New change;
         change.issue_id = 5;
         change.change = q::model::IssueChange{};
         change.change->notes = "queued";
         change.queued_at = now;
         const auto added = q::outbox::Outbox(d.app).add(change);
         return added && q::outbox::Outbox(d.app).list().size() == 1 ? "" : "the change was not queued";
       }},
      {"app/store.json", [](const Dirs& d) -> std::string {
         return qv_tray_lib::store::load(d.app / "store.json") == qv_tray_lib::store::StoreData{} ? "" : "a store";
       }},
      {"app/ui-tray.json", [](const Dirs& d) -> std::string {
         return qv_tray_lib::store::load_ui_state(d.app) == q::json::Value::object() ? "" : "a window state";
       }},
      {"cache/pictures/5-full", [](const Dirs& d) -> std::string { return q::attachments::cached_picture(d.cache, 5, true) ? "a picture" : ""; }},
  };
  return all;
}

// A FIFO, a link to /dev/zero or a huge file in place of any file the program
// reads from its folders gives that reader's error or its default at once,
// without blocking or filling memory, and nothing that is not a regular file
// is renamed. Each read runs in a child with a deadline and a memory limit.
TEST(UnusableFiles, every_reader_gives_its_error_or_default_without_blocking) {
  using qv_test::Intruder;
  for (const Intruder intruder : {Intruder::fifo, Intruder::device_link, Intruder::huge_file}) {
    for (const auto& r : readers()) {
      const auto said = qv_test::in_child([&]() -> std::string {
        qv_test::TempDir root;
        const Dirs dirs{root / "shared", root / "shared/app", root / "shared/cache"};
        fs::create_directories(dirs.cache / "pictures");
        fs::create_directories(dirs.app);
        const fs::path path = dirs.shared / r.file;
        qv_test::put(intruder, path);
        std::string out = r.read(dirs);
        if (const auto moved = moved_intruders(root.path(), path); !moved.empty()) out += "; renamed: " + moved;
        return out;
      });
      EXPECT_EQ(said, "") << r.file << " holding " << qv_test::name_of(intruder);
    }
  }
}

// The sync loop and almost every command bind first: a FIFO or a device in
// place of the instance file reads as no server, at once.
TEST(UnusableFiles, bind_answers_at_once_with_no_usable_instance_file) {
  using qv_test::Intruder;
  for (const Intruder intruder : {Intruder::fifo, Intruder::device_link, Intruder::huge_file}) {
    qv_test::SyncApp app;
    fs::remove(app.shared_dir() / "instance.json");
    qv_test::put(intruder, app.shared_dir() / "instance.json");
    const auto said = qv_test::in_child([&]() -> std::string { return bind(*app.handle) ? "a server" : ""; });
    EXPECT_EQ(said, "") << qv_test::name_of(intruder);
  }
}

// A link to a regular instance file is followed as before.
TEST(UnusableFiles, a_link_to_the_instance_file_still_binds) {
  qv_test::SyncApp app;
  fs::rename(app.shared_dir() / "instance.json", app.shared_dir() / "elsewhere.json");
  fs::create_symlink("elsewhere.json", app.shared_dir() / "instance.json");
  EXPECT_EQ(bind(*app.handle), app.url());
}

}  // namespace
