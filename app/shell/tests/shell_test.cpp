// The window with its web view under a virtual display: the embedded page,
// its policy, the bridge and events, navigation, and the real executable.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/tests/log_capture.hpp"
#include "base/tests/test_support.hpp"
#include "config/assets.hpp"
#include "config/config.hpp"
#include "config/window_icon.hpp"
#include "loops/tests/sync_fixture.hpp"
#include "shell/tests/desktop_bus.hpp"
#include "shell/shell.hpp"
#include "state/store.hpp"
#include "tracker/instance.hpp"
#include "tracker/secret.hpp"

namespace qv_tray_lib::config {
const AssetTable& fixture_assets();
}

namespace {

using namespace qv_tray_lib;
using namespace std::chrono_literals;
namespace json = qv_core::json;

bool have_display() {
  static const bool ok = [] {
    if (!qv_test::env("DISPLAY")) return false;
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ok;
}

#define REQUIRE_DISPLAY()                                                          \
  do {                                                                             \
    if (!have_display()) {                                                         \
      if (qv_test::services_required()) FAIL() << "no display under the session"; \
      GTEST_SKIP() << "needs a display (scripts/run-tests provides one)";          \
    }                                                                              \
  } while (0)

// Runs the main loop until `done` or the time runs out.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

class WindowTest : public ::testing::Test {
 protected:
  void open(const config::AssetTable& assets, bool load = true) {
    auto config = config::build();
    ASSERT_TRUE(config);
    m_shell = std::make_unique<shell::Shell>(
        nullptr, shell::Options{*config, &assets, m_dir.path() / "data", m_dir.path() / "cache",
                                [this](const std::string& address) { m_opened.push_back(address); }});
    if (load) m_shell->load_page();
  }
  void TearDown() override {
    spin_for(50ms);
    m_shell.reset();
    // let X take the window down before the next test looks at the screen
    gdk_display_sync(gdk_display_get_default());
    spin_for(50ms);
  }

  // The JSON of what the function body returns (awaited when a promise), or
  // "error: …" when it throws.
  std::string js(const std::string& body, GVariant* args = nullptr) {
    struct Out {
      bool done = false;
      std::string text;
    };
    // shared with the callback, which may still come after a caller that stopped waiting
    const auto out = std::make_shared<Out>();
    webkit_web_view_call_async_javascript_function(
        m_shell->web_view(), ("return (" + body + ");").c_str(), -1, args, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<std::shared_ptr<Out>> held(static_cast<std::shared_ptr<Out>*>(data));
          Out* o = held->get();
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (v) {
            gchar* t = jsc_value_is_undefined(v) ? g_strdup("undefined") : jsc_value_to_json(v, 0);
            o->text = t ? t : "undefined";
            g_free(t);
            g_object_unref(v);
          } else {
            o->text = std::string("error: ") + (error ? error->message : "?");
          }
          if (error) g_error_free(error);
          o->done = true;
        },
        new std::shared_ptr<Out>(out));
    spin_until([&] { return out->done; });
    return out->text;
  }

  std::string call(const std::string& name, const std::string& args_json = "{}") {
    return js("window.call('" + name + "', " + args_json + ")");
  }

  qv_test::TempDir m_dir;
  std::vector<std::string> m_opened;  // addresses handed to the system's handler
  std::unique_ptr<shell::Shell> m_shell;
};

// The window with the fixture page, loaded.
class ShellTest : public WindowTest {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    open(config::fixture_assets());
    ASSERT_TRUE(spin_until([&] { return js("window.bundleRan === true") == "true"; })) << "the page never ran its bundle";
  }
};

TEST_F(WindowTest, product_page_renders_under_the_policy) {
  REQUIRE_DISPLAY();
  open(config::embedded_assets());
  // the bundle ran and rendered into the root element
  EXPECT_TRUE(spin_until([&] { return js("document.getElementById('root').childElementCount > 0") == "true"; }));
  EXPECT_EQ(js("document.styleSheets.length > 0"), "true");
}

TEST_F(WindowTest, window_comes_without_its_page_until_the_page_is_asked_for_or_shown) {
  REQUIRE_DISPLAY();
  open(config::fixture_assets(), false);
  EXPECT_EQ(m_shell->web_view(), nullptr);
  m_shell->emit("snapshot", json::Value::object());  // nobody listens yet
  spin_for(50ms);
  // showing first makes the page
  m_shell->show_window();
  ASSERT_NE(m_shell->web_view(), nullptr);
  EXPECT_TRUE(spin_until([&] { return js("window.bundleRan === true") == "true"; }));
  WebKitWebView* view = m_shell->web_view();
  m_shell->load_page();  // once only
  EXPECT_EQ(m_shell->web_view(), view);
}

TEST_F(ShellTest, windows_without_an_icon_of_their_own_show_the_bundle_picture) {
  EXPECT_EQ(gtk_window_get_icon(m_shell->window()), nullptr);
  GList* list = gtk_window_get_default_icon_list();
  ASSERT_EQ(g_list_length(list), 1u);
  auto* icon = GDK_PIXBUF(list->data);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  ASSERT_EQ(gdk_pixbuf_get_rowstride(icon), 32 * 4);
  const auto pixels = config::window_icon();
  EXPECT_EQ(std::memcmp(gdk_pixbuf_read_pixels(icon), pixels.data(), pixels.size()), 0);
  g_list_free(list);
}

TEST_F(ShellTest, page_loads_hidden_and_the_policy_refuses_what_it_does_not_list) {
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(m_shell->window())));
  EXPECT_EQ(js("document.getElementById('root').textContent"), "\"fixture\"");
  // the bundle and the hashed inline script run; a script added at run time and eval do not
  EXPECT_EQ(js("window.hashedInlineRan === true"), "true");
  EXPECT_EQ(js("window.injectedInlineRan === undefined"), "true");
  EXPECT_EQ(js("window.evalRan"), "false");
  // the style sheet applied: it came with its type in the headers
  EXPECT_EQ(js("getComputedStyle(document.body).backgroundColor"), "\"rgb(200, 30, 120)\"");
}

