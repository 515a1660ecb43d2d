// What every high-score store must do for the table, whatever keeps the file:
// the bytes a save writes and a load reads back, the reset file, the longest
// line, a missing file, and the merge that keeps another game's entry. Each
// store's tests instantiate it with a world of their own:
//   struct TWorld {
//     THiScoreStore& Store();
//     void Put(const std::string& bytes);      // the file, written behind the store
//     std::optional<std::string> Get();        // the file as it is now; none if missing
//     void CheckTidy();                        // nothing left behind but the file
//   };
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hiscore_files.h"
#include "hiscoreunit.h"

namespace kestrix::testing {

template <typename TWorld>
class StoreContract : public ::testing::Test {
 protected:
  TWorld World;
  THiScoreStore& Store() { return World.Store(); }
  std::string Load(THiScoreTable& t) { return LoadMessage(t, Store()); }
  std::string Save(THiScoreTable& t) { return SaveMessage(t, Store()); }
};

TYPED_TEST_SUITE_P(StoreContract);

TYPED_TEST_P(StoreContract, SaveWritesExactBytes) {
  this->World.Put(File({{"n1", "50"},
                        {"n4", "30"},
                        {"n5", "20"},
                        {"n6", "10"},
                        {"n7", "5"},
                        {"n8", "3"},
                        {"n9", "0"},
                        {"n10", "-7"},
                        {"x", "-8"},
                        {"y", "-9"}}));
  THiScoreTable t;
  ASSERT_EQ(this->Load(t), "no error");
  t.InsertScore(40, "");
  t.InsertScore(40, "  blank edged  ");
  ASSERT_EQ(this->Save(t), "no error");
  const std::string expected = File({{"n1", "50"},
                                     {"", "40"},
                                     {"  blank edged  ", "40"},
                                     {"n4", "30"},
                                     {"n5", "20"},
                                     {"n6", "10"},
                                     {"n7", "5"},
                                     {"n8", "3"},
                                     {"n9", "0"},
                                     {"n10", "-7"}});
  EXPECT_EQ(this->World.Get(), expected);
  EXPECT_FALSE(t.HasUnsavedEntries());

  THiScoreTable back;
  ASSERT_EQ(this->Load(back), "no error");
  EXPECT_EQ(back.Names(), t.Names());
  EXPECT_EQ(back.Scores(), t.Scores());
  this->World.CheckTidy();
}

TYPED_TEST_P(StoreContract, ResetFileIs170Bytes) {
  THiScoreTable t = Table({9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
  ASSERT_EQ(ResetMessage(t, this->Store()), "no error");
  std::string expected;
  for (int k = 0; k < 10; ++k) expected += "............\r\n0\r\n";
  EXPECT_EQ(this->World.Get(), expected);
  EXPECT_EQ(t.Scores()[1], 9) << "the table in memory is left alone";
}

// A line may hold 1 MiB, far more than any name typed; one byte more is
// refused as a file too large, not read on until the memory runs out.
TYPED_TEST_P(StoreContract, LongestLineRoundTripsAndOneByteMoreIsRefused) {
  THiScoreTable t;
  ASSERT_TRUE(t.InsertScore(77, std::string(1 << 20, 'k')));
  ASSERT_EQ(this->Save(t), "no error");
  THiScoreTable back;
  ASSERT_EQ(this->Load(back), "no error");
  EXPECT_EQ(back.Names()[1], t.Names()[1]);
  EXPECT_EQ(back.Scores()[1], 77);

  this->World.Put(std::string((1 << 20) + 1, 'k') + "\r\n1\r\n");
  EXPECT_EQ(this->Load(back), "I/O error 27");
  EXPECT_TRUE(back.LoadFailedOnExistingFile());
}

// No file yet: the load says so, and the first save makes one.
TYPED_TEST_P(StoreContract, MissingFileIsMadeByTheFirstSave) {
  ASSERT_EQ(this->World.Get(), std::nullopt);
  THiScoreTable t;
  EXPECT_EQ(this->Load(t), "File not found");
  EXPECT_FALSE(t.LoadFailedOnExistingFile()) << "no file: nothing to keep";
  t.InsertScore(4, "first");
  ASSERT_EQ(this->Save(t), "no error");
  EXPECT_EQ(this->World.Get(), File({{"first", "4"}}) + TenOf("", "0").substr(0, 9 * 5));
}

// Another game saved since this table was loaded: the save writes the file as
// it is now with this table's own entry put in, and a file that cannot be
// read is never written over.
TYPED_TEST_P(StoreContract, SaveMergesIntoTheFileAsItIsNow) {
  this->World.Put(TenOf("old", "3"));
  THiScoreTable mine, theirs;
  ASSERT_EQ(this->Load(mine), "no error");
  ASSERT_EQ(this->Load(theirs), "no error");
  theirs.InsertScore(50, "theirs");
  ASSERT_EQ(this->Save(theirs), "no error");
  mine.InsertScore(40, "mine");
  ASSERT_EQ(this->Save(mine), "no error");
  EXPECT_EQ(this->World.Get(),
            File({{"theirs", "50"}, {"mine", "40"}}) + TenOf("old", "3").substr(0, 8 * 8));
  EXPECT_EQ(mine.Names()[1], "theirs") << "and takes it as its own";

  this->World.Put("x\r\nbad\r\n");
  mine.InsertScore(60, "lost?");
  EXPECT_EQ(this->Save(mine), "'bad' is not a valid integer value");
  EXPECT_EQ(this->World.Get(), "x\r\nbad\r\n");
  EXPECT_TRUE(mine.HasUnsavedEntries());
}

REGISTER_TYPED_TEST_SUITE_P(StoreContract, SaveWritesExactBytes, ResetFileIs170Bytes,
                            LongestLineRoundTripsAndOneByteMoreIsRefused,
                            MissingFileIsMadeByTheFirstSave, SaveMergesIntoTheFileAsItIsNow);

}  // namespace kestrix::testing
