// The UI language of the native side: one process-wide flag, English until
// the window first calls `set_language`, and the choice between the two texts
// of every user-visible pair.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/lang.hpp"

namespace qv_tray_lib::lang {

// Set while the window speaks Polish. Written only by `set_language`; read
// without a lock by whatever builds a user text, at the moment it builds it.
inline std::atomic<bool> POLISH{false};

inline bool polish() { return POLISH.load(std::memory_order_relaxed); }

// A copy of the Polish text while the flag is set, else of the English one.
std::string pick(std::string_view en, std::string_view pl);

// The Polish plural form for `n`: `one` for 1; `few` when n ends in 2, 3 or 4
// but not in 12, 13 or 14; `many` otherwise (0, 5-21, 25, 111, ...).
std::string_view plural(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many);

// What switching the language reaches besides the flag.
struct LanguageTargets {
  // Builds the tray menu anew (it reads the flag) and installs it; empty while
  // there is no tray icon. An error is returned as its text.
  std::function<std::expected<void, std::string>()> rebuild_tray_menu;
  // Emits the snapshot again, so its native texts follow the new language.
  std::function<void()> emit_snapshot;
};

// The `set_language` command: sets the flag, rebuilds the tray menu and emits
// the snapshot; answers null. A failing tray menu ends it with that error's
// text (untranslated): the flag stays set and no snapshot is emitted.
std::expected<qv_core::json::Value, std::string> set_language(qv_core::lang::Lang lang,
                                                              const LanguageTargets& targets);

}  // namespace qv_tray_lib::lang