TEST_F(ShellTest, bridge_answers_shell_commands_and_refuses_the_rest) {
  struct Case {
    std::string name;
    std::string answer;
  };
  const Case cases[] = {
      {"app|version", R"({"ok":"0.210.0"})"},
      {"app|name", R"({"ok":"Brimwick Tray"})"},
      {"window|close", R"({"error":"Command window|close not allowed by ACL"})"},
      {"window|set_size", R"({"error":"Command window|set_size not allowed by ACL"})"},
      {"clipboard|write_text", R"({"error":"Command clipboard|write_text not allowed by ACL"})"},
      {"get_snapshot", R"({"error":"Command get_snapshot not found"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name), c.answer) << c.name;
  EXPECT_EQ(js("window.webkit.messageHandlers.bridge.postMessage('nonsense').then(() => 'ok', (e) => e.message)"),
            "\"malformed call\"");
}

TEST_F(ShellTest, application_commands_are_answered_from_any_thread) {
  std::vector<std::jthread> workers;
  m_shell->set_command_handler([&](const std::string& name, json::Value args, shell::Reply& reply) {
    if (name == "echo") {
      reply.resolve(args);
      return true;
    }
    if (name == "later") {
      workers.emplace_back([r = std::move(reply)]() mutable {
        std::this_thread::sleep_for(20ms);
        r.reject("failed later");
      });
      return true;
    }
    return false;
  });
  EXPECT_EQ(nlohmann::json::parse(call("echo", R"({"text":"</script>\"'","n":[1,2]})")),
            nlohmann::json::parse(R"({"ok":{"text":"</script>\"'","n":[1,2]}})"));
  EXPECT_EQ(call("later"), R"({"error":"failed later"})");
  EXPECT_EQ(call("unknown"), R"({"error":"Command unknown not found"})");

  // a round trip, timed
  const auto start = std::chrono::steady_clock::now();
  const int n = 50;
  EXPECT_EQ(js("(async () => { for (let i = 0; i < " + std::to_string(n) + "; i++) await window.call('echo', {i}); return true; })()"),
            "true");
  const auto per_call = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / n;
  std::printf("bridge round trip: %.2f ms\n", per_call);
  EXPECT_LT(per_call, 50.0);
}

// A worker that answers while the main loop turns and outlives the answer:
// nothing orders its side of the hand-over with the loop's but the hand-over
// itself (the thread sanitizer run looks at this). It lets go of the reply
// last, off the main thread, while the loop still turns: the reply's state
// goes back to the main thread to be released.
TEST_F(ShellTest, a_worker_answers_while_the_loop_turns_and_lets_go_of_the_reply_after) {
  const qv_test::LogCapture log;
  std::atomic<bool> seen{false};
  std::atomic<bool> let_go{false};
  std::jthread worker;
  m_shell->set_command_handler([&](const std::string& name, json::Value args, shell::Reply& reply) {
    if (name != "answer_later") return false;
    worker = std::jthread([&, r = std::move(reply), args = std::move(args)]() mutable {
      std::this_thread::sleep_for(20ms);
      r.resolve(args);
      seen.wait(false);
      { const shell::Reply last = std::move(r); }
      let_go = true;
    });
    return true;
  });
  EXPECT_EQ(call("answer_later", R"({"n":7})"), R"({"ok":{"n":7}})");
  EXPECT_FALSE(let_go);
  seen = true;
  seen.notify_all();
  EXPECT_TRUE(spin_until([&] { return let_go.load(); }));
  spin_for(50ms);
  EXPECT_EQ(log.text().find("off the main thread"), std::string::npos) << log.text();
}

TEST_F(ShellTest, events_reach_subscribers_with_the_payload_as_an_argument) {
  const std::string id = js("window.call('event|listen', {event: 'snapshot', target: {kind: 'Any'}, handler: 1}).then((r) => r.ok)");
  ASSERT_FALSE(id.empty());
  ASSERT_NE(id, "undefined");
  // a payload that would break a script built by splicing text
  const json::Value payload = {{"text", "'); window.spliced = true; ('</script>\u2028"}, {"n", 1}};
  m_shell->emit("other", {{"x", 1}});  // nobody listens
  m_shell->emit("snapshot", payload);
  ASSERT_TRUE(spin_until([&] { return js("window.events.length") == "1"; }));
  EXPECT_EQ(js("window.events[0].name"), "\"snapshot\"");
  EXPECT_EQ(nlohmann::json::parse(js("window.events[0].payload")), nlohmann::json::parse(json::dump(payload)));
  EXPECT_EQ(js("window.spliced === undefined"), "true");

  // emitted from another thread
  std::thread([&] { m_shell->emit("snapshot", {{"n", 2}}); }).join();
  ASSERT_TRUE(spin_until([&] { return js("window.events.length") == "2"; }));

  EXPECT_EQ(call("event|unlisten", R"({event: 'snapshot', eventId: )" + id + "}"), R"({"ok":null})");
  m_shell->emit("snapshot", {{"n", 3}});
  spin_for(200ms);
  EXPECT_EQ(js("window.events.length"), "2");
}

TEST_F(ShellTest, navigation_off_the_app_pages_and_new_windows_are_refused) {
  const std::string start = webkit_web_view_get_uri(m_shell->web_view());
  EXPECT_EQ(start, "brimwick://localhost/index.html");
  js("(location.href = 'http://127.0.0.1:9/', true)");
  spin_for(500ms);
  EXPECT_EQ(webkit_web_view_get_uri(m_shell->web_view()), start);
  EXPECT_EQ(js("window.bundleRan"), "true");  // the page was not replaced
  EXPECT_EQ(js("window.open('http://127.0.0.1:9/') === null"), "true");
}

TEST_F(ShellTest, clicked_links_reach_the_system_handler_only_for_web_addresses) {
  m_shell->show_window();
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(m_shell->window())) != FALSE; }));
  spin_for(300ms);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(m_shell->window())), &x, &y);
  // the fixture's links lie in bands 100 pixels high: web, file, companion
  const auto click = [&](int top) {
    const std::string cmd = "xdotool mousemove " + std::to_string(x + 200) + " " + std::to_string(y + top + 50) + " click 1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  };
  click(100);
  ASSERT_TRUE(spin_until([&] { return !m_opened.empty(); }, 5s)) << "the web link never reached the handler";
  EXPECT_EQ(m_opened, std::vector<std::string>{"https://example.com/page"});
  click(300);
  click(500);
  spin_for(700ms);
  EXPECT_EQ(m_opened.size(), 1U);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(m_shell->web_view())), "brimwick://localhost/index.html");
}

