// A signing key made by the test, writing minisign key and signature
// documents (as Base64 text) the way the maker's release tooling does.
#pragma once

#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "base/minisign.hpp"

namespace qv_test {

class Signer {
 public:
  Signer() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    crypto_sign_keypair(m_public.data(), m_secret.data());
    randombytes_buf(m_id.data(), m_id.size());
  }

  // Base64 of the two-line public-key document.
  std::string public_key() const {
    std::string raw = "Ed" + bytes(m_id) + bytes(m_public);
    return qv_core::minisign::base64("untrusted comment: minisign public key\n" + qv_core::minisign::base64(raw) + "\n");
  }

  // Base64 of the four-line signature document of `data`: prehashed (BLAKE2b)
  // unless `legacy`.
  std::string sign(std::string_view data, bool legacy = false, std::string_view trusted = "timestamp:1\tfile:pkg") const {
    std::string sig = sign_raw(legacy ? std::string(data) : blake2b(data));
    return document(sig, legacy, trusted, trusted);
  }

  // Parts that tests spoil one at a time.
  std::string document(const std::string& sig, bool legacy, std::string_view trusted_signed,
                       std::string_view trusted_written, const std::array<unsigned char, 8>* key_id = nullptr) const {
    const std::string line = std::string(legacy ? "Ed" : "ED") + bytes(key_id ? *key_id : m_id) + sig;
    const std::string global = sign_raw(sig + std::string(trusted_signed));
    return qv_core::minisign::base64("untrusted comment: signature\n" + qv_core::minisign::base64(line) +
                                     "\ntrusted comment: " + std::string(trusted_written) + "\n" +
                                     qv_core::minisign::base64(global) + "\n");
  }

  std::string sign_raw(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), m_secret.data());
    return sig;
  }

  static std::string blake2b(std::string_view data) {
    std::string h(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(h.data()), h.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    return h;
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> m_public{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> m_secret{};
  std::array<unsigned char, 8> m_id{};
};

}  // namespace qv_test
