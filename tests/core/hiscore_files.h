// The high-score file's bytes as tests write them, and the game's message
// from a load or save, shared by the table's tests and the file store's.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "hiscoreunit.h"

namespace kestrix::testing {

// The message a load, save or reset raises, or "no error".
inline std::string Message(void (*op)(THiScoreTable&, THiScoreStore&), THiScoreTable& table,
                           THiScoreStore& store) {
  try {
    op(table, store);
  } catch (const THiScoreError& e) {
    return e.what();
  }
  return "no error";
}
inline std::string LoadMessage(THiScoreTable& t, THiScoreStore& store) {
  return Message([](THiScoreTable& x, THiScoreStore& s) { x.LoadScores(s); }, t, store);
}
inline std::string SaveMessage(THiScoreTable& t, THiScoreStore& store) {
  return Message([](THiScoreTable& x, THiScoreStore& s) { x.SaveScores(s); }, t, store);
}
inline std::string ResetMessage(THiScoreTable& t, THiScoreStore& store) {
  return Message([](THiScoreTable& x, THiScoreStore& s) { x.ResetScores(s); }, t, store);
}

inline std::string File(std::initializer_list<std::pair<const char*, const char*>> ranks) {
  std::string out;
  for (const auto& [name, score] : ranks) out += std::string(name) + "\r\n" + score + "\r\n";
  return out;
}

// A whole table of ten equal ranks: a file a save can read back in full.
inline std::string TenOf(const char* name, const char* score) {
  std::string out;
  for (int k = 0; k < 10; ++k) out += std::string(name) + "\r\n" + score + "\r\n";
  return out;
}

// Ranks named n1, n2, ... with these scores, loaded as from a file.
inline THiScoreTable Table(std::initializer_list<int32_t> scores) {
  std::string bytes;
  int32_t k = 1;
  for (int32_t s : scores) {
    std::string name = std::to_string(k++);
    name.insert(0, 1, 'n');  // "n" + ... trips a false -Wrestrict in GCC 12
    bytes += name + "\r\n" + std::to_string(s) + "\r\n";
  }
  THiScoreTable t;
  t.LoadFromBytes(bytes);
  return t;
}

}  // namespace kestrix::testing