// In the product page in desk mode, so the page itself builds the header and the field
// picker opened in it, and its own style sheet lays them out and scrolls the list.
TEST_F(WindowTest, a_drag_region_drags_the_window_but_a_picker_open_in_it_keeps_its_own_presses) {
  REQUIRE_DISPLAY();
  open(config::embedded_assets(), false);
  // the native side as far as the page asks it: desk mode on, one ticket in the queue
  const std::string item =
      R"({"id": 42, "subject": "Login fails after the password change", "project": "Payments", "tracker": "Bug",
          "status": "New", "priority": "Normal", "assignee": null, "assigneeIsMe": false, "author": "Ewa Lis",
          "dueDate": null, "dueNear": false, "doneForMe": false, "updatedOn": "2026-01-10T09:00:00Z",
          "needsYou": null, "stalled": false, "unread": null, "bucket": "move", "accepted": false, "norm": null})";
  const auto answers = json::parse(R"({
    "get_widget": true, "load_ui_state": {}, "save_ui_state": null, "set_language": null, "get_reminders": [],
    "get_plan": null, "feedback_context": null, "outbox": [], "update_status": {"kind": "upToDate"},
    "set_pinned": null, "set_tray_tooltip": null, "up_for_grabs": [], "update_options": null, "get_subtasks": [],
    "reactions": [], "proposals": [], "get_habits": [], "note_habit": null, "reminder_presets": [],
    "get_snapshot": {"state": {"kind": "ok", "at": "2026-01-10T10:00:00Z"}, "me": {"id": 1, "login": "anna", "name": "Anna Nowak"},
                     "items": [)" + item + R"(], "time": [], "sprint": null, "offDays": [], "waiting": [],
                     "baseUrl": "https://tracker.one.example", "server": "redmine"},
    "open_issue": {"item": )" + item + R"(, "descriptionHtml": "<p>Steps.</p>", "comments": [],
                   "url": "https://tracker.one.example/issues/42", "attachments": [], "children": []}
  })");
  ASSERT_TRUE(answers) << answers.error().message;
  m_shell->set_command_handler([answers = *answers](const std::string& name, json::Value, shell::Reply& reply) {
    if (!answers.contains(name)) return false;
    reply.resolve(answers.at(name));
    return true;
  });
  m_shell->load_page();
  ASSERT_TRUE(spin_until([&] { return js("document.querySelector('.row[data-key=\"42\"] .row-hit') !== null") == "true"; }));
  m_shell->show_window();
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(m_shell->window())) != FALSE; }));
  // the ticket, its reminder's own time and that time's picker, opened as a user opens them;
  // what the shell's page script asks of the window is noted
  const std::string built = js(R"((async () => {
    const until = async (selector) => {
      for (let i = 0; i < 200; i++) {
        const el = document.querySelector(selector);
        if (el) return el;
        await new Promise((r) => setTimeout(r, 25));
      }
      throw new Error('never shown: ' + selector);
    };
    (await until('.row[data-key="42"] .row-hit')).click();
    const band = await until('.dhdr[data-drag-region="deep"]');
    (await until('.dhdr .rm-anchor > .icon-btn:not([disabled])')).click();
    (await until('.proj-row.more')).click();
    // the picker's pop, beside its open button; opened again where a press picked from it
    window.picker = async () => {
      const open = '.cal-t .fpick[aria-expanded="true"] + *';
      if (!document.querySelector(open)) (await until('.cal-t .fpick')).click();
      const pop = await until(open);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return pop;
    };
    const pop = await window.picker();
    // a button of the band's own (the pin), its presses counted
    const button = band.querySelector('.dhdr-acts .icon-btn');
    button.addEventListener('click', () => { window.clicks = (window.clicks || 0) + 1; });
    window.asked = [];
    const bridge = window.webkit.messageHandlers.bridge;
    const post = bridge.postMessage.bind(bridge);
    bridge.postMessage = (message) => {
      if (message.name.startsWith('window|')) window.asked.push(message.name);
      return post(message);
    };
    // the box that scrolls the list: the pop or one inside it
    const scroller = (pop) => [pop, ...pop.querySelectorAll('*')].find((el) => /auto|scroll/.test(getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight);
    // where to press, in the window's pixels, with the place scrolled into the pop's view
    window.spot = async (what) => {
      const box = (el) => el.getBoundingClientRect();
      const mid = (r) => [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
      if (what === 'button') return mid(box(button));
      if (what === 'band') {
        // between the band's back button and its actions
        const [back, acts] = [box(band.querySelector('.back')), box(band.querySelector('.dhdr-acts'))];
        return [Math.round((back.right + acts.left) / 2), Math.round((back.top + back.bottom) / 2)];
      }
      const pop = await window.picker();
      const p = box(pop);
      switch (what) {
        case 'scrollbar': {
          const s = box(scroller(pop));
          return [Math.round(s.right - 4), Math.round(s.top + s.height / 2)];
        }
        case 'padding': return [Math.round(p.left + 2), Math.round(p.top + p.height / 2)];
        case 'search': {
          const field = pop.querySelector('.search');
          field.scrollIntoView({ block: 'nearest' });
          const s = box(field);
          return [Math.round(s.left + 3), Math.round(s.top + s.height / 2)];
        }
        case 'foot': {
          // an empty foot takes no room: there is nothing of it to press
          const f = pop.querySelector('.fact-foot');
          if (!f || f.getClientRects().length === 0) return null;
          f.scrollIntoView({ block: 'nearest' });
          return mid(box(f));
        }
        case 'row': return mid(box(pop.querySelectorAll('[role="option"]')[3]));
      }
      return null;
    };
    if (!band.contains(pop)) return 'the picker opened outside the header';
    if (!scroller(pop)) return 'nothing in the picker scrolls its list';
    return 'open';
  })())");
  ASSERT_EQ(built, "\"open\"");
  spin_for(300ms);
  int x0 = 0, y0 = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(m_shell->window())), &x0, &y0);
  const auto at = [&](int x, int y) { return std::to_string(x0 + x) + " " + std::to_string(y0 + y); };
  const auto spot = [&](const char* what) -> std::optional<std::pair<int, int>> {
    const auto xy = nlohmann::json::parse(js(std::string("window.spot('") + what + "')"));
    if (xy.is_null()) return std::nullopt;
    return std::pair<int, int>{xy.at(0).get<int>(), xy.at(1).get<int>()};
  };
  const auto xdotool = [&](const std::string& steps) {
    const std::string cmd = "xdotool " + steps;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  };
  const auto asked = [&] { return js("window.asked.join()"); };
  const auto press_and_move = [&](int x, int y) {
    std::string steps = "mousemove " + at(x, y) + " mousedown 1";
    for (int i = 1; i <= 4; ++i) steps += " sleep 0.1 mousemove " + at(x, y + 3 * i);
    xdotool(steps + " sleep 0.3 mouseup 1");
  };
  const auto double_click = [&](int x, int y) { xdotool("mousemove " + at(x, y) + " click --repeat 2 --delay 80 1"); };

  // a picture of the open picker for a person to look at
  {
    int w = 0, h = 0;
    gtk_window_get_size(m_shell->window(), &w, &h);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x0, y0, w, h);
    ASSERT_NE(shot, nullptr);
    const auto out = std::filesystem::current_path() / "qv-shell-desk-picker.png";
    gdk_pixbuf_save(shot, out.c_str(), "png", nullptr, nullptr);
    std::printf("screenshot: %s\n", out.c_str());
    g_object_unref(shot);
  }

  // presses that move, and double clicks, anywhere in the open picker pick, scroll or
  // do nothing: never a drag, never a maximise
  for (const char* what : {"scrollbar", "padding", "search", "foot", "row"}) {
    SCOPED_TRACE(what);
    const auto first = spot(what);
    if (!first) continue;
    press_and_move(first->first, first->second);
    spin_for(300ms);
    EXPECT_EQ(asked(), "\"\"");
    const auto again = spot(what);
    ASSERT_TRUE(again);
    double_click(again->first, again->second);
    spin_for(300ms);
    EXPECT_EQ(asked(), "\"\"");
  }

  // a press held on the band's button and released where it began: a click, no drag
  const auto [bx, by] = spot("button").value();
  xdotool("mousemove " + at(bx, by) + " mousedown 1 sleep 0.3 mouseup 1");
  EXPECT_TRUE(spin_until([&] { return js("window.clicks") == "1"; }, 3s)) << "the button never clicked";
  EXPECT_EQ(asked(), "\"\"");

  // a press on the band that stays put asks for nothing
  const auto [x, y] = spot("band").value();
  xdotool("mousemove " + at(x, y) + " mousedown 1 sleep 0.3 mouseup 1");
  spin_for(300ms);
  EXPECT_EQ(asked(), "\"\"");

  // a double click on the band maximises; a press that moves there starts the drag, once
  double_click(x, y);
  EXPECT_TRUE(spin_until([&] { return asked() == "\"window|toggle_maximize\""; }, 3s)) << asked();
  std::string steps = "mousemove " + at(x, y) + " mousedown 1";
  for (int i = 1; i <= 8; ++i) steps += " sleep 0.1 mousemove " + at(x + 5 * i, y + 4 * i);
  xdotool(steps + " sleep 0.3 mouseup 1");
  EXPECT_TRUE(spin_until([&] { return asked() == "\"window|toggle_maximize,window|start_dragging\""; }, 3s)) << asked();
  EXPECT_EQ(js("window.clicks"), "1");
}

