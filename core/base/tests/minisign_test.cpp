/*
 * Checks minisign verification from two sides. Most tests build keys and documents in memory with
 * Signer, whose parts can be spoiled one at a time, and compare the exact error; the last one runs
 * the real minisign tool, so that Signer and the verifier can't merely agree with each other. Both
 * sides pass documents as Base64 text, and a public key has to be read before a signature is
 * checked against it.
 */
#include "base/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/tests/minisign_signer.hpp"
#include "base/tests/test_support.hpp"

namespace ms = qv_core::minisign;

namespace {

// The literal is split because E is a hex digit and would otherwise join the \x7f escape. The
// length is given (1 + 17 + 1 + 10 = 29) because construction from a plain C string would stop at
// the NUL; it must change with the text.
const std::string k_package = std::string("\x7f" "ELF package bytes\0with a NUL", 29);

// Works on a copy, so the caller's string stays intact. XOR with 1 changes the byte whatever its
// value; `at` must be below the size.
std::string flipped(std::string s, std::size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x01);
  return s;
}

}  // namespace

TEST(Minisign, verifies_prehashed_and_legacy_signatures_and_refuses_each_spoiled_part) {
  const qv_test::Signer signer;
  const qv_test::Signer other;
  const auto key = ms::read_public_key(signer.public_key());
  ASSERT_TRUE(key) << key.error();

  const std::string hashed_sig = signer.sign_raw(qv_test::Signer::blake2b(k_package));
  std::array<unsigned char, 8> wrong_id{};
  std::memcpy(wrong_id.data(), key->key_id.data(), 8);
  // XOR with 0xFF can't give the same byte back, so this id is sure to differ from the key's.
  wrong_id[0] ^= 0xFF;

  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    std::optional<std::string> error;  // none: verifies
  };
  // Each refused row breaks one thing and keeps the rest valid, so its message shows which check
  // caught it. For example, "another key under this key id" carries the signer's id and a good
  // global signature, so only the data signature can fail. "Legacy signature marked prehashed"
  // signs the raw bytes but is tagged ED, so it is checked against the BLAKE2b hash and doesn't
  // match.
  const Case cases[] = {
      {"prehashed", k_package, signer.sign(k_package), std::nullopt},
      {"legacy", k_package, signer.sign(k_package, true), std::nullopt},
      {"empty package", "", signer.sign(""), std::nullopt},
      {"flipped byte in the package", flipped(k_package, 3), signer.sign(k_package), "the signature does not match the data"},
      {"legacy, flipped byte", flipped(k_package, 0), signer.sign(k_package, true), "the signature does not match the data"},
      {"wrong key id", k_package, signer.document(hashed_sig, false, "t", "t", &wrong_id),
       "the signature was made with another key"},
      {"another key under this key id", k_package,
       signer.document(other.sign_raw(qv_test::Signer::blake2b(k_package)), false, "t", "t"),
       "the signature does not match the data"},
      {"trusted comment changed", k_package, signer.document(hashed_sig, false, "timestamp:1", "timestamp:2"),
       "the trusted comment does not match its signature"},
      {"legacy signature marked prehashed", k_package,
       signer.document(signer.sign_raw(k_package), false, "t", "t"), "the signature does not match the data"},
      {"not base64", k_package, "%%%", "the signature is not Base64"},
      {"three lines", k_package, ms::base64("untrusted comment: x\nAAAA\ntrusted comment: y\n"),
       "the signature is not a minisign signature document"},
  };
  for (const auto& c : cases) {
    const auto r = ms::verify(c.data, c.signature, *key);
    if (!c.error) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what;
    }
  }
}

// The comment is read without the data, and only once the key signed it.
TEST(Minisign, the_trusted_comment_is_given_only_when_its_global_signature_checks) {
  const qv_test::Signer signer;
  const qv_test::Signer other;
  const auto key = ms::read_public_key(signer.public_key());
  ASSERT_TRUE(key) << key.error();
  const std::string hashed_sig = signer.sign_raw(qv_test::Signer::blake2b(k_package));
  struct Case {
    const char* what;
    std::string signature;
    // Holds either the comment or the error text, so one comparison covers both outcomes.
    std::expected<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"prehashed", signer.sign(k_package, false, "timestamp:1\tversion:1.0.0"), "timestamp:1\tversion:1.0.0"},
      {"legacy", signer.sign(k_package, true, "timestamp:2"), "timestamp:2"},
      {"another key", other.sign(k_package), std::unexpected("the signature was made with another key")},
      {"comment changed after signing", signer.document(hashed_sig, false, "version:0.1.0", "version:9.9.9"),
       std::unexpected("the trusted comment does not match its signature")},
      {"not base64", "%%%", std::unexpected("the signature is not Base64")},
  };
  for (const auto& c : cases) EXPECT_EQ(ms::trusted_comment(c.signature, *key), c.expected) << c.what;
}

TEST(Minisign, reads_the_built_in_form_of_public_keys_and_refuses_others) {
  EXPECT_TRUE(ms::read_public_key(qv_test::Signer().public_key()));
  EXPECT_FALSE(ms::read_public_key("not base64!"));
  EXPECT_FALSE(ms::read_public_key(ms::base64("one line only\n")));
  // The inner Base64 is valid but decodes to 8 bytes, where a key needs 42: 2 for the tag, 8 for
  // the id and 32 for the key itself.
  EXPECT_FALSE(ms::read_public_key(ms::base64("untrusted comment: k\n" + ms::base64("Ed short") + "\n")));
}

// The maker signs with the minisign tool; its documents must check here.
TEST(Minisign, signatures_of_the_minisign_tool_verify) {
  if (std::system("command -v minisign >/dev/null") != 0) {
    if (qv_test::services_required()) FAIL() << "minisign is not installed";
    GTEST_SKIP() << "minisign is not installed";
  }
  qv_test::TempDir dir;
  qv_test::write_text(dir / "pkg.bin", k_package);
  const std::string d = dir.path().string();
  for (const bool legacy : {false, true}) {
    // Old files are removed first because the tool won't overwrite an existing key pair, and the
    // second round reuses the directory. -W makes a key without a password, so nothing waits for
    // input.
    const std::string cmd = "cd '" + d + "' && rm -f key.pub key.sec pkg.bin.minisig && " +
                            "minisign -G -W -p key.pub -s key.sec >/dev/null && " +
                            "minisign -S " + (legacy ? "-l " : "") + "-s key.sec -m pkg.bin -t 'release 1.2.3' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The tool writes plain text documents, while the reader expects them wrapped once more in
    // Base64.
    const auto key = ms::read_public_key(ms::base64(qv_test::read_text(dir / "key.pub")));
    ASSERT_TRUE(key) << key.error();
    const std::string sig = ms::base64(qv_test::read_text(dir / "pkg.bin.minisig"));
    EXPECT_TRUE(ms::verify(k_package, sig, *key)) << "legacy " << legacy;
    EXPECT_FALSE(ms::verify(flipped(k_package, 5), sig, *key)) << "legacy " << legacy;
  }
}
