// Runs sent to a server in the tests as a player sends them: signed, with
// the player's key and signature in their headers.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "signing_player.h"

namespace kestrix::server::test {

// The name as a query parameter, every byte escaped.
inline std::string NameQuery(const std::string& name) {
  std::string query = "name=";
  for (const unsigned char c : name) {
    static const char* const hex = "0123456789ABCDEF";
    query += '%';
    query += hex[c >> 4];
    query += hex[c & 15];
  }
  return query;
}

// The headers of a run signed by `player` over `name` and `replay`.
inline httplib::Headers SignedHeaders(const TTestPlayer& player, const std::string& name,
                                      const std::vector<uint8_t>& replay) {
  return {{"Kestrix-Key", player.Key()}, {"Kestrix-Signature", player.Sign(name, replay)}};
}

// A run sent as a player sends it: signed over the name as sent.
inline httplib::Result SendRun(httplib::Client& client, const TTestPlayer& player,
                               const std::vector<uint8_t>& replay, const std::string& name) {
  return client.Post(("/api/runs?" + NameQuery(name)).c_str(), SignedHeaders(player, name, replay),
                     std::string(replay.begin(), replay.end()), "application/octet-stream");
}

}  // namespace kestrix::server::test
