/*
 * Turns the store and the window's saved state into JSON files and back. Loading goes from bytes
 * through the parser and a mending pass over the raw JSON to a decode by the nested from_json
 * methods; saving goes through to_json, a dump and a write by way of a temporary file. Mending has
 * to come before the decode, because StoreData::from_json gives one verdict for the whole
 * document. The functions that forget, mark and learn change a StoreData in memory only, so their
 * effect lasts past a restart only if the caller saves afterwards.
 */
#include "state/store.hpp"

#include <algorithm>
#include <initializer_list>

#include "base/log.hpp"
#include "base/text.hpp"

namespace qv_tray_lib::store {

using qv_core::shared::IoError;
using qv_core::shared::Status;
namespace shared = qv_core::shared;
namespace model = qv_core::model;

namespace {

// Starting from an explicit array makes an empty list come out as [] and not as null.
json::Value role_list(const std::vector<model::RoleRule>& roles) {
  json::Value out = json::Value::array();
  for (const auto& r : roles) out.push_back(r.to_json());
  return out;
}

// The object with its keys in ascending byte order at every depth; a key given
// twice keeps its last value.
json::Value sorted(const json::Value& v) {
  // Array items keep their order, since it carries meaning; only the objects inside them are
  // sorted.
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& item : v) out.push_back(sorted(item));
    return out;
  }
  if (!v.is_object()) return v;
  const std::vector<json::Member> members = json::members_of(v);
  // Sorting pointers leaves the members, which may hold whole subtrees, where they are. `members`
  // must outlive `order` and stay unchanged while it is used.
  std::vector<const json::Member*> order;
  order.reserve(members.size());
  for (const auto& m : members) order.push_back(&m);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
  json::Value out = json::Value::object();
  for (const auto* m : order) json::append_member(out, m->key, sorted(m->value));
  return out;
}

// `path` with its extension replaced: store.json -> store.json.tmp.
fs::path temp_of(const fs::path& path) {
  fs::path out = path;
  out.replace_extension("json.tmp");
  return out;
}

// Shared by both savers. A bare file name has no parent, so there is no directory to create then.
// A directory that cannot be made comes back as an error before anything is written, so a file
// already at `path` is left alone.
Status write_whole(const fs::path& path, const std::string& bytes) {
  const fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(shared::os_error(ec, dir));
  }
  return shared::replace(temp_of(path), path, bytes);
}

// Keeps the damaged file's settings and tickets recoverable: the next save
// replaces "store.json" with the default store.
void keep_damaged(const fs::path& path, const std::string& bytes, const json::Error& error) {
  auto logger = qv_core::log::get("qv_tray_lib::store");
  const fs::path bad = shared::bad_path(path);
  // A path without a directory part means the working directory, which the writer is given as "."
  // instead of an empty path.
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  auto kept = shared::write_file(dir, bad.filename().string(), bytes);
  if (kept) {
    logger->error("reading store failed, kept a copy as {}: {}", bad.string(), error.message);
  } else {
    logger->error("reading store failed: {}; keeping a copy failed: {}", error.message, kept.error().text());
  }
}

// Members of `object` at `key` that fail `read`, one by one: each such member
// is removed and named in `reset` (as "path.key: error"). Answers false when
// `object` is not an object.
template <class Read>
bool drop_unreadable(json::Value& object, std::initializer_list<std::string_view> keys, const std::string& path,
                     std::vector<std::string>& reset, Read read) {
  if (!object.is_object()) return false;
  for (std::string_view key : keys) {
    // Looked up afresh for every key, as erasing a member may invalidate iterators into the
    // object. A missing key is no error and is not reported.
    auto it = object.find(std::string(key));
    if (it == object.end()) continue;
    if (auto error = read(key, *it)) {
      reset.push_back(path + "." + std::string(key) + ": " + *error);
      object.erase(it);
    }
  }
  return true;
}

