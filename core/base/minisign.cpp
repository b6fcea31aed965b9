/*
 * Decodes minisign key and signature documents and checks them with libsodium. verify and
 * trusted_comment share one path: read_document splits the document and matches its key id to the
 * key, and check_global then ties the comment to the signature. verify puts the check of the data
 * between those two steps. Each step hands back its own error text, and the first failure ends the
 * call.
 */
#include "base/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/text.hpp"

namespace qv_core::minisign {

namespace {

constexpr std::string_view k_trusted_prefix = "trusted comment: ";

bool ready() {
  // The function-local static runs sodium_init once, even when threads arrive together. It answers
  // 1 when the library was already initialised, hence `>= 0`.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The lines of a document, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view doc) {
  // Trailing empty lines are dropped, so a final newline does not upset the line counts the
  // readers compare; an empty line in the middle stays and counts. The views point into `doc`,
  // which must outlive them.
  std::vector<std::string_view> out;
  for (auto line : text::split(doc, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string base64(std::string_view in) {
  ready();
  // The encoded length includes a terminating NUL: 3 input bytes ask for 5 characters, and 4
  // remain after the pop_back.
  std::string out(sodium_base64_encoded_len(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes(in), in.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::optional<std::string> unbase64(std::string_view text) {
  ready();
  // An upper bound, cut to the real length at the end. The extra 3 bytes cover what the division
  // drops: 56 characters give room for 45 bytes, where a key line needs 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Given an end pointer, sodium_base642bin stops at the first character outside the alphabet and
  // still reports success. Comparing the end with the input's end is what rejects trailing text.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::expected<PublicKey, std::string> read_public_key(std::string_view base64_document) {
  const auto doc = unbase64(base64_document);
  if (!doc) return std::unexpected(std::string("the public key is not Base64"));
  const auto lines = lines_of(*doc);
  if (lines.size() != 2) return std::unexpected(std::string("the public key is not a minisign key document"));
  const auto raw = unbase64(lines[1]);
  // 42 bytes are the 2-byte algorithm, the 8-byte key id and the 32-byte key, which gives the copy
  // offsets 2 and 10. The size is tested first, so the copies stay in range.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

namespace {

// A signature document read and matched to the key, not yet checked.
struct Document {
  std::string sig;  // algorithm, key id, then the 64-byte signature
  std::string comment;
  std::string global;
};

std::expected<Document, std::string> read_document(std::string_view base64_signature, const PublicKey& key) {
  if (!ready()) return std::unexpected(std::string("the signature library did not start"));
  const auto doc = unbase64(base64_signature);
  if (!doc) return std::unexpected(std::string("the signature is not Base64"));
  const auto lines = lines_of(*doc);
  if (lines.size() != 4 || !lines[2].starts_with(k_trusted_prefix))
    return std::unexpected(std::string("the signature is not a minisign signature document"));
  auto sig = unbase64(lines[1]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; later code relies on this size
  // when it reads from offset 10.
  if (!sig || sig->size() != 74) return std::unexpected(std::string("the signature line is malformed"));
  const std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg != "ED" && alg != "Ed") return std::unexpected(std::string("the signature algorithm is not supported"));
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected(std::string("the signature was made with another key"));
  // The comment and global signature are copied into strings because the lines are views into
  // `doc`, which ends with this function.
  return Document{std::move(*sig), std::string(lines[2].substr(k_trusted_prefix.size())), std::string(lines[3])};
}

// The trusted comment is signed together with the signature itself.
std::expected<void, std::string> check_global(const Document& d, const PublicKey& key) {
  const auto global = unbase64(d.global);
  if (!global || global->size() != crypto_sign_BYTES) return std::unexpected(std::string("the global signature is malformed"));
  // The signed message is the bare 64-byte signature followed by the comment text, without the
  // algorithm, the key id or the "trusted comment: " prefix.
  std::string signed_part(d.sig.data() + 10, 64);
  signed_part.append(d.comment);
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_part), signed_part.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the trusted comment does not match its signature"));
  return {};
}

}  // namespace

std::expected<void, std::string> verify(std::string_view data, std::string_view base64_signature, const PublicKey& key) {
  const auto d = read_document(base64_signature, key);
  if (!d) return std::unexpected(d.error());
  const auto* signature = bytes(d->sig) + 10;
  int checked;
  if (d->sig.starts_with("ED")) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // The output size passed here selects the 64-byte BLAKE2b digest; that digest, not the data,
    // is then the signed message.
    crypto_generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature, bytes(data), data.size(), key.key.data());
  }
  if (checked != 0) return std::unexpected(std::string("the signature does not match the data"));
  return check_global(*d, key);
}

std::expected<std::string, std::string> trusted_comment(std::string_view base64_signature, const PublicKey& key) {
  const auto d = read_document(base64_signature, key);
  if (!d) return std::unexpected(d.error());
  if (auto ok = check_global(*d, key); !ok) return std::unexpected(ok.error());
  return d->comment;
}

}  // namespace qv_core::minisign
