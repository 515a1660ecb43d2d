#include "store.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "names.h"

namespace kestrix::server {

// OpenSSL is there already: the HTTP library links it.
THash HashReplay(std::span<const uint8_t> bytes) {
  THash hash{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), hash.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != hash.size())
    throw std::runtime_error("SHA-256 failed");
  return hash;
}

std::string HexHash(const THash& hash) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : hash) {
    hex += Digits[b >> 4];
    hex += Digits[b & 15];
  }
  return hex;
}

void TRunStore::EachChangedSince(int64_t change, const std::function<void(const TRun&)>& each) {
  for (const TRun& run : ChangedSince(change)) each(run);
}

std::optional<TRun> TRunStore::BestRunOf(const std::string& player, const std::string& nameKey,
                                         int32_t challenge) {
  if (!player.empty()) {
    const std::vector<TRun> runs = RunsOf(player);
    const auto best = std::find_if(runs.begin(), runs.end(),
                                   [&](const TRun& run) { return run.Challenge == challenge; });
    if (best == runs.end()) return std::nullopt;
    return *best;
  }
  std::optional<TRun> best;
  EachChangedSince(0, [&](const TRun& run) {
    if (run.Hidden || !run.Player.empty() || run.Challenge != challenge ||
        NameKey(run.Name) != nameKey)
      return;
    if (!best || run.Score > best->Score ||
        (run.Score == best->Score && (run.Submitted < best->Submitted ||
                                      (run.Submitted == best->Submitted && run.Id < best->Id))))
      best = run;
  });
  return best;
}

std::string RedactUrl(const std::string& url) {
  std::string out = url;
  // postgresql://user:password@host/...
  const size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const size_t start = scheme + 3;
    const size_t at = out.find('@', start);
    const size_t slash = out.find('/', start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      const size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // ...?password=secret&... and the keyword form password=secret
  for (size_t pos = 0; (pos = out.find("password=", pos)) != std::string::npos;) {
    if (pos > 0 && out[pos - 1] != '?' && out[pos - 1] != '&' && out[pos - 1] != ' ') {
      pos += 9;
      continue;
    }
    const size_t value = pos + 9;
    size_t end = out.find_first_of("& ", value);
    if (end == std::string::npos) end = out.size();
    out.replace(value, end - value, "***");
    pos = value + 3;
  }
  return out;
}

std::string IsoTime(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace kestrix::server
