// The player's key: an Ed25519 key pair made on this computer the first time
// a run is sent, whose signature makes a name on the world table the
// player's. It is kept as its 32-byte seed in
// ${XDG_DATA_HOME:-~/.local/share}/kestrix/player.key, mode 0600, in the
// same text as every export of it (the browser's too):
//   # Kestrix player key. Keep this file private: ...
//   public: <base64url of the public key>
//   secret: <base64url of the seed>
// The seed leaves the computer only when the player exports it.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace kestrix {

inline constexpr const char* NotAPlayerKey = "This is not a Kestrix player key";

class TPlayerKey {
 public:
  // A new key from the system's random numbers.
  static TPlayerKey Make();
  // The key a 32-byte seed gives.
  static TPlayerKey FromSeed(const std::array<uint8_t, 32>& seed);
  // The text format; nothing (and NotAPlayerKey in `error`) for anything
  // that is not a whole key whose public line is the one its seed gives.
  static std::optional<TPlayerKey> Read(const QByteArray& text, QString* error = nullptr);

  TPlayerKey(const TPlayerKey& other) = default;
  TPlayerKey& operator=(const TPlayerKey& other) = default;
  ~TPlayerKey();

  // base64url, no padding: as the table names the player.
  QString Public() const;
  // The 64-byte signature of `message`.
  QByteArray Sign(const QByteArray& message) const;
  // The file's text, the seed in it.
  QByteArray Text() const;

  bool operator==(const TPlayerKey& other) const { return Public_ == other.Public_; }

 private:
  TPlayerKey() = default;
  std::array<uint8_t, 32> Seed_{};
  std::array<uint8_t, 32> Public_{};
};

// The key's place: XDG_DATA_HOME when it is set to an absolute path, else
// ~/.local/share, as every start of the game (a terminal's or a menu's) finds it.
QString PlayerKeyPath();

struct TKeyLoad {
  std::optional<TPlayerKey> Key;  // none: no key yet, or `Error`
  QString Error;                  // the player's words, for the error box
};
// The key at `path`: nothing when there is none yet; an error when it is not
// a key or group or others may read it.
TKeyLoad LoadPlayerKey(const QString& path = PlayerKeyPath());
// The same, making the key and its folder when there is none.
TKeyLoad LoadOrMakePlayerKey(const QString& path = PlayerKeyPath());
// Writes the key's text to `path` whole, mode 0600 from its first byte, its
// folder made (0700) when missing:
// `replace` puts it in place of a file there, else a file there wins and is
// left alone (and "exists" is the error). Returns the error, or nothing.
QString WritePlayerKey(const QString& path, const TPlayerKey& key, bool replace);

// base64url without padding; nothing unless `text` is exactly `size` bytes
// so written.
QString Base64Url(const QByteArray& bytes);
std::optional<QByteArray> FromBase64Url(const QString& text, qsizetype size);

// What a player signs for a run: "kestrix run 1\n", the name as the table
// shows it, "\n" and the replay's SHA-256 in lower-case hex.
QByteArray RunMessage(const QString& name, const QByteArray& replay);
// Whether `signature` (base64url) is `player`'s (base64url) over `message`.
bool SignatureHolds(const QString& player, const QString& signature, const QByteArray& message);

}  // namespace kestrix
