// Runs signed by their players: an Ed25519 key pair made on the player's own
// device signs each run, and anyone can check the signature with any
// Ed25519 tool. The server keeps public keys only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace kestrix::server {

inline constexpr size_t PlayerKeyBytes = 32;
inline constexpr size_t SignatureBytes = 64;

// base64url without padding, as keys and signatures travel.
std::string EncodeBase64Url(std::span<const uint8_t> bytes);
// Nothing unless `text` is exactly `size` bytes so written.
std::optional<std::vector<uint8_t>> DecodeBase64Url(std::string_view text, size_t size);

// The bytes a player signs for a run: "kestrix run 1\n", the name exactly as
// the table shows it, "\n", and the replay's SHA-256 in lower-case hex.
std::string SignedMessage(std::string_view name, const THash& replay);

// Whether `signature` (base64url) is `player`'s (base64url) over `message`.
bool SignatureHolds(std::string_view player, std::string_view signature, std::string_view message);

}  // namespace kestrix::server
