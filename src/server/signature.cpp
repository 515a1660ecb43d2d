/*
 * Converts raw bytes to and from unpadded base64url, builds the text a player signs for a run, and
 * checks Ed25519 signatures with OpenSSL. SignatureHolds sends both the key and the signature
 * through DecodeBase64Url, and text that fails to decode there ends as a plain false. The
 * functions share nothing but the constant alphabet, so they can run on several threads at once.
 */
#include "signature.h"

#include <openssl/evp.h>

#include <memory>

namespace kestrix::server {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string EncodeBase64Url(std::span<const uint8_t> bytes) {
  std::string out;
  // Rounded up to the exact length: 32 bytes take 130 / 3 = 43 characters, 64 bytes take 86.
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t bits = 0;
  int held = 0;
  for (const uint8_t b : bytes) {
    bits = (bits << 8 | b) & 0xffffff;
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += Alphabet[(bits >> held) & 63];
    }
  }
  // Two or four bits can be left over; they go to the top of a last character, with zeros below.
  // The single byte 0xff gives '_' and then 110000, which is 'w'.
  if (held > 0) out += Alphabet[(bits << (6 - held)) & 63];
  return out;
}

std::optional<std::vector<uint8_t>> DecodeBase64Url(std::string_view text, size_t size) {
  // Exactly the characters `size` bytes take: no padding, nothing more.
  if (text.size() != (size * 4 + 2) / 3) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(size);
  uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const int v = Sextet(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6 | static_cast<uint32_t>(v)) & 0xffffff;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<uint8_t>(bits >> held));
    }
  }
  // The last character's unused bits are zero in the one spelling of these bytes.
  if (held > 0 && (bits & ((1u << held) - 1)) != 0) return std::nullopt;
  if (out.size() != size) return std::nullopt;
  return out;
}

std::string SignedMessage(std::string_view name, const THash& replay) {
  std::string message = "kestrix run 1\n";
  message += name;
  message += '\n';
  message += HexHash(replay);
  return message;
}

bool SignatureHolds(std::string_view player, std::string_view signature, std::string_view message) {
  const auto key = DecodeBase64Url(player, PlayerKeyBytes);
  const auto sig = DecodeBase64Url(signature, SignatureBytes);
  if (!key || !sig) return false;
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
  if (!pkey) return false;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest has to be null here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL answers 1 for a match and 0 or a negative number otherwise, so a test for non-zero
  // would take errors as matches.
  return EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace kestrix::server
