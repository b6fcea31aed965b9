/*
 * Carries out the window's copy and open commands: each builds or checks a link, then passes it to
 * the clipboard or the opener. Success comes back as JSON null and failure as a text. Links to a
 * ticket on the server need a bound address first, while those for the companion application do
 * not and share one failure text.
 */
#include "state/open_commands.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/dates.hpp"
#include "state/remind.hpp"
#include "state/server_commands.hpp"
#include "state/ui_lang.hpp"

namespace qv_tray_lib::commands {

using qv_core::json::Value;
using Answer = std::expected<Value, std::string>;

namespace {

Answer done(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return Value(nullptr);
}

Answer to_clipboard(desktop::Clipboard* clipboard, std::string text) {
  if (!clipboard) return std::unexpected(std::string("no clipboard on this desktop"));
  return done(clipboard->set_text(std::move(text)));
}

Answer to_opener(desktop::Opener* opener, const std::string& uri) {
  if (!opener) return std::unexpected(std::string("no application opener on this desktop"));
  return done(opener->open_uri(uri));
}

}  // namespace

// The slash is added here, so `base` must come without one at its end: base B and id 42 give
// B/issues/42.
std::string ticket_link(const std::string& base, std::uint64_t id) { return fmt::format("{}/issues/{}", base, id); }

std::string team_link(std::uint64_t id) { return fmt::format("zedodo://issues/{}", id); }

Answer copy_text(desktop::Clipboard* clipboard, std::string text) { return to_clipboard(clipboard, std::move(text)); }

Answer copy_link(const app::Handle& app, desktop::Clipboard* clipboard, std::uint64_t id) {
  auto address = commands::base(app);
  if (!address) return std::unexpected(std::move(address.error()));
  return to_clipboard(clipboard, ticket_link(*address, id));
}

Answer open_in_qv(const app::Handle& app, desktop::Opener* opener, std::uint64_t id) {
  auto address = commands::base(app);
  if (!address) return std::unexpected(std::move(address.error()));
  return to_opener(opener, ticket_link(*address, id));
}

// A missing opener and a failed opening end in the same message, since the error from `to_opener`
// is dropped.
Answer open_companion(desktop::Opener* opener, const std::string& link) {
  // the system's text ("no handler for zedodo") means nothing to the user
  if (to_opener(opener, link)) return Value(nullptr);
  return std::unexpected(lang::pick("Could not open Brimwick. Is it installed?",
                                    "Nie udało się otworzyć Brimwicka. Sprawdź, czy aplikacja jest zainstalowana."));
}

Answer open_in_team(desktop::Opener* opener, std::uint64_t id) { return open_companion(opener, team_link(id)); }

Answer open_my_time(const app::Handle& app, desktop::Opener* opener) {
  std::string link;
  {
    // The lock lasts only for this block: the link is built from the store under it, and the
    // opener is called after its release, so a slow desktop does not hold up other users of the
    // store.
    auto store = app.state.store.lock();
    // A copy, because today's entries are appended to it and the store must stay as it is.
    std::vector<qv_core::reminders::ShortDay> days = store->time.earlier;
    days.insert(days.end(), store->time.today.begin(), store->time.today.end());
    link = remind::my_time_link(days, qv_core::dates::local_date(qv_core::dates::now()));
  }
  return open_companion(opener, link);
}

Answer open_external(desktop::Opener* opener, const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return std::unexpected(lang::pick("Only web links can be opened", "Można otwierać tylko linki do stron"));
  }
  return to_opener(opener, url);
}

}  // namespace qv_tray_lib::commands