template <class T>
std::optional<std::string> error_of(const json::Value& v) {
  // Decodes only for the verdict: the value is dropped, and nullopt means that it reads well.
  auto r = json::decode<T>(v);
  if (r) return std::nullopt;
  return r.error().message;
}

// The reminder settings and the time state are small records the user can
// lose nothing by resetting, while the rest of the store holds the user's
// settings and tickets: a wrong value there resets its own key, not the store.
// A failure the key-by-key pass cannot mend resets the whole record.
std::vector<std::string> mend_small_records(json::Value& doc) {
  std::vector<std::string> reset;
  if (!doc.is_object()) return reset;
  auto settings = doc.find("settings");
  if (settings != doc.end() && settings->is_object()) {
    auto reminders = settings->find("reminders");
    // A record that reads as a whole is left untouched. Otherwise each key is tried alone: with
    // "on" holding a list and "times" a good list of strings, only "on" is erased and reported as
    // "settings.reminders.on: ...", and the decode later fills in its default.
    if (reminders != settings->end() && error_of<qv_core::reminders::ReminderSettings>(*reminders)) {
      drop_unreadable(*reminders, {"on", "times", "at"}, "settings.reminders", reset,
                      [](std::string_view key, const json::Value& v) {
                        if (key == "on") return error_of<bool>(v);
                        if (key == "times") return error_of<std::vector<std::string>>(v);
                        return error_of<std::optional<std::string>>(v);
                      });
      // Still failing here means the fault lies outside the three keys, for instance a record that
      // is not an object at all, so the whole record goes.
      if (auto still = error_of<qv_core::reminders::ReminderSettings>(*reminders)) {
        reset.push_back("settings.reminders: " + *still);
        settings->erase(reminders);
      }
    }
  }
  auto time = doc.find("time");
  if (time != doc.end() && error_of<remind::TimeCheck>(*time)) {
    if (time->is_object()) {
      // "sent" is mended from the inside before the pass over "time" below judges it. In the other
      // order one bad "gaps" would cost a good "endOfDay" too. A "sent" that is no object passes
      // through here unchanged and is then dropped whole by that pass.
      auto sent = time->find("sent");
      if (sent != time->end() && error_of<qv_core::reminders::Sent>(*sent)) {
        drop_unreadable(*sent, {"gaps", "endOfDay"}, "time.sent", reset, [](std::string_view key, const json::Value& v) {
          // The value is wrapped in an object holding just this key and read as a Sent, so the
          // record's own rules judge it and an error is laid to this key, not to its neighbour.
          json::Value one = json::Value::object();
          one[std::string(key)] = v;
          return error_of<qv_core::reminders::Sent>(one);
        });
      }
      drop_unreadable(*time, {"sent", "earlier", "today"}, "time", reset, [](std::string_view key, const json::Value& v) {
        if (key == "sent") return error_of<qv_core::reminders::Sent>(v);
        return error_of<std::vector<qv_core::reminders::ShortDay>>(v);
      });
    }
    if (auto still = error_of<remind::TimeCheck>(*time)) {
      reset.push_back("time: " + *still);
      doc.erase(time);
    }
  }
  return reset;
}

}  // namespace

std::expected<Settings, json::Error> Settings::from_json(const json::Value& v) {
  json::Reader r(v, "struct Settings");
  Settings out;
  // The fallback is the member's own initialiser, 3, so that default is kept in one place; the
  // flags below repeat theirs.
  out.poll_minutes = r.defaulted<std::uint32_t>("pollMinutes", out.poll_minutes);
  out.notifications = r.defaulted<bool>("notifications", true);
  out.launch_at_login = r.defaulted<bool>("launchAtLogin", true);
  out.hide_names = r.defaulted<bool>("hideNames", true);
  out.roles = r.defaulted<std::vector<model::RoleRule>>("roles");
  out.reminders = r.defaulted<qv_core::reminders::ReminderSettings>("reminders");
  out.plan = r.defaulted<bool>("plan", true);
  return r.done(std::move(out));
}

