// What every ticket and creation command starts with: the shared client of the
// bound server (or the text asking for a key), and server failures worded for
// the window in its current language.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "state/bind.hpp"
#include "tracker/qv_client.hpp"

namespace qv_tray_lib::commands {

// The bound server's shared client (one per server, key and flavour, so
// commands running together share its connections and memory), or "Connect
// your API key first" in the UI language. Takes the store's lock for a moment:
// call it before taking that lock, never while holding it. Makes no request.
std::expected<std::shared_ptr<qv_core::qv_client::QvClient>, std::string> client(const app::Handle& app);

// The window's text for a server failure: the English display text as it is,
// or its Polish wording naming the server's flavour. A refusal's own message
// passes through in both languages.
std::string api_error(qv_core::qv_client::ApiError error);

// "That ticket is no longer in your lists", or its Polish twin.
std::string gone();

}  // namespace qv_tray_lib::commands
