// Which addresses the window's page may load, and which ones leave for the
// system's browser.
#pragma once

#include <string>
#include <string_view>

namespace qv_tray_lib::shell {

// The custom scheme that serves the embedded front end.
inline constexpr std::string_view k_scheme = "brimwick";
inline constexpr std::string_view k_origin = "brimwick://localhost";

// The address of an asset path ("index.html" → "brimwick://localhost/index.html").
std::string page_address(std::string_view path);

// True for the application's own pages (the custom scheme's origin).
bool is_own_page(std::string_view address);

// True for http and https addresses with a host: the only ones handed to the
// system's handler when the page tries to leave the application's pages.
bool opens_externally(std::string_view address);

}  // namespace qv_tray_lib::shell