json::Value Settings::to_json() const {
  json::Value out = json::Value::object();
  out["pollMinutes"] = poll_minutes;
  out["notifications"] = notifications;
  out["launchAtLogin"] = launch_at_login;
  out["hideNames"] = hide_names;
  out["roles"] = role_list(roles);
  out["reminders"] = reminders.to_json();
  out["plan"] = plan;
  return out;
}

std::expected<IssueRecord, json::Error> IssueRecord::from_json(const json::Value& v) {
  json::Reader r(v, "struct IssueRecord");
  IssueRecord out;
  // These two have no default: a record lacking either fails, and with it the whole store. The
  // accepted mark may be absent and then counts as 0.
  out.issue = r.required<model::Issue>("issue");
  out.last_seen_journal_id = r.required<Id>("last_seen_journal_id");
  out.accepted_journal_id = r.defaulted<Id>("accepted_journal_id", 0);
  return r.done(std::move(out));
}

json::Value IssueRecord::to_json() const {
  json::Value out = json::Value::object();
  out["issue"] = issue.to_json();
  out["last_seen_journal_id"] = last_seen_journal_id;
  out["accepted_journal_id"] = accepted_journal_id;
  return out;
}

std::expected<Widget, json::Error> Widget::from_json(const json::Value& v) {
  json::Reader r(v, "struct Widget");
  Widget out;
  out.x = r.required<double>("x");
  out.y = r.required<double>("y");
  return r.done(out);
}

json::Value Widget::to_json() const {
  json::Value out = json::Value::object();
  out["x"] = x;
  out["y"] = y;
  return out;
}

std::expected<StoreData, json::Error> StoreData::from_json(const json::Value& v) {
  json::Reader r(v, "struct StoreData");
  StoreData out;
  out.settings = r.defaulted<Settings>("settings");
  out.me = r.optional<model::Me>("me");
  out.lookups = r.defaulted<model::Lookups>("lookups");
  out.issues = r.defaulted<std::map<Id, IssueRecord>>("issues");
  // Read as a list and turned into a set, so ids given twice collapse into one; to_json writes
  // them back in ascending order.
  const auto needs = r.defaulted<std::vector<Id>>("needs_you");
  out.needs_you = std::set<Id>(needs.begin(), needs.end());
  out.baseline_done = r.defaulted<bool>("baseline_done", false);
  out.last_sync = r.optional<std::string>("last_sync");
  out.time = r.defaulted<remind::TimeCheck>("time");
  out.base_url = r.optional<std::string>("base_url");
  out.widget = r.optional<Widget>("widget");
  return r.done(std::move(out));
}

json::Value StoreData::to_json() const {
  json::Value out = json::Value::object();
  out["settings"] = settings.to_json();
  out["me"] = json::or_null(me, [](const model::Me& m) { return m.to_json(); });
  out["lookups"] = lookups.to_json();
  out["issues"] = json::id_map(issues, [](const IssueRecord& r) { return r.to_json(); });
  json::Value needs = json::Value::array();
  for (Id id : needs_you) needs.push_back(id);
  out["needs_you"] = std::move(needs);
  out["baseline_done"] = baseline_done;
  out["last_sync"] = json::or_null(last_sync, [](const std::string& s) { return s; });
  out["time"] = time.to_json();
  out["base_url"] = json::or_null(base_url, [](const std::string& s) { return s; });
  out["widget"] = json::or_null(widget, [](const Widget& w) { return w.to_json(); });
  return out;
}