TEST_F(ShellTest, killed_web_process_reloads_the_page) {
  js("(window.bundleRan = 'old', true)");
  webkit_web_view_terminate_web_process(m_shell->web_view());
  ASSERT_TRUE(spin_until([&] { return js("window.bundleRan") == "true"; }, 15s));
  EXPECT_EQ(call("app|version"), R"({"ok":"0.210.0"})");
}

TEST_F(ShellTest, close_request_hides_the_window_and_tells_the_page) {
  js("window.call('event|listen', {event: 'popover-hidden', target: {kind: 'Any'}, handler: 1})");
  js("window.call('event|listen', {event: 'popover-shown', target: {kind: 'Any'}, handler: 2})");
  m_shell->show_window();
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(m_shell->window())) != FALSE; }));
  gtk_window_close(m_shell->window());
  ASSERT_TRUE(spin_until([&] { return js("window.events.length") == "2"; }));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(m_shell->window())));
  EXPECT_EQ(js("window.events.map((e) => e.name).join()"), "\"popover-shown,popover-hidden\"");
  // the same window shows again
  m_shell->show_window();
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(m_shell->window())) != FALSE; }));
}

TEST_F(ShellTest, shown_window_paints_the_page) {
  m_shell->show_window();
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(m_shell->window())) != FALSE; }));
  int w = 0, h = 0;
  gtk_window_get_size(m_shell->window(), &w, &h);
  EXPECT_EQ(w, 420);
  EXPECT_EQ(h, 640);
  // what X shows on screen at the window's place
  bool painted = spin_until(
      [&] {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(m_shell->window())), &x, &y);
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h);
        if (!shot) return false;
        const guchar* p = gdk_pixbuf_get_pixels(shot) + (h / 2) * gdk_pixbuf_get_rowstride(shot) +
                          (w / 2) * gdk_pixbuf_get_n_channels(shot);
        const bool pink = p[0] == 200 && p[1] == 30 && p[2] == 120;
        if (pink) {
          const auto out = std::filesystem::current_path() / "qv-shell-window.png";
          gdk_pixbuf_save(shot, out.c_str(), "png", nullptr, nullptr);
          std::printf("screenshot: %s\n", out.c_str());
        }
        g_object_unref(shot);
        return pink;
      },
      10s);
  EXPECT_TRUE(painted);
}

// ---- The real executable --------------------------------------------------

struct Window {
  bool found = false;
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
};

std::string command_output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (const std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// The largest window titled with the product's name (the tray icon may carry
// the name too), as X sees it.
Window find_window() {
  Window w;
  std::string best_id;
  long best_area = 0;
  std::istringstream tree(command_output("xwininfo -root -tree 2>/dev/null"));
  for (std::string line; std::getline(tree, line);) {
    if (line.find("\"Brimwick Tray\":") == std::string::npos) continue;
    char id[32] = {};
    int width = 0, height = 0;
    const auto size_at = line.find(")  ");
    if (std::sscanf(line.c_str(), " %31s", id) != 1 || size_at == std::string::npos) continue;
    if (std::sscanf(line.c_str() + size_at + 3, "%dx%d", &width, &height) != 2) continue;
    if (static_cast<long>(width) * height > best_area) {
      best_area = static_cast<long>(width) * height;
      best_id = id;
    }
  }
  if (best_id.empty()) return w;
  std::istringstream info(command_output("xwininfo -id " + best_id + " 2>/dev/null"));
  for (std::string line; std::getline(info, line);) {
    w.found = true;
    if (line.find("Map State: IsViewable") != std::string::npos) w.viewable = true;
    std::sscanf(line.c_str(), "  Absolute upper-left X: %d", &w.x);
    std::sscanf(line.c_str(), "  Absolute upper-left Y: %d", &w.y);
    std::sscanf(line.c_str(), "  Width: %d", &w.width);
    std::sscanf(line.c_str(), "  Height: %d", &w.height);
  }
  return w;
}

// The number of colours on screen in `w`'s rectangle (sampled); the picture
// is saved beside the test for a person to look at.
std::size_t screen_colours(const Window& w) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), w.x, w.y, w.width, w.height);
  if (!shot) return 0;
  const auto out = std::filesystem::current_path() / "qv-tray-window.png";
  gdk_pixbuf_save(shot, out.c_str(), "png", nullptr, nullptr);
  std::set<std::uint32_t> colours;
  const int n = gdk_pixbuf_get_n_channels(shot);
  for (int y = 0; y < w.height; y += 4) {
    const guchar* row = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot);
    for (int x = 0; x < w.width; x += 4) {
      const guchar* p = row + x * n;
      colours.insert(static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
    }
  }
  g_object_unref(shot);
  return colours.size();
}

