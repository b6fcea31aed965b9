// The dispatcher: exact name matching, argument reading with its three texts,
// at-once and task bodies, one answer per call; the names shared with the
// page's contract file; the small bodies of the shell itself.
#include "commands/commands.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "commands/tests/command_fixture.hpp"
#include "config/permissions.hpp"
#include "state/store.hpp"
#include "state/ui_lang.hpp"

using namespace std::string_literals;

namespace {

using namespace qv_tray_lib::commands;
namespace json = qv_core::json;
using qv_test::Answers;

// The result is dereferenced without a check, so the text passed in has to be valid JSON. Input
// that must not depend on the parser is built as a json::Value instead.
json::Value parse(const std::string& text) { return *json::parse(text); }

class Dispatch : public ::testing::Test {
 protected:
  // Dispatches through the real table; true when the name was handled.
  bool call(const std::string& name, const std::string& args, Answers& a) {
    // The return value tells only whether the name was found; the result arrives in `a`. The
    // callback keeps a pointer to `a`, so `a` has to outlive the call and, for a task command, the
    // run_tasks() that produces the answer.
    return dispatch(*m_app.context, table(), name, parse(args), a.respond());
  }
  // GoogleTest builds a new fixture for each test, so state, files and queued tasks do not carry
  // over. The language flag is global to the program and does, which is why tests that switch it
  // also switch it back.
  qv_test::CommandApp m_app;
};

TEST_F(Dispatch, every_name_of_the_table_is_found_and_near_misses_are_not) {
  for (const Row& row : table()) {
    // Comparing addresses, not names, shows that find returns this very row. If two rows had the
    // same name, one of them would fail here.
    EXPECT_EQ(find(table(), row.name), &row) << row.name;
    std::string upper(row.name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string last_byte(row.name);
    // This miss and the next keep the length of the real name and change one end: `quit_app` gives
    // `quit_apq` and `puit_app`. A lookup that picks by length and compares only part of the bytes
    // would accept one of them.
    last_byte.back() = static_cast<char>(last_byte.back() + 1);
    std::string first_byte(row.name);
    first_byte.front() = static_cast<char>(first_byte.front() - 1);
    // The other misses are one byte longer or shorter. The s suffix matters for the NUL case:
    // "\0"s is a string of one byte, while a plain "\0" would append nothing and leave the real
    // name. The loop also relies on no command name being another one without its last letter.
    for (const std::string& miss : {upper, last_byte, first_byte, std::string(row.name) + "_", std::string(row.name) + "\0"s,
                                    std::string(row.name.substr(0, row.name.size() - 1)), " " + std::string(row.name)}) {
      EXPECT_EQ(find(table(), miss), nullptr) << miss;
    }
  }
  Answers a;
  EXPECT_FALSE(call("GET_SNAPSHOT", "{}", a));
  EXPECT_FALSE(call("get_snapshot_and_more_x", "{}", a));  // 21+ bytes
  EXPECT_FALSE(call("quit_", "{}", a));                     // 5 bytes
  EXPECT_FALSE(call("", "{}", a));
  EXPECT_TRUE(a.got.empty()) << "an unknown name is answered by the shell, not here";
}

TEST_F(Dispatch, argument_errors_give_the_exact_texts_and_the_body_does_not_run) {
  struct Case {
    const char* name;
    const char* args;
    const char* text;
  };
  // An array in place of the object counts as having no keys, and a null for a required argument
  // is a type error, not a missing key. With `url` present, set_api_key names `key`, the one that
  // is absent. A fault deep inside a value, such as pollMinutes, is reported under the outer
  // argument `settings`. The repeated `on` shows that parsing keeps both members, so that the
  // argument reader can refuse them.
  const Case cases[] = {
      {"set_widget", "{}", "command set_widget missing required key on"},
      {"set_widget", "[]", "command set_widget missing required key on"},
      {"set_api_key", R"({"url":"x"})", "command set_api_key missing required key key"},
      {"set_widget", R"({"on":"yes"})", "invalid args `on` for command `set_widget`: invalid type: string \"yes\", expected a boolean"},
      {"set_widget", R"({"on":null})", "invalid args `on` for command `set_widget`: invalid type: null, expected a boolean"},
      {"set_language", R"({"lang":"de"})", "invalid args `lang` for command `set_language`: unknown variant `de`, expected `en` or `pl`"},
      {"save_ui_state", R"({"state":[1]})", "invalid args `state` for command `save_ui_state`: invalid type: sequence, expected a map"},
      {"set_calendar_country", R"({"country":"PL","region":5})",
       "invalid args `region` for command `set_calendar_country`: invalid type: integer `5`, expected a string"},
      {"set_updating", R"({"on":true,"on":false})", "invalid args `on` for command `set_updating`: duplicate field `on`"},
      {"save_settings", R"({"settings":{"pollMinutes":-1}})",
       "invalid args `settings` for command `save_settings`: invalid value: integer `-1`, expected u64"},
      {"reply_landed", R"({"id":5,"note":"","since":"2025-01-06T12:00:00Z","hours":"1.5"})",
       "invalid args `hours` for command `reply_landed`: invalid type: string \"1.5\", expected f64"},
  };
  for (const Case& c : cases) {
    Answers a;
    // A call with bad arguments still counts as handled: the name was found and the dispatcher
    // itself gave the error as the answer.
    ASSERT_TRUE(call(c.name, c.args, a)) << c.name;
    ASSERT_EQ(a.got.size(), 1u) << c.name << " " << c.args;
    ASSERT_FALSE(a.got[0].has_value()) << c.name << " " << c.args;
    EXPECT_EQ(a.got[0].error(), c.text);
  }
  EXPECT_EQ(m_app.run_tasks(), 0u) << "no task body was started";
  // set_updating runs at once and would leave no task behind, so the flag is the proof that its
  // body did not run with the first of the two `on` values.
  EXPECT_FALSE(m_app.state->updating.load());
}

TEST_F(Dispatch, optional_arguments_may_be_absent_or_null_and_unknown_keys_are_ignored) {
  const auto& row = *find(table(), "set_calendar_country");
  // Pins that the second argument, `region`, is marked optional in the table, so the calls below
  // are accepted for that reason.
  ASSERT_TRUE(row.args[1].optional);
  for (const char* args : {R"({"country":"PL"})", R"({"country":"PL","region":null,"extra":[1,2]})"}) {
    // Bad arguments are answered during the call, as the test above shows, so no answer yet means
    // these were accepted. The tasks must stay unrun: their callbacks point to an `a` that ends
    // with its loop pass.
    Answers a;
    // the body runs as a task that stays queued: the arguments were accepted
    ASSERT_TRUE(call("set_calendar_country", args, a));
    EXPECT_TRUE(a.got.empty()) << args;
  }
  Answers b;
  // get_widget takes no arguments, so the surplus key has nothing to match and is passed over. The
  // answer is false because nothing has switched the widget mode on.
  ASSERT_TRUE(call("get_widget", R"({"surplus":true})", b));
  ASSERT_EQ(b.got.size(), 1u);
  EXPECT_EQ(*b.got[0], json::Value(false));
}

TEST_F(Dispatch, at_once_bodies_answer_before_the_handler_returns_and_tasks_answer_when_they_end) {
  for (const Row& row : table()) {
    // Only commands without arguments can be called with an empty object; the others, even those
    // whose arguments are all optional, are left out.
    if (row.args.size() != 0) continue;
    SCOPED_TRACE(std::string(row.name));
    if (row.runs == Runs::task) {
      Answers a;
      ASSERT_TRUE(call(std::string(row.name), "{}", a));
      EXPECT_TRUE(a.got.empty());
      m_app.run_tasks();
      // Only the number of answers is checked, not success: a command that ends in an error still
      // has to answer once.
      EXPECT_EQ(a.got.size(), 1u);
    }
  }
  // The at-once side is shown by one command: the answer and the changed flag are there as soon as
  // call returns, with no task queued.
  Answers now;
  ASSERT_TRUE(call("set_updating", R"({"on":true})", now));
  EXPECT_EQ(now.got.size(), 1u);
  EXPECT_EQ(m_app.run_tasks(), 0u);
  EXPECT_TRUE(m_app.state->updating.load());
}

// Together with the next body this covers the two ways to fail: an error that is returned and an
// exception that leaves the body.
Result fails(Context&, const Args&) { return std::unexpected(std::string("it went wrong")); }
Result throws(Context&, const Args&) { throw std::runtime_error("broken"); }
// Answers with the number of its own call, so that a test can compare two calls.
Result answers(Context&, const Args& a) { return json::Value(a.call()); }

TEST_F(Dispatch, a_call_is_answered_exactly_once_even_when_its_body_fails) {
  // Both ways to fail are crossed with both ways to run. run_tasks() calls the tasks with no try
  // block, so an exception that the dispatcher let out of a task would end this test instead of
  // becoming an answer.
  const Row rows[] = {
      {"fails_now", Runs::at_once, {}, fails},
      {"fails_later", Runs::task, {}, fails},
      {"throws_now", Runs::at_once, {}, throws},
      {"throws_later", Runs::task, {}, throws},
  };
  for (const Row& row : rows) {
    Answers a;
    ASSERT_TRUE(dispatch(*m_app.context, rows, row.name, json::Value::object(), a.respond()));
    // For the at-once rows the list is empty and this does nothing. For the task rows it produces
    // the answer, and running it before the count also shows that no second answer follows an
    // at-once failure.
    m_app.run_tasks();
    ASSERT_EQ(a.got.size(), 1u) << row.name;
    EXPECT_FALSE(a.got[0].has_value());
  }
  // and the next call is handled as before
  const Row ok[] = {{"answers", Runs::at_once, {}, answers}};
  Answers first, second;
  dispatch(*m_app.context, ok, "answers", json::Value::object(), first.respond());
  dispatch(*m_app.context, ok, "answers", json::Value::object(), second.respond());
  EXPECT_LT(first.got.at(0)->get<std::uint64_t>(), second.got.at(0)->get<std::uint64_t>()) << "calls are numbered in order";
}

TEST_F(Dispatch, task_bodies_run_on_the_worker_pool) {
  // Without a spawn function the dispatcher falls back to the runtime's threads. The fixture's
  // list would run the body on the test's own thread and prove nothing here.
  m_app.context->desktop.spawn = nullptr;  // the runtime's own pool
  std::promise<std::thread::id> ran;
  const Row rows[] = {{"where_am_i", Runs::task, {}, [](Context&, const Args&) -> Result {
                         // A thread id has no JSON form, so its hash travels as a number and is
                         // compared with the hash of the test's thread.
                         return json::Value(std::hash<std::thread::id>{}(std::this_thread::get_id()));
                       }}};
  std::promise<Result> got;
  dispatch(*m_app.context, rows, "where_am_i", json::Value::object(), [&got](Result r) { got.set_value(std::move(r)); });
  // Blocks until the body has answered on the other thread. The wait also keeps `rows` and `got`,
  // which are locals, alive while the task uses them.
  auto r = got.get_future().get();
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(r->get<std::size_t>(), std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

// ---- The shell's own bodies -------------------------------------------------------

TEST_F(Dispatch, window_and_tray_bodies_reach_the_desktop) {
  int hidden = 0, quit = 0;
  std::vector<bool> widget;
  std::vector<std::string> tooltips;
  auto& d = m_app.context->desktop;
  d.hide_window = [&] { ++hidden; };
  d.quit = [&] { ++quit; };
  // The returned bool tells the command whether a window took the change: true leads to the
  // `widget` event, false to no event.
  d.set_widget = [&](bool on) {
    widget.push_back(on);
    return true;
  };
  d.set_tray_tooltip = [&](std::string t) { tooltips.push_back(std::move(t)); };
  Answers a;
  call("hide_window", "{}", a);
  call("quit_app", "{}", a);
  call("set_tray_tooltip", R"({"text":"3 tickets"})", a);
  call("set_widget", R"({"on":true})", a);
  call("refresh", "{}", a);
  // Some of the five commands may be queued, so the answers are counted only after the list has
  // run.
  m_app.run_tasks();
  ASSERT_EQ(a.got.size(), 5u);
  for (const auto& r : a.got) EXPECT_EQ(*r, json::Value(nullptr));
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(quit, 1);
  EXPECT_EQ(widget, std::vector<bool>{true});
  EXPECT_EQ(m_app.events(), std::vector<std::string>{"widget"}) << "told once the window followed";
  // no window: nothing changed, nothing to tell
  d.set_widget = [](bool) { return false; };
  Answers none;
  call("set_widget", R"({"on":false})", none);
  m_app.run_tasks();
  EXPECT_EQ(*none.got.at(0), json::Value(nullptr));
  EXPECT_EQ(m_app.events(), std::vector<std::string>{"widget"});
  EXPECT_EQ(tooltips, std::vector<std::string>{"3 tickets"});
  EXPECT_TRUE(m_app.state->sync_wake.pending()) << "refresh wakes the sync loop";

  // Set directly in the state, without set_widget, to show that get_widget reads this flag.
  m_app.state->widget_mode = true;
  Answers w;
  call("get_widget", "{}", w);
  EXPECT_EQ(*w.got.at(0), json::Value(true));
  // no tray icon: the tooltip goes nowhere and the call still succeeds
  d.set_tray_tooltip = nullptr;
  Answers t;
  call("set_tray_tooltip", R"({"text":"x"})", t);
  EXPECT_EQ(*t.got.at(0), json::Value(nullptr));
}

TEST_F(Dispatch, text_that_is_not_utf8_is_refused_before_anything_is_written) {
  // The byte 0xFF cannot occur in UTF-8 at all. The `at` case below uses the other kind of fault:
  // 0xC3 opens a two-byte character whose second byte is missing.
  const std::string bad = "a\xff";
  struct Case {
    const char* name;
    json::Value args;
    const char* key;
  };
  // The arguments are built as values, not parsed from text, so the bad bytes reach the dispatcher
  // as they are. The two save_ui_state cases hide them in a nested value and in an object key; the
  // error still names the top-level argument `state`.
  const Case cases[] = {
      {"set_reminder", {{"id", 5}, {"at", "2026-03-02T16:30:00+01:00"}, {"subject", bad}, {"project", "P"}}, "subject"},
      {"set_reminder", {{"id", 5}, {"at", "2026-03-02T16:30:00+01:00"}, {"subject", "S"}, {"project", bad}}, "project"},
      {"set_reminder", {{"id", 5}, {"at", "2026-03-02T16:30:00+01:00\xC3"}, {"subject", "S"}, {"project", "P"}}, "at"},
      {"note_habit", {{"kind", "snoozed"}, {"issueId", 5}, {"extra", bad}}, "extra"},
      {"mute_suggestion", {{"key", "owner:7:" + bad}}, "key"},
      {"save_ui_state", {{"state", {{"tab", {"x", bad}}}}}, "state"},
      {"save_ui_state", {{"state", {{bad, 1}}}}, "state"},
      {"import_ics", {{"name", "cal.ics"}, {"text", "BEGIN:VCALENDAR\r\nSUMMARY:" + bad}}, "text"},
      {"import_ics", {{"name", bad + ".ics"}, {"text", "BEGIN:VCALENDAR"}}, "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This is the fixture's own call: it clears the spawn function and waits for the answer, so a
    // body that did get to run would have finished before the directory is checked.
    EXPECT_EQ(m_app.call(c.name, c.args), std::unexpected(fmt::format("“{}” is not valid UTF-8 text", c.key)));
  }
  // The language flag is shared by the whole test program. It goes back to false right after the
  // check, or later tests would get Polish texts.
  qv_tray_lib::lang::POLISH = true;
  EXPECT_EQ(m_app.call(cases[0].name, cases[0].args), std::unexpected(std::string("„subject” nie jest poprawnym tekstem UTF-8")));
  qv_tray_lib::lang::POLISH = false;
  EXPECT_TRUE(std::filesystem::is_empty(m_app.shared_dir())) << "nothing was written";

  // The counterpart to the refusals: letters of more than one byte pass, and mutes.json appears,
  // so the empty directory above was not due to a command that never writes.
  ASSERT_EQ(m_app.call("mute_suggestion", {{"key", "owner:7:żółw"}}), json::Value(nullptr)) << "text that is UTF-8 passes";
  EXPECT_TRUE(std::filesystem::exists(m_app.shared_dir() / "mutes.json"));
}

TEST_F(Dispatch, window_state_round_trips_and_anything_but_an_object_loads_as_empty) {
  Answers a;
  call("save_ui_state", R"({"state":{"b":1,"a":{"z":true,"y":[1]}}})", a);
  call("load_ui_state", "{}", a);
  ASSERT_EQ(a.got.size(), 2u);
  // The keys went in as b, a and z, y and come out sorted at both levels, while the values are
  // unchanged.
  EXPECT_EQ(json::dump(*a.got[1]), R"({"a":{"y":[1],"z":true},"b":1})");

  // Replaces the file that load_ui_state reads with valid JSON of the wrong kind. The page expects
  // an object, so the array loads as an empty one and not as an error.
  qv_test::write_text(m_app.shared_dir() / "ui-tray.json", "[1,2]");
  Answers b;
  call("load_ui_state", "{}", b);
  EXPECT_EQ(*b.got.at(0), json::Value::object());

  // a shared directory that is a file: the I/O error's text
  std::filesystem::remove_all(m_app.shared_dir());
  qv_test::write_text(m_app.shared_dir(), "not a directory");
  Answers c;
  call("save_ui_state", R"({"state":{}})", c);
  ASSERT_EQ(c.got.size(), 1u);
  ASSERT_FALSE(c.got[0].has_value());
  // The wording comes from the system, so only its presence is checked.
  EXPECT_FALSE(c.got[0].error().empty());
}

TEST_F(Dispatch, set_language_switches_the_flag_rebuilds_the_menu_and_emits_one_snapshot) {
  int menus = 0;
  m_app.context->desktop.rebuild_tray_menu = [&]() -> std::expected<void, std::string> {
    ++menus;
    return {};
  };
  Answers a;
  call("set_language", R"({"lang":"pl"})", a);
  m_app.run_tasks();
  EXPECT_TRUE(qv_tray_lib::lang::polish());
  EXPECT_EQ(menus, 1);
  EXPECT_EQ(m_app.events(), std::vector<std::string>{"snapshot"});
  // Switching back tests the other direction and also restores the global flag for the tests that
  // follow.
  call("set_language", R"({"lang":"en"})", a);
  m_app.run_tasks();
  EXPECT_FALSE(qv_tray_lib::lang::polish());
  ASSERT_EQ(a.got.size(), 2u);
}

TEST_F(Dispatch, get_snapshot_answers_the_queue_and_get_calendar_its_view) {
  Answers a;
  call("get_snapshot", "{}", a);
  call("get_calendar", "{}", a);
  m_app.run_tasks();
  // Answers are stored in the order they arrive, not in the order of the calls, so a command that
  // answers at once stands ahead of one that was queued before it.
  ASSERT_EQ(a.got.size(), 2u);
  ASSERT_TRUE(a.got[0].has_value() && a.got[1].has_value());
  // the calendar answers at once, the snapshot when its task ran
  EXPECT_TRUE(a.got[0]->is_object());
  EXPECT_TRUE(a.got[1]->contains("items"));
}

// ---- One contract with the page -----------------------------------------------------

std::string contract_text() {
  const char* data = std::getenv("QV_TEST_DATA");  // app/tests/data
  if (!data) throw std::runtime_error("QV_TEST_DATA is not set");
  // Three steps up from app/tests/data is the directory that holds `app`, and `ui` lies beside it.
  // A file that cannot be opened gives an empty text, not an exception, so the caller has to check
  // for that.
  std::ifstream in(std::filesystem::path(data) / ".." / ".." / ".." / "ui" / "shell" / "contract.ts");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text between `start` and the next line that closes the block.
std::string block(const std::string& text, const std::string& start, const std::string& end) {
  const auto from = text.find(start);
  if (from == std::string::npos) return {};
  // The search starts at `from`, so an equal closing mark of an earlier block is not taken. If
  // `end` is not found, `to` is npos and substr simply runs to the end of the text.
  const auto to = text.find(end, from);
  return text.substr(from, to - from);
}

TEST(Contract, the_pages_commands_and_events_are_the_native_ones_in_the_same_order) {
  const std::string text = contract_text();
  ASSERT_FALSE(text.empty());

  std::vector<std::pair<std::string, std::vector<std::string>>> page;
  const std::string commands = block(text, "export const commandArgs = {", "} as const");
  // Matches one entry, its leading newline included, such as `set_widget: ['on'],` on a line of
  // its own. An entry written in another form is skipped, and the comparison with the native list
  // then fails.
  const std::regex entry(R"(\n\s*([a-z_]+): \[([^\]]*)\],)");
  for (auto it = std::sregex_iterator(commands.begin(), commands.end(), entry); it != std::sregex_iterator(); ++it) {
    std::vector<std::string> keys;
    // A named copy, because the regex iterators below point into the string; a temporary would be
    // gone while they still read it.
    const std::string list = (*it)[2];
    const std::regex key(R"('([A-Za-z]+)')");
    for (auto k = std::sregex_iterator(list.begin(), list.end(), key); k != std::sregex_iterator(); ++k) keys.push_back((*k)[1]);
    page.emplace_back((*it)[1], std::move(keys));
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> native;
  for (const Signature& s : k_signatures) native.emplace_back(std::string(s.name), std::vector<std::string>(s.keys.begin(), s.keys.end()));
  // A new command changes this number, k_signatures and the page's contract together. Comparing
  // the vectors also compares the order, of the commands and of their keys.
  EXPECT_EQ(native.size(), 89u);
  EXPECT_EQ(page, native);

  std::vector<std::string> page_events;
  const std::string events = block(text, "export const eventNames = [", "] as const");
  const std::regex name(R"('([a-z-]+)')");
  for (auto it = std::sregex_iterator(events.begin(), events.end(), name); it != std::sregex_iterator(); ++it) page_events.push_back((*it)[1]);
  EXPECT_EQ(page_events, std::vector<std::string>(k_events.begin(), k_events.end()));
}

TEST(Contract, every_row_of_the_table_keeps_its_shared_name_keys_and_way_of_running) {
  std::size_t at_once = 0;
  // The comparison adds 1 for an at-once command and 0 for a task, so moving a command from one
  // kind to the other changes the total.
  for (const Signature& s : k_signatures) at_once += s.runs == Runs::at_once;
  EXPECT_EQ(at_once, 17u);  // commands that wait for a shared file's lock, or for the keyring, run as tasks

  std::size_t last = 0;
  for (const Row& row : table()) {
    SCOPED_TRACE(std::string(row.name));
    std::size_t at = 0;
    while (at < std::size(k_signatures) && k_signatures[at].name != row.name) ++at;
    ASSERT_LT(at, std::size(k_signatures)) << "not a shared name";
    // Rows must follow the shared order but may skip shared names, since positions only have to
    // grow. Positions 0, 2, 5 pass; 0, 5, 2 fails at the last.
    EXPECT_GE(at, last) << "out of the shared order";
    last = at;
    const Signature& s = k_signatures[at];
    EXPECT_EQ(row.runs, s.runs);
    // Must stop the test on a mismatch: the loop below indexes row.args by counting the shared
    // keys and would run past its end if there were fewer arguments.
    ASSERT_EQ(row.args.size(), s.keys.size());
    std::size_t i = 0;
    for (std::string_view key : s.keys) EXPECT_EQ(row.args[i++].key, key);
  }
}

TEST(Contract, the_shell_passes_every_command_name_to_the_dispatcher_only_from_its_own_page) {
  using qv_tray_lib::config::Origin;
  using qv_tray_lib::config::Route;
  // Name and window are the same in both checks; only the origin differs, so it alone decides
  // between dispatcher and refusal.
  for (const Signature& s : k_signatures) {
    EXPECT_EQ(qv_tray_lib::config::route(s.name, "main", Origin::own_assets), Route::dispatcher) << s.name;
    EXPECT_EQ(qv_tray_lib::config::route(s.name, "main", Origin::remote), Route::refused) << s.name;
  }
  // the page's own shell calls, among them the drag the shell's page script sends
  const std::string text = contract_text();
  const std::string shell = block(text, "export const shellCommands = {", "} as const");
  const std::regex name(R"('([a-z]+\|[a-z_]+)')");
  std::size_t seen = 0;
  for (auto it = std::sregex_iterator(shell.begin(), shell.end(), name); it != std::sregex_iterator(); ++it, ++seen) {
    EXPECT_EQ(qv_tray_lib::config::route((*it)[1].str(), "main", Origin::own_assets), Route::shell) << (*it)[1];
  }
  // Without the count, a renamed block or a changed way of writing the names would leave the loop
  // with no matches and the test would pass unnoticed.
  EXPECT_EQ(seen, 5u);
}

}  // namespace
