// A stored ticket as Markdown for pasting into a chat: heading, address, the
// fields, the description and the last ten history entries.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <date/tz.h>

#include "base/json.hpp"
#include "model/lookups.hpp"
#include "model/model.hpp"
#include "shell/desktop.hpp"
#include "state/bind.hpp"

namespace qv_tray_lib::markdown {

// The ticket as Markdown. `base` is the server's address (trailing "/"s are
// dropped); history times are local times of `zone` at each entry's own
// instant, so entries on both sides of a daylight-saving change are right.
// `hide_names` leaves people's names out; labels follow `polish`. Values are
// written as stored, without Markdown escaping. Never fails.
std::string copy_markdown(const qv_core::model::Issue& issue, const qv_core::model::Lookups& lookups,
                          std::string_view base, const date::time_zone& zone, bool hide_names, bool polish);

}  // namespace qv_tray_lib::markdown

namespace qv_tray_lib::commands {

// `copy_for_chat`: the stored ticket as Markdown on the clipboard; answers
// null. Fails with the connect text without a bound server, with "That ticket
// is no longer in your lists" (or its Polish twin) when it is not stored
// (the clipboard is left alone), or with the clipboard's own text.
std::expected<qv_core::json::Value, std::string> copy_for_chat(const app::Handle& app, desktop::Clipboard* clipboard,
                                                               std::uint64_t id);

}  // namespace qv_tray_lib::commands