// The program with an empty HOME of the test's own; with `stdout_pipe` its
// standard output is a pipe whose reading end is put there.
GPid spawn(const qv_test::TempDir& home, const std::vector<std::pair<std::string, std::string>>& more_env = {},
           const std::filesystem::path& exe = QV_TRAY_EXE, int* stdout_pipe = nullptr) {
  gchar** env = g_get_environ();
  const std::string h = home.path().string();
  env = g_environ_setenv(env, "HOME", h.c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_DATA_HOME", (h + "/.local/share").c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_CACHE_HOME", (h + "/.cache").c_str(), TRUE);
  for (const auto& [name, value] : more_env) env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
  gchar* argv[] = {const_cast<gchar*>(exe.c_str()), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  const gboolean ok = g_spawn_async_with_pipes(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                               nullptr, stdout_pipe, nullptr, &error);
  g_strfreev(env);
  if (!ok) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return 0;
  }
  return pid;
}

std::optional<int> wait_exit(GPid pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// From GDK's X11 backend; its header brings Xlib macros that clash with ours.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

// Marks the display as managed, as on a desktop, while it lives. With no
// window manager GDK lets the pointer decide the focus: the cursor rule puts
// the window under the pointer (fixed in the middle of Xvfb's screen), the
// window loses the focus the moment it maps, and the focus-loss rule hides it.
class ManagedDisplay {
 public:
  ManagedDisplay() {
    GdkWindowAttr attr{};
    attr.x = -10;
    attr.y = -10;
    attr.width = 1;
    attr.height = 1;
    attr.wclass = GDK_INPUT_ONLY;
    attr.window_type = GDK_WINDOW_TEMP;
    m_check = gdk_window_new(gdk_get_default_root_window(), &attr, GDK_WA_X | GDK_WA_Y);
    const long xid = static_cast<long>(gdk_x11_window_get_xid(m_check));
    for (GdkWindow* on : {m_check, gdk_get_default_root_window()}) {
      gdk_property_change(on, m_atom, gdk_atom_intern_static_string("WINDOW"), 32, GDK_PROP_MODE_REPLACE,
                          reinterpret_cast<const guchar*>(&xid), 1);
    }
    gdk_display_sync(gdk_display_get_default());
  }
  ~ManagedDisplay() {
    gdk_property_delete(gdk_get_default_root_window(), m_atom);
    gdk_window_destroy(m_check);
    gdk_display_sync(gdk_display_get_default());
  }
  ManagedDisplay(const ManagedDisplay&) = delete;
  ManagedDisplay& operator=(const ManagedDisplay&) = delete;

 private:
  GdkAtom m_atom = gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK");
  GdkWindow* m_check = nullptr;
};

TEST(Executable, starts_hidden_and_a_second_launch_shows_the_first_window) {
  REQUIRE_DISPLAY();
  const ManagedDisplay managed;
  qv_test::TempDir home;
  const GPid first = spawn(home);
  ASSERT_NE(first, 0);
  // the window exists from the start, not shown
  Window w;
  for (int i = 0; i < 200 && !w.found; ++i) {
    std::this_thread::sleep_for(50ms);
    w = find_window();
  }
  ASSERT_TRUE(w.found) << "no window of the first instance";
  EXPECT_FALSE(w.viewable);
  std::this_thread::sleep_for(1s);  // the page loads while hidden

  const GPid second = spawn(home);
  ASSERT_NE(second, 0);
  EXPECT_EQ(wait_exit(second, 10s), std::optional<int>(0)) << "the second launch must hand over and end";
  for (int i = 0; i < 100 && !w.viewable; ++i) {
    std::this_thread::sleep_for(50ms);
    w = find_window();
  }
  EXPECT_TRUE(w.viewable) << "the first instance did not show its window";
  EXPECT_FALSE(wait_exit(first, 0ms).has_value()) << "the first instance ended";

  // what the screen shows there: the page, not an empty frame (slow under load)
  std::size_t colours = 0;
  for (int i = 0; i < 100 && colours < 2; ++i) {
    std::this_thread::sleep_for(100ms);
    colours = screen_colours(w);
  }
  EXPECT_GT(colours, 1U) << "the window shows one flat colour";
  // the page drew without the program's own process loading a GL driver
  const std::string maps = qv_test::read_text("/proc/" + std::to_string(first) + "/maps");
  EXPECT_EQ(maps.find("_dri.so"), std::string::npos);
  EXPECT_EQ(maps.find("libLLVM"), std::string::npos);

  kill(first, SIGTERM);
  EXPECT_TRUE(wait_exit(first, 10s).has_value());
  // the log went to the file in the application's log directory
  const auto log = qv_test::read_text(home.path() / ".local/share/com.brimwick.tray/logs/brimwick-tray.log");
  EXPECT_NE(log.find("][INFO][qv_tray_lib] presence: 0 observers registered\n"), std::string::npos) << log;
}

// A start sweeps what writers killed mid-write left an hour ago or more: the
// shared data's and the store's temporaries, downloads among the cached
// attachments and pictures, and a new program beside the program; cached
// attachments stay whatever their names.
TEST(Executable, a_start_sweeps_old_temporaries_and_leaves_cached_attachments) {
  REQUIRE_DISPLAY();
  namespace fs = std::filesystem;
  qv_test::TempDir home;
  // the program runs from a folder of the test's own, where an update's leftovers may lie
  const fs::path exe = home / "bin/brimwick-tray";
  fs::create_directories(exe.parent_path());
  fs::copy_file(QV_TRAY_EXE, exe);
  const qv_test::SweepCase cases[] = {
      {".local/share/com.brimwick.shared/calendar.json.123-4.tmp", true, true},
      {".local/share/com.brimwick.tray/store.json.123-5.tmp", true, true},
      {".cache/com.brimwick.tray/attachments/41/.download:a1B2c3", true, true},
      {".cache/com.brimwick.tray/attachments/pictures/41-800.part", true, true},
      {".cache/com.brimwick.tray/attachments/42/.env.backup", true, false},
      {".cache/com.brimwick.tray/attachments/43/.report.pdf.a1B2c3", true, false},
      {".cache/com.brimwick.tray/attachments/43/report.pdf", true, false},
      {"bin/.brimwick-tray:update-a1B2c3", true, true},
      {"bin/.brimwick-tray:update-a1B2c4", false, false},  // an install may still be at it
  };
  qv_test::make_sweep_files(home.path(), cases);

  const GPid pid = spawn(home, {}, exe);
  ASSERT_NE(pid, 0);
  // on a worker, soon after the start
  const auto swept = [&] {
    return std::ranges::none_of(cases, [&](const qv_test::SweepCase& c) { return c.swept && fs::exists(home / c.path); });
  };
  for (int i = 0; i < 200 && !swept(); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(200ms);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(home / c.path), !c.swept) << c.path;
  kill(pid, SIGTERM);
  EXPECT_TRUE(wait_exit(pid, 10s).has_value());
}

// A loopback server that takes every connection and never answers.
class SilentServer {
 public:
  SilentServer() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&at), size) != 0 || listen(m_fd, 16) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      ADD_FAILURE() << "no loopback socket";
      return;
    }
    m_port = ntohs(at.sin_port);
    m_taker = std::thread([this] {
      for (;;) {
        const int c = accept(m_fd, nullptr, nullptr);
        if (c < 0) return;  // closed
        std::lock_guard lock(m_mutex);
        if (m_hung_up) {
          close(c);
          continue;
        }
        m_taken.push_back(c);
        ++m_connections;
      }
    });
  }
  ~SilentServer() {
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    if (m_taker.joinable()) m_taker.join();
    hang_up();
  }
  // Closes the connections it holds, and from now on each new one at once.
  void hang_up() {
    std::lock_guard lock(m_mutex);
    m_hung_up = true;
    for (int c : m_taken) close(c);
    m_taken.clear();
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return m_port; }
  int connections() const { return m_connections; }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::mutex m_mutex;
  std::vector<int> m_taken;  // guarded by m_mutex
  bool m_hung_up = false;    // guarded by m_mutex
  std::atomic<int> m_connections{0};
  std::thread m_taker;
};

