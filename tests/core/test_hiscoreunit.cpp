// The table's rules and its file's text, against a store in memory: ranks,
// insertion, the bytes a save writes and a load reads, what reaches the player
// when the store fails, and the merge that keeps other games' entries.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "fake_store.h"
#include "hiscore_files.h"
#include "hiscoredialog.h"
#include "hiscoreunit.h"
#include "store_contract.h"

using namespace kestrix;
using namespace kestrix::testing;

namespace {

class HiScoreTest : public ::testing::Test {
 protected:
  std::string Load(THiScoreTable& t) { return LoadMessage(t, Store); }
  std::string Save(THiScoreTable& t) { return SaveMessage(t, Store); }

  TFakeStore Store;
  THiScores Current{};
};

// The store's contract, against the file in memory.
struct TMemoryWorld {
  TFakeStore Fake;
  THiScoreStore& Store() { return Fake; }
  void Put(const std::string& bytes) { Fake.File = bytes; }
  std::optional<std::string> Get() { return Fake.File; }
  void CheckTidy() {}
};
INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, StoreContract, TMemoryWorld);

// ----------------------------------------------------------------- the table

TEST(HiScoreTable, FindRank) {
  const THiScoreTable reset = Table({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(reset.FindRank(0), 11);
  EXPECT_EQ(reset.FindRank(1), 1);
  const THiScoreTable t = Table({50, 40, 40, 30, 20, 10, 5, 3, 2, 1});
  for (const auto& [value, rank] : {std::pair{40, 4}, {41, 2}, {1, 11}, {2, 10}, {51, 1}})
    EXPECT_EQ(t.FindRank(value), rank) << value;
  // Out of order, as a file may hold it: the first lower score wins.
  EXPECT_EQ(Table({5, 1, 9, 0, 0, 0, 0, 0, 0, 0}).FindRank(3), 2);
}

TEST(HiScoreTable, InsertScore) {
  THiScoreTable reset = Table({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(reset.InsertScore(0, "x"));
  EXPECT_EQ(reset.Names()[10], "n10");

  THiScoreTable t = Table({50, 40, 40, 30, 20, 10, 5, 3, 2, 1});
  EXPECT_TRUE(t.InsertScore(2, "ten"));
  EXPECT_EQ(t.Names()[10], "ten");
  EXPECT_EQ(t.Names()[9], "n9") << "rank 10 overwritten, nothing moved";

  EXPECT_TRUE(t.InsertScore(60, "first"));
  EXPECT_EQ(t.Names()[1], "first");
  EXPECT_EQ(t.Names()[2], "n1");
  EXPECT_EQ(t.Names()[10], "n9") << "the old tenth is dropped";
  EXPECT_EQ(t.Scores()[10], 2);

  EXPECT_TRUE(t.InsertScore(40, "tie"));
  EXPECT_EQ(t.Names()[5], "tie") << "placed below the equal scores";
}

TEST(HiScoreTable, ControlBytesNeverReachAName) {
  THiScoreTable t;
  t.InsertScore(5, std::string("a\rb\nc\x1a" "d\x01\x1f" "e \xe9", 12));
  EXPECT_EQ(t.Names()[1], "abcde \xe9");
}

// ------------------------------------------------------------ the file's bytes

struct LoadCase {
  const char* name;
  std::string bytes;
  std::string error;  // empty when the load succeeds
  int32_t rank;       // a rank to check
  std::string rankName;
  int32_t rankScore;
};

TEST_F(HiScoreTest, LoadCases) {
  const std::string good = File({{"a", "10"}, {"b", "9"}, {"c", "8"}, {"d", "7"}, {"e", "6"},
                                 {"f", "5"}, {"g", "4"}, {"h", "3"}, {"i", "2"}, {"j", "1"}});
  std::string nineteen = good.substr(0, good.size() - 3);  // "1\r\n" gone
  std::string lfOnly = good;
  for (size_t p; (p = lfOnly.find("\r\n")) != std::string::npos;) lfOnly.erase(p, 1);
  auto withScore = [&](const char* score) {
    std::string f = good;
    f.replace(f.find("\r\n10\r\n"), 6, std::string("\r\n") + score + "\r\n");
    return f;
  };
  const LoadCase cases[] = {
      {"a whole file", good, "", 10, "j", 1},
      {"lines after the twentieth are ignored", good + "extra\r\n99\r\n", "", 10, "j", 1},
      {"nineteen lines", nineteen, "'' is not a valid integer value", 10, "j", -5},
      {"LF alone is a character", lfOnly, "'' is not a valid integer value", 1, lfOnly, -5},
      {"byte 26 ends the text", good.substr(0, 12) + "\x1a" + good.substr(12),
       "'' is not a valid integer value", 3, "", -5},
      {"CR alone ends a line", "a\r10\rb\r\n9", "'' is not a valid integer value", 2, "b", 9},
      {"trailing blank", withScore("12 "), "'12 ' is not a valid integer value", 1, "a", -5},
      {"leading blanks", withScore("  12"), "", 1, "a", 12},
      {"plus sign", withScore("+12"), "", 1, "a", 12},
      {"dollar hex", withScore("$1f"), "", 1, "a", 31},
      {"x hex", withScore("X10"), "", 1, "a", 16},
      {"0x hex", withScore("0x7FFFFFFF"), "", 1, "a", INT32_MAX},
      {"negative hex", withScore("-$10"), "", 1, "a", -16},
      {"hex is a bit pattern", withScore("$FFFFFFFF"), "", 1, "a", -1},
      {"hex too long", withScore("$100000000"), "'$100000000' is not a valid integer value", 1, "a", -5},
      {"largest", withScore("2147483647"), "", 1, "a", INT32_MAX},
      {"smallest", withScore("-2147483648"), "", 1, "a", INT32_MIN},
      {"one past largest", withScore("2147483648"), "'2147483648' is not a valid integer value", 1,
       "a", -5},
      {"one past smallest", withScore("-2147483649"), "'-2147483649' is not a valid integer value", 1,
       "a", -5},
      {"empty score", withScore(""), "'' is not a valid integer value", 1, "a", -5},
      {"sign alone", withScore("-"), "'-' is not a valid integer value", 1, "a", -5},
      {"prefix alone", withScore("0x"), "'0x' is not a valid integer value", 1, "a", -5},
      {"not a number", withScore("1e3"), "'1e3' is not a valid integer value", 1, "a", -5},
      {"a byte above 127 quoted as it stands", withScore("1\xe9"),
       "'1\xe9' is not a valid integer value", 1, "a", -5},
      {"a long line quoted in part", withScore(std::string(100, '7').c_str()),
       "'" + std::string(40, '7') + "\x85' is not a valid integer value", 1, "a", -5},
  };
  for (const LoadCase& c : cases) {
    Store.File = (c.bytes);
    THiScoreTable t;
    t.LoadFromBytes(TenOf("", "-5"));  // a failed rank keeps its old score
    EXPECT_EQ(Load(t), c.error.empty() ? "no error" : c.error) << c.name;
    EXPECT_EQ(t.Names()[c.rank], c.rankName) << c.name;
    EXPECT_EQ(t.Scores()[c.rank], c.rankScore) << c.name;
    EXPECT_EQ(t.LoadFailedOnExistingFile(), !c.error.empty()) << c.name;
  }
}

// ------------------------------------------------------------ the store

// Every kind of failure a store reports reaches the player as the game's text,
// and a failed save keeps the entry for another try.
TEST_F(HiScoreTest, StoreFailuresSpeakTheGamesMessages) {
  const std::pair<TStoreStatus, const char*> kinds[] = {
      {{TStoreError::NotFound, 0}, "File not found"},
      {{TStoreError::InvalidName, 0}, "Invalid filename"},
      {{TStoreError::AccessDenied, 0}, "File access denied"},
      {{TStoreError::TooManyFiles, 0}, "Too many open files"},
      {{TStoreError::Busy, 0}, "hiscore.txt is being saved by another game"},
      {{TStoreError::Io, 5}, "I/O error 5"},
  };
  for (const auto& [status, text] : kinds) {
    Store.File = TenOf("old", "3");
    THiScoreTable t;
    t.InsertScore(9, "new");
    Store.UpdateFailure = status;
    EXPECT_EQ(Save(t), text);
    EXPECT_TRUE(t.HasUnsavedEntries()) << text;
    EXPECT_EQ(*Store.File, TenOf("old", "3")) << text;
    EXPECT_EQ(Save(t), "no error") << text << ", then saved";
    EXPECT_EQ(t.Names()[1], "new");
  }
}

// A read that fails part-way keeps the ranks read before the failure, reports
// the failure, and marks the file as one not to be written over.
TEST_F(HiScoreTest, ReadFailingPartWay) {
  Store.File = File({{"a", "10"}, {"b", "9"}, {"c", "8"}});
  Store.ReadFailure = {TStoreError::Io, 5};
  Store.ReadUpTo = 9;  // "a\r\n10\r\nb\r"
  THiScoreTable t;
  t.LoadFromBytes(TenOf("", "-5"));
  EXPECT_EQ(Load(t), "I/O error 5");
  EXPECT_EQ(t.Names()[1], "a");
  EXPECT_EQ(t.Scores()[1], 10);
  EXPECT_EQ(t.Names()[2], "") << "the second rank was not reached whole";
  EXPECT_EQ(t.Scores()[2], -5);
  EXPECT_TRUE(t.LoadFailedOnExistingFile());

  Store.File.reset();
  EXPECT_EQ(Load(t), "File not found");
  EXPECT_FALSE(t.LoadFailedOnExistingFile()) << "no file: nothing to keep";
}

// ------------------------------------------------------------ the dialog

TEST_F(HiScoreTest, DialogCloseNeverStrandsThePlayerNorLosesTheFile) {
  using TThen = THiScoreDialog::TCloseOutcome::TThen;
  {
    THiScoreDialog d(Store, Current);  // no file yet: said once, and the first Close makes one
    EXPECT_EQ(d.Create(), "File not found");
    const auto closed = d.Close();
    EXPECT_EQ(closed.Then, TThen::Close);
    EXPECT_EQ(*Store.File, File({{"", "0"},
                                 {"", "0"},
                                 {"", "0"},
                                 {"", "0"},
                                 {"", "0"},
                                 {"", "0"},
                                 {"", "0"},
                                 {"", "0"},
                                 {"", "0"},
                                 {"", "0"}}));
  }
  {
    // A table read in part is never written back; a name typed into it is
    // reported unsaved, and the dialog still closes.
    Store.File = "x\r\nbad\r\n";
    THiScoreDialog d(Store, Current);
    EXPECT_EQ(d.Create(), "'bad' is not a valid integer value");
    EXPECT_EQ(d.Close().Message, "") << "nothing typed, nothing to say";
    d.Table.NewScore = 5;
    d.Enter("Ann");
    const auto closed = d.Close();
    EXPECT_EQ(closed.Message,
              "The high scores were not saved: hiscore.txt could not be read in full");
    EXPECT_EQ(closed.Then, TThen::Close);
    EXPECT_EQ(*Store.File, "x\r\nbad\r\n");
  }
  {
    // Saves that fail: the dialog stays open with the entry, then asks.
    Store.File = TenOf("old", "3");
    THiScoreDialog d(Store, Current);
    EXPECT_EQ(d.Create(), "");
    d.Table.NewScore = 9;
    d.Enter("new");
    EXPECT_EQ(d.Table.NewScore, 0) << "OK is spent";
    for (const TThen then : {TThen::StayOpen, TThen::Ask, TThen::Ask}) {
      Store.UpdateFailure = {TStoreError::Busy, 0};
      const auto closed = d.Close();
      EXPECT_EQ(closed.Message, "hiscore.txt is being saved by another game");
      EXPECT_EQ(closed.Then, then);
    }
    const auto closed = d.Close();
    EXPECT_EQ(closed.Then, TThen::Close);
    EXPECT_EQ(closed.Message, "");
    EXPECT_EQ(Store.File->substr(0, 8), "new\r\n9\r\n");
  }
}

// The game-over check reads the table of the last dialog, as it stood after
// each step, even one loaded in part; a table that is only read changes
// nothing the game reads.
TEST_F(HiScoreTest, DialogTableIsTheCurrentOne) {
  Current[1] = 99;
  THiScoreTable check;
  Store.File = "x\r\nbad\r\n";
  EXPECT_EQ(Load(check), "'bad' is not a valid integer value");
  EXPECT_EQ(Current[1], 99) << "a load publishes nothing";

  Store.File = File({{"a", "10"}, {"b", "bad"}});
  THiScoreDialog d(Store, Current);
  EXPECT_EQ(d.Create(), "'bad' is not a valid integer value");
  EXPECT_EQ(Current, d.Table.Scores()) << "a partial load is current all the same";
  EXPECT_EQ(Current[1], 10);
  d.Table.NewScore = 50;
  d.Enter("Ann");
  EXPECT_EQ(Current[1], 50);
  Store.File = TenOf("old", "3");
  EXPECT_EQ(d.Reset(), "");
  EXPECT_EQ(Current, THiScores{});
}

TEST_F(HiScoreTest, DialogReset) {
  Store.File = TenOf("old", "3");
  THiScoreDialog d(Store, Current);
  d.Create();
  Store.UpdateFailure = {TStoreError::AccessDenied, 0};
  EXPECT_EQ(d.Reset(), "File access denied");
  EXPECT_EQ(d.Table.Names()[1], "old") << "the table as it was";
  EXPECT_EQ(d.Reset(), "");
  EXPECT_EQ(d.Table.Names()[1], "............");
  EXPECT_EQ(d.Table.Scores()[1], 0);
}

}  // namespace
