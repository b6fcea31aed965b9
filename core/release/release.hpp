// release: where updates come from, feedback reports and the copy of older
// versions' data. May use every other folder of core/.
//
// Where updates come from: the rules for the update server's origin, the
// manifest's address on it, the order of version texts, and what a package's
// signature says about how new it is.
#pragma once

#include <chrono>
#include <optional>
#include <string>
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

// What the trusted comment of a package's signature says about the package.
// minisign writes "timestamp:<unix>\tfile:<name>" (0.11 adds "\thashed"); the
// maker's signer adds "\tversion:<version>". Fields are split at tabs; the
// first of each name counts, unknown ones are skipped.
struct Signed {
  // "version:" when there is one, else the version that ends the "file:" name
  // after a "-" ("qv-tray-0.100.0"); a leading "v" is dropped. Not checked here.
  std::optional<std::string> version;
  std::optional<std::chrono::sys_seconds> timestamp;  // "timestamp:" in Unix seconds
  bool operator==(const Signed&) const = default;
};
Signed read_trusted_comment(std::string_view comment);

// Whether a package is newer than the running build, decided on what its
// signature covers only:
// - its signed version reads and is newer than `running` in version order;
// - when the signature has a time and the running build knows when it was
//   made (`built_at`), it was not signed before that: an older signature is
//   an older build, whatever version it names;
// - a signature that names no version (or none that reads) is refused: its
//   time alone cannot tell a newer build from a later one of an older line.
// The manifest's own "version" never makes a package newer. What it can still
// do: hold an update back (name no newer version, or not answer), and choose
// which of the newer signed builds is offered, with any notes.
enum class Newer { yes, not_newer, signed_before_build, no_version };
Newer newer_by_signature(const Signed& signed_as, std::string_view running,
                         std::optional<std::chrono::sys_seconds> built_at);

}  // namespace qv_core::release