// A method of the tray item of the program `pid`, over the session bus.
std::string call_item(GPid pid, const std::string& path, const std::string& method, const std::string& args) {
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
  return command_output("gdbus call --session -d " + item + " -o " + path + " -m " + method + " " + args + " 2>&1");
}

// Opens the window as from a click on the icon and gives it the keyboard once
// the page has settled; answers whether it showed.
bool open_from_the_tray(GPid pid) {
  Window w;
  for (int i = 0; i < 200 && !w.viewable; ++i) {
    std::this_thread::sleep_for(100ms);
    if (i % 10 == 0) call_item(pid, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "600 10");
    w = find_window();
  }
  if (!w.viewable) return false;
  std::this_thread::sleep_for(1500ms);
  command_output("xdotool search --onlyvisible --name 'Brimwick Tray' windowfocus --sync 2>&1");
  return true;
}

struct Quit {
  std::optional<int> status;  // none: still running at the limit, and killed
  std::chrono::steady_clock::duration took;
  std::string answer;
};

// Quit from the tray menu, waiting at most `limit` for the program to end.
Quit quit_from_the_menu(GPid pid, std::chrono::milliseconds limit) {
  const auto asked = std::chrono::steady_clock::now();
  Quit q;
  q.answer = call_item(pid, "/MenuBar", "com.canonical.dbusmenu.Event", "2 clicked '<0>' 0");
  q.status = wait_exit(pid, limit);
  q.took = std::chrono::steady_clock::now() - asked;
  if (!q.status) {
    kill(pid, SIGKILL);
    wait_exit(pid, 5s);
  }
  return q;
}

