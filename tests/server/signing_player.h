// A player of the tests' and benches' own: an Ed25519 key pair made with
// OpenSSL, as a player's device makes one, signing runs as the game does.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "signature.h"
#include "store.h"

namespace kestrix::server::test {

class TTestPlayer {
 public:
  TTestPlayer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
      throw std::runtime_error("Ed25519 keygen");
    EVP_PKEY_CTX_free(ctx);
    Key_.reset(key);
    uint8_t raw[PlayerKeyBytes];
    size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &size);
    Public_ = EncodeBase64Url({raw, size});
  }

  const std::string& Key() const { return Public_; }

  // The signature of `name` (as sent) over the replay, base64url.
  std::string Sign(const std::string& name, const std::vector<uint8_t>& replay) const {
    const std::string message = SignedMessage(name, HashReplay(replay));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t sig[SignatureBytes];
    size_t size = sizeof sig;
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, Key_.get()) != 1 ||
        EVP_DigestSign(ctx, sig, &size, reinterpret_cast<const uint8_t*>(message.data()),
                       message.size()) != 1)
      throw std::runtime_error("Ed25519 sign");
    EVP_MD_CTX_free(ctx);
    return EncodeBase64Url({sig, size});
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> Key_{nullptr, EVP_PKEY_free};
  std::string Public_;
};

}  // namespace kestrix::server::test
