// release: where updates come from, feedback reports and the copy of older
// versions' data. May use every other folder of core/.
//
// Where updates come from: the rules for the update server's origin, the
// manifest's address on it, and the order of version texts.
#pragma once

#include <optional>
#include <string_view>

#include "base/url.hpp"

namespace qv_core::release {

// The URL of `text` when it is a bare https origin: scheme exactly "https",
// no user name or password, path "/" (written or not), no query, no
// fragment; a port is allowed. None otherwise, also when it does not parse.
std::optional<url::Url> origin(std::string_view text);

// "{origin}/{word}/latest.json" ("tray" for this application); none when
// `base` is not a bare https origin.
std::optional<url::Url> manifest_endpoint(std::string_view base, std::string_view word);

// Whether both texts parse and share scheme, host and port (the scheme's
// default port filled in).
bool same_origin(std::string_view a, std::string_view b);

// Semantic-version order: -1, 0 or 1 as `a` is older, equal or newer than `b`
// (a pre-release is older than its release; build metadata is ignored). None
// when either text is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace qv_core::release