// Quitting through the tray menu while the connect screen's check of a server
// hangs on the worker pool: the program ends with status 0 within two seconds.
TEST(Executable, quits_within_two_seconds_while_a_request_hangs) {
  REQUIRE_DISPLAY();
  const ManagedDisplay managed;
  SilentServer silent;
  qv_test::TempDir home;
  const GPid pid = spawn(home);
  ASSERT_NE(pid, 0);
  // on the connect screen
  ASSERT_TRUE(open_from_the_tray(pid)) << "the window did not open";
  const std::string address = "http://127.0.0.1:" + std::to_string(silent.port());
  command_output("xdotool type --delay 10 '" + address + "' && xdotool key Tab Tab && xdotool type --delay 10 " +
                 std::string(40, 'a') + " && xdotool key Return");
  for (int i = 0; i < 200 && silent.connections() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GT(silent.connections(), 0) << "the check never reached the server";
  std::this_thread::sleep_for(300ms);

  const Quit quit = quit_from_the_menu(pid, 5s);
  ASSERT_TRUE(quit.status.has_value()) << "still running 5 s after Quit: " << quit.answer;
  EXPECT_EQ(*quit.status, 0);
  EXPECT_LT(quit.took, 2s);
}

// Text copied in the page and then Quit from the tray menu: a clipboard
// manager that never answers holds the quit up for under two seconds, one that
// answers keeps the text after the program is gone.
TEST(Executable, quitting_after_a_copy_in_the_page_leaves_the_text_with_the_manager) {
  REQUIRE_DISPLAY();
  const qv_test::ClipboardLock alone;
  const ManagedDisplay managed;
  GdkDisplay* display = gdk_display_get_default();
  for (const char* mode : {"silent", "keeps"}) {
    SCOPED_TRACE(mode);
    qv_test::TempDir home;
    const auto kept = home / "kept";
    ASSERT_TRUE(spin_until([&] { return !gdk_display_supports_clipboard_persistence(display); }));
    qv_test::Child manager({qv_test::k_python, "-c", qv_test::k_clipboard_manager, mode, kept.string()});
    ASSERT_TRUE(manager.started()) << manager.error();
    ASSERT_TRUE(spin_until([&] { return gdk_display_supports_clipboard_persistence(display); }));

    const GPid pid = spawn(home);
    ASSERT_NE(pid, 0);
    // the connect screen's address field holds the focus
    ASSERT_TRUE(open_from_the_tray(pid)) << "the window did not open";
    const std::string text = std::string("https://copied.example/") + mode;
    command_output("xdotool type --delay 10 '" + text + "' && xdotool key ctrl+a ctrl+c");
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    auto holds = [&] {
      gchar* now = gtk_clipboard_wait_for_text(clipboard);
      const bool same = now && text == now;
      g_free(now);
      return same;
    };
    ASSERT_TRUE(spin_until(holds, 5s)) << "the copy never reached the clipboard";

    const Quit quit = quit_from_the_menu(pid, 15s);
    ASSERT_TRUE(quit.status.has_value()) << "still running 15 s after Quit: " << quit.answer;
    EXPECT_EQ(*quit.status, 0);
    EXPECT_LT(quit.took, 2s);
    if (std::string(mode) == "keeps") {
      EXPECT_EQ(qv_test::read_text(kept), text);
    }
  }
}

// A server account in the keyring under a user name of the test's own, bound
// in `home` as the program's data; all of it forgotten when it goes.
class BoundAccount {
 public:
  BoundAccount(const qv_test::TempDir& home, int port) : BoundAccount(home, "http://127.0.0.1:" + std::to_string(port)) {}
  BoundAccount(const qv_test::TempDir& home, const std::string& address)
      : m_user("qv-test-quit-" + std::to_string(getpid())), m_saved_user(std::getenv("USER") ? std::getenv("USER") : "") {
    setenv("USER", m_user.c_str(), 1);
    qv_core::secret::forget_key();
    const auto bound = qv_core::instance::connect(
        home.path() / ".local/share/com.brimwick.shared", address, true, std::nullopt,
        [&] { return qv_core::secret::swap_key(address, std::string(40, 'a')); }, qv_core::secret::restore_key);
    if (!bound) m_error = bound.error();
  }
  ~BoundAccount() {
    (void)qv_core::secret::delete_key();
    qv_core::secret::forget_key();
    setenv("USER", m_saved_user.c_str(), 1);
  }
  BoundAccount(const BoundAccount&) = delete;
  BoundAccount& operator=(const BoundAccount&) = delete;
  const std::string& user() const { return m_user; }
  // empty when bound
  const std::string& error() const { return m_error; }

 private:
  std::string m_user;
  std::string m_saved_user;
  std::string m_error;
};

std::string program_log(const qv_test::TempDir& home) {
  return qv_test::read_text(home.path() / ".local/share/com.brimwick.tray/logs/brimwick-tray.log");
}

// Quitting through the tray menu while a sync round is under way, which then
// ends inside the quit's grace: what the round tells the window and the tray
// item is dropped on the main thread with a line in the log, never done or
// released off it, and the program ends with status 0.
TEST(Executable, a_round_that_ends_while_quitting_reaches_no_window_off_the_main_thread) {
  REQUIRE_DISPLAY();
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus with a keyring";
  const ManagedDisplay managed;
  SilentServer silent;
  qv_test::TempDir home;
  const BoundAccount account(home, silent.port());
  ASSERT_TRUE(account.error().empty()) << account.error();

  const GPid pid = spawn(home, {{"USER", account.user()}});
  ASSERT_NE(pid, 0);
  for (int i = 0; i < 400 && silent.connections() == 0; ++i) std::this_thread::sleep_for(50ms);
  const bool reached = silent.connections() > 0;
  std::string quit;
  if (reached) {
    std::this_thread::sleep_for(500ms);  // the tray item is on the bus
    quit = call_item(pid, "/MenuBar", "com.canonical.dbusmenu.Event", "2 clicked '<0>' 0");
    // the main loop is gone by now; the round fails inside the grace
    std::this_thread::sleep_for(300ms);
    silent.hang_up();
  }
  const auto status = wait_exit(pid, 5s);
  if (!status) {
    kill(pid, SIGKILL);
    wait_exit(pid, 5s);
  }
  ASSERT_TRUE(reached) << "the round never reached the server";
  ASSERT_TRUE(status.has_value()) << "still running 5 s after Quit: " << quit;
  EXPECT_EQ(*status, 0);
  const auto log = program_log(home);
  EXPECT_NE(log.find("poll failed"), std::string::npos) << "the round did not end in the grace:\n" << log;
  EXPECT_NE(log.find("][INFO][qv_tray_lib::main_queue] a page event: dropped, the main loop has ended"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("off the main thread"), std::string::npos) << log;
}

// The program started by a test, killed and reaped when the test ends early:
// a failed check never leaves it running.
class Started {
 public:
  explicit Started(GPid pid) : m_pid(pid) {}
  ~Started() {
    if (m_pid == 0) return;
    kill(m_pid, SIGKILL);
    wait_exit(m_pid, 5s);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  GPid pid() const { return m_pid; }
  // Quit from the tray menu; the program is ended, and reaped, either way.
  Quit quit(std::chrono::milliseconds limit) {
    const GPid pid = std::exchange(m_pid, 0);
    return quit_from_the_menu(pid, limit);
  }
  // How the program ended, once it did within `limit`.
  std::optional<int> ended_within(std::chrono::milliseconds limit) {
    const auto status = wait_exit(m_pid, limit);
    if (status) m_pid = 0;
    return status;
  }

 private:
  GPid m_pid;
};

// Quitting through the tray menu while all that may hold it up waits at once:
// a clipboard manager that never answers the hand-over of text the program
// copied, a sync round inside a request the server never answers, and the
// new-ticket form's request for its options on the worker pool. The waits
// overlap: the program ends with status 0 within two seconds.
TEST(Executable, quits_within_two_seconds_while_the_clipboard_a_round_and_an_answer_all_wait) {
  REQUIRE_DISPLAY();
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus with a keyring";
  const qv_test::ClipboardLock alone;
  const ManagedDisplay managed;
  GdkDisplay* display = gdk_display_get_default();
  SilentServer silent;
  qv_test::TempDir home;
  const BoundAccount account(home, silent.port());
  ASSERT_TRUE(account.error().empty()) << account.error();
  ASSERT_TRUE(spin_until([&] { return !gdk_display_supports_clipboard_persistence(display); }));
  qv_test::Child manager({qv_test::k_python, "-c", qv_test::k_clipboard_manager, "silent", (home / "kept").string()});
  ASSERT_TRUE(manager.started()) << manager.error();
  ASSERT_TRUE(spin_until([&] { return gdk_display_supports_clipboard_persistence(display); }));

  Started program(spawn(home, {{"USER", account.user()}}));
  ASSERT_NE(program.pid(), 0);
  for (int i = 0; i < 400 && silent.connections() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GT(silent.connections(), 0) << "the round never reached the server";
  ASSERT_TRUE(open_from_the_tray(program.pid())) << "the window did not open";
  // a click on the empty queue gives the page the keyboard (the click is
  // tried again while the page may not take it yet); the new-ticket form asks
  // for its options and gives its title the keyboard
  const Window w = find_window();
  const std::string middle = std::to_string(w.x + w.width / 2) + " " + std::to_string(w.y + w.height / 2);
  for (int attempt = 0; attempt < 5 && silent.connections() < 2; ++attempt) {
    command_output("xdotool mousemove " + middle + " click 1 sleep 0.3 key ctrl+n");
    for (int i = 0; i < 40 && silent.connections() < 2; ++i) std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(silent.connections(), 2) << "the form's options never reached the server";
  const std::string text = "Copied before quitting";
  command_output("xdotool type --delay 10 '" + text + "' && xdotool key ctrl+a ctrl+c");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const auto holds = [&] {
    gchar* now = gtk_clipboard_wait_for_text(clipboard);
    const bool same = now && text == now;
    g_free(now);
    return same;
  };
  ASSERT_TRUE(spin_until(holds, 5s)) << "the copy never reached the clipboard";

  const Quit quit = program.quit(15s);
  ASSERT_TRUE(quit.status.has_value()) << "still running 15 s after Quit: " << quit.answer;
  EXPECT_EQ(*quit.status, 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(quit.took);
  std::printf("quit took: %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_LT(took, 2s);
}

// What arrives on `fd` until it holds `wanted`, the other end closed or
// `limit` passed, after `text` read before.
std::string read_until(int fd, std::string_view wanted, std::chrono::milliseconds limit, std::string text = {}) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (text.find(wanted) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Waits until the program's log file holds `wanted`.
bool logged(const qv_test::TempDir& home, std::string_view wanted, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (program_log(home).find(wanted) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Standard output a pipe, as under `> run.log`, `| tee` or a service manager:
// the tray line reaches the reader within a second of its writing, not when
// the program ends.
TEST(Executable, each_log_line_reaches_a_pipe_on_standard_output_as_it_is_written) {
  REQUIRE_DISPLAY();
  qv_test::TempDir home;
  int out = -1;
  Started program(spawn(home, {}, QV_TRAY_EXE, &out));
  ASSERT_NE(program.pid(), 0);
  ASSERT_GE(out, 0);
  // the file takes every line as it is written
  const std::string tray = "][qv_tray_lib::tray] tray: ";
  ASSERT_TRUE(logged(home, tray)) << program_log(home);
  const std::string piped = read_until(out, tray, 1s);
  EXPECT_NE(piped.find(tray), std::string::npos) << "a second after the file had the tray line, the pipe held:\n"
                                                 << piped;
  // the same lines, the file's first ones
  const std::string file = program_log(home);
  EXPECT_EQ(file.substr(0, piped.find('\n')), piped.substr(0, piped.find('\n')));
  close(out);
}

// A stop signal (a session's end, `kill`, Ctrl+C, a closed terminal) quits as
// the tray menu does. It comes while the server holds the first round's first
// answer back: the round ends inside the quit's grace and saves the store, and
// the program ends with status 0 after the quit's own line.
TEST(Executable, a_stop_signal_quits_as_the_tray_menu_does_and_the_round_under_way_saves_the_store) {
  REQUIRE_DISPLAY();
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus with a keyring";
  struct Case {
    int number;
    const char* name;
  };
  for (const Case c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}, Case{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(c.name);
    std::atomic<GPid> target{0};
    std::atomic<bool> sent{false};
    std::atomic<std::chrono::steady_clock::time_point> sent_at{};
    qv_test::TrackerFake server([&](const qv_test::TrackerFake::Seen& seen) {
      const std::string path = qv_test::path_of(seen.target);
      if (path == "/users/current.json" && !sent.exchange(true)) {
        for (int i = 0; i < 500 && target == 0; ++i) std::this_thread::sleep_for(10ms);
        sent_at = std::chrono::steady_clock::now();
        kill(target, c.number);
        std::this_thread::sleep_for(200ms);
      }
      return qv_test::quiet_answer(path);
    });
    qv_test::TempDir home;
    const BoundAccount account(home, server.url());
    ASSERT_TRUE(account.error().empty()) << account.error();
    Started program(spawn(home, {{"USER", account.user()}}));
    ASSERT_NE(program.pid(), 0);
    target = program.pid();
    std::optional<int> status;
    for (int i = 0; i < 300 && !status; ++i) status = program.ended_within(100ms);
    const auto took = std::chrono::steady_clock::now() - sent_at.load();
    ASSERT_TRUE(sent) << "the round never reached the server";
    ASSERT_TRUE(status.has_value()) << "still running 30 s after the signal:\n" << program_log(home);
    EXPECT_EQ(*status, 0);
    EXPECT_LT(took, 2s);
    const std::string log = program_log(home);
    const auto received = log.find(std::string("][INFO][qv_tray_lib] ") + c.name + " received\n");
    EXPECT_NE(received, std::string::npos) << log;
    EXPECT_NE(log.find("][INFO][qv_tray_lib] quitting\n", received), std::string::npos) << log;
    const auto store = store::load(home / ".local/share/com.brimwick.tray/store.json");
    ASSERT_TRUE(store.me.has_value()) << "the round did not save the store:\n" << log;
    EXPECT_EQ(store.me->id, 6U);
  }
}

// A second stop signal while the quit waits (a round inside a request that
// the server never answers keeps the loops past the quit's grace) ends the
// program at once, be it the same signal again or another one.
TEST(Executable, a_second_stop_signal_ends_the_program_at_once_while_the_quit_waits) {
  REQUIRE_DISPLAY();
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus with a keyring";
  struct Case {
    int first;
    int second;
  };
  for (const Case c : {Case{SIGTERM, SIGTERM}, Case{SIGTERM, SIGINT}, Case{SIGHUP, SIGTERM}}) {
    SCOPED_TRACE(std::string(strsignal(c.first)) + ", then " + strsignal(c.second));
    SilentServer silent;
    qv_test::TempDir home;
    const BoundAccount account(home, silent.port());
    ASSERT_TRUE(account.error().empty()) << account.error();
    Started program(spawn(home, {{"USER", account.user()}}));
    ASSERT_NE(program.pid(), 0);
    for (int i = 0; i < 400 && silent.connections() == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GT(silent.connections(), 0) << "the round never reached the server";

    kill(program.pid(), c.first);
    ASSERT_TRUE(logged(home, "][INFO][qv_tray_lib] quitting\n", 5s)) << program_log(home);
    const auto second = std::chrono::steady_clock::now();
    kill(program.pid(), c.second);
    const auto status = program.ended_within(5s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - second);
    ASSERT_TRUE(status.has_value()) << "still running 5 s after the second signal";
    // ended by the second signal itself, not by the quit reaching its deadline
    EXPECT_EQ(*status, 128 + c.second);
    EXPECT_LT(took, 500ms);
  }
}

}  // namespace