StoreData load(const fs::path& path) {
  auto bytes = shared::detail::read_bytes(path, k_store_cap);
  if (!bytes || !*bytes) return StoreData{};
  auto doc = json::parse(**bytes);
  // Starts out as a failure, so the single check further down covers both a parse error and a
  // decode error. The empty error used for a good parse is overwritten by the decode.
  std::expected<StoreData, json::Error> store = std::unexpected(doc ? json::Error{} : doc.error());
  if (doc) {
    const auto reset = mend_small_records(*doc);
    store = json::decode<StoreData>(*doc);
    // The resets are reported only when the store is kept. If the decode failed anyway,
    // keep_damaged does the logging.
    if (store && !reset.empty()) {
      std::string what;
      for (const auto& r : reset) what += (what.empty() ? "" : "; ") + r;
      qv_core::log::get("qv_tray_lib::store")->warn("reading store: reset to the default: {}", what);
    }
  }
  if (!store) {
    // The copy is made from the bytes as read, not from the mended document, so it still holds the
    // values that were reset.
    keep_damaged(path, **bytes, store.error());
    return StoreData{};
  }
  return std::move(*store);
}

Status save(const fs::path& path, const StoreData& store) {
  std::string bytes;
  // The dump is finished before the disk is touched: if it throws, the caller gets invalid_data
  // and the file on disk stays as it was.
  try {
    bytes = json::dump(store.to_json());
  } catch (const std::exception& e) {
    return std::unexpected(IoError{shared::IoKind::invalid_data, e.what(), 0});
  }
  return write_whole(path, bytes);
}

void forget_server(StoreData& store) {
  // Built from defaults, so a field added to StoreData is forgotten unless it is carried over
  // here. The settings are moved out of `store` before it is overwritten. `base_url` ends up
  // empty, and setting the new one is left to the caller.
  StoreData fresh;
  fresh.settings = std::move(store.settings);
  fresh.settings.roles.clear();
  fresh.widget = store.widget;
  store = std::move(fresh);
}

// Moves only the seen mark: a ticket whose newest journal is 12 gets 12, while its accepted mark
// and `needs_you` stay as they are.
void mark_read(StoreData& store, Id id) {
  auto it = store.issues.find(id);
  if (it == store.issues.end()) return;
  it->second.last_seen_journal_id = model::max_journal(it->second.issue);
}

void mark_all_read(StoreData& store) {
  for (auto& [id, record] : store.issues) record.last_seen_journal_id = model::max_journal(record.issue);
}

void learn(StoreData& store) {
  std::vector<const model::Issue*> tickets;
  tickets.reserve(store.issues.size());
  // These point into the map's records, so `issues` must not change before compute has run. The
  // look-up tables are refreshed second because that step works from the norms just computed. A
  // freshly loaded store has empty norms until this is called.
  for (const auto& [id, record] : store.issues) tickets.push_back(&record.issue);
  store.norms = qv_core::norms::compute(tickets, qv_core::dates::local_zone());
  store.norms.learn_resolved(store.lookups);
}

json::Value load_ui_state(const fs::path& dir) {
  auto bytes = shared::detail::read_bytes(dir / "ui-tray.json");
  if (!bytes || !*bytes) return json::Value::object();
  auto value = json::parse(**bytes);
  // Valid JSON of another shape, such as [1, 2], also gives the empty object, so callers can rely
  // on getting an object.
  if (!value || !value->is_object()) return json::Value::object();
  return sorted(*value);
}

Status save_ui_state(const fs::path& dir, const json::Value& state) {
  std::string bytes;
  try {
    // Sorting first makes the bytes independent of the order in which the window listed its keys.
    bytes = json::dump(sorted(state));
  } catch (const std::exception& e) {
    return std::unexpected(IoError{shared::IoKind::invalid_data, e.what(), 0});
  }
  // the JSON reader refuses such text: written, the file would no longer read
  if (!qv_core::text::valid_utf8(bytes)) {
    return std::unexpected(IoError{shared::IoKind::invalid_data, "the window state holds text that is not valid UTF-8", 0});
  }
  return write_whole(dir / "ui-tray.json", bytes);
}

}  // namespace qv_tray_lib::store
