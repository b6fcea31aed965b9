// Checks minisign signatures (Ed25519, over the BLAKE2b-512 hash of the data
// or, in the legacy form, over the data itself) against one public key.
// Keys and signatures come as the Base64 text of their minisign documents,
// as the update manifest and the built-in key carry them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv_core::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the Base64 text of a two-line public-key document (a comment line,
// then the key line). Fails with a text saying what is wrong.
std::expected<PublicKey, std::string> read_public_key(std::string_view base64_document);

// Checks `data` against the Base64 text of a four-line signature document:
// the algorithm, the key id (it must be `key`'s), the signature, and the
// global signature over the signature and the trusted comment. Success only
// when all of them hold; otherwise a text saying which one failed.
std::expected<void, std::string> verify(std::string_view data, std::string_view base64_signature, const PublicKey& key);

// The trusted comment of the same document, once its key id is `key`'s and
// the global signature over the signature and the comment checks; the data
// itself is not looked at (`verify` does that). So the comment can be read
// before the package is fetched, and it belongs to any data `verify` passes
// with this document. Fails with the text `verify` would give for the part
// that fails.
std::expected<std::string, std::string> trusted_comment(std::string_view base64_signature, const PublicKey& key);

// Standard Base64 (with padding) of `bytes`; the decoder answers none for
// anything else (white space and missing padding included).
std::string base64(std::string_view bytes);
std::optional<std::string> unbase64(std::string_view text);

}  // namespace qv_core::minisign
