// Links found in ticket text, read the way a browser reads them: whether a link
// names its own scheme, and where a relative one points against the server.
// The parsing itself is the url module's; this adds the relative forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace qv_core::relative_url {

// The server address that relative links resolve against: an absolute http or
// https address; none for any other scheme or text that does not parse.
std::optional<url::Url> parse_base(std::string_view text);

// The link as a browser cleans it first: C0 controls and spaces removed at both
// ends, tabs and line breaks removed everywhere.
std::string strip(std::string_view link);

// The scheme a (stripped) link names, in lower case; none for a relative link.
std::optional<std::string> scheme_of(std::string_view stripped);

// The absolute address of a relative (stripped) link ("x", "../x", "/x", "//host/x",
// "?q", "#f" or ""), written as a browser writes it. None when the result does
// not parse (such as "//" with no host).
std::optional<std::string> resolve(const url::Url& base, std::string_view stripped);

}  // namespace qv_core::relative_url
