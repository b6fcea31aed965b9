/*
 * Picks texts by the process-wide language flag and switches that flag, then has the tray menu and
 * the snapshot follow it.
 */
#include "state/ui_lang.hpp"

namespace qv_tray_lib::lang {

std::string pick(std::string_view en, std::string_view pl) { return std::string(polish() ? pl : en); }

std::string_view plural(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many) {
  return qv_core::lang::plural(n, one, few, many);
}

std::expected<qv_core::json::Value, std::string> set_language(qv_core::lang::Lang lang,
                                                              const LanguageTargets& targets) {
  // Stored first, because the menu rebuild reads it while building its texts. Relaxed order is
  // enough: the flag does not publish other data.
  POLISH.store(lang == qv_core::lang::Lang::pl, std::memory_order_relaxed);
  if (targets.rebuild_tray_menu) {
    auto rebuilt = targets.rebuild_tray_menu();
    if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  }
  if (targets.emit_snapshot) targets.emit_snapshot();
  return qv_core::json::Value(nullptr);
}

}  // namespace qv_tray_lib::lang
