// The store's contract, held against SQLite and PostgreSQL alike, and the
// ranked table built on it.
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "names.h"
#include "server_fixture.h"
#include "table.h"
#include "tablefiles.h"

namespace kestrix::server::test {
namespace {

class StoreContract : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!Db.Available()) GTEST_SKIP() << "no PostgreSQL (run under tests/server/with_postgres.sh)";
    Store = Db.Open();
  }
  TRun Run(const std::string& name, int32_t score, int64_t submitted) {
    TRun r;
    r.Name = name;
    r.Score = score;
    r.Frames = 1000 + static_cast<uint32_t>(score);
    r.Seconds = 12;
    r.Rules = 1;
    r.Submitted = submitted;
    return r;
  }
  // Any bytes do: the store keeps what it is given.
  static std::vector<uint8_t> Bytes(int n) {
    std::vector<uint8_t> b(300);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(n * 31 + static_cast<int>(i));
    return b;
  }
  TRun Add(const TRun& run, int bytes, bool* added = nullptr) {
    bool isNew = false;
    const auto replay = Bytes(bytes);
    TRun stored = Store->Add(run, HashReplay(replay), replay, isNew);
    if (added) *added = isNew;
    return stored;
  }

  TDatabase Db{GetParam()};
  std::unique_ptr<TRunStore> Store;
};

TEST_P(StoreContract, KeepsARunAndItsReplayOnceWhoeverSendsItAgain) {
  bool added = false;
  const TRun a = Add(Run("Ann", 17, 1000), 1, &added);
  EXPECT_TRUE(added);
  EXPECT_GT(a.Id, 0);
  const auto found = Store->Find(a.Id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Name, "Ann");
  EXPECT_EQ(found->Score, 17);
  EXPECT_EQ(found->Frames, 1017u);
  EXPECT_EQ(found->Seconds, 12u);
  EXPECT_EQ(found->Rules, 1);
  EXPECT_EQ(found->Submitted, 1000);
  EXPECT_FALSE(found->Hidden);
  EXPECT_EQ(Store->Replay(a.Id), Bytes(1));
  EXPECT_EQ(Store->FindByHash(HashReplay(Bytes(1)))->Id, a.Id);
  EXPECT_FALSE(Store->FindByHash(HashReplay(Bytes(2))));

  const TRun again = Add(Run("Bob", 99, 2000), 1, &added);
  EXPECT_FALSE(added);
  EXPECT_EQ(again.Id, a.Id);
  EXPECT_EQ(again.Name, "Ann");
  EXPECT_EQ(Store->ChangedSince(0).size(), 1u);
  EXPECT_FALSE(Store->Find(a.Id + 1000));
  EXPECT_FALSE(Store->Replay(a.Id + 1000));
}

TEST_P(StoreContract, TellsWhatChangedInTheOrderOfTheChanges) {
  const TRun a = Add(Run("Ann", 5, 1000), 1);
  const TRun b = Add(Run("Bob", 6, 2000), 2);
  auto all = Store->ChangedSince(0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Id, a.Id);
  EXPECT_EQ(all[1].Id, b.Id);
  EXPECT_LT(all[0].Change, all[1].Change);

  EXPECT_TRUE(Store->SetHidden(a.Id, true));
  EXPECT_FALSE(Store->SetHidden(b.Id + 1000, true));
  auto since = Store->ChangedSince(all[1].Change);
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0].Id, a.Id);
  EXPECT_TRUE(since[0].Hidden);
  EXPECT_TRUE(Store->Find(a.Id)->Hidden);

  EXPECT_TRUE(Store->SetHidden(a.Id, false));
  since = Store->ChangedSince(since[0].Change);
  ASSERT_EQ(since.size(), 1u);
  EXPECT_FALSE(since[0].Hidden);
}

TEST_P(StoreContract, KeepsAnImportedRunsIdAndNumbersNewRunsAfterIt) {
  TRun imported = Run("Ann", 5, 1000);
  imported.Id = 40;
  imported.Hidden = true;
  EXPECT_EQ(Add(imported, 1).Id, 40);
  EXPECT_TRUE(Store->Find(40)->Hidden);
  EXPECT_GT(Add(Run("Bob", 6, 2000), 2).Id, 40);
}

TEST_P(StoreContract, KeepsItsRunsAcrossOpeningsAndRefusesANewerSchema) {
  const TRun a = Add(Run("Ann", 5, 1000), 1);
  EXPECT_EQ(Store->SchemaVersion(), SchemaVersionNow);
  Store.reset();
  Store = Db.Open();
  EXPECT_EQ(Store->Find(a.Id)->Name, "Ann");
  EXPECT_EQ(Store->ChangedSince(0).size(), 1u);
  Store.reset();

  Db.Exec("UPDATE kestrix_meta SET value = " + std::to_string(SchemaVersionNow + 1) +
          " WHERE key = 'schema'");
  EXPECT_THROW(Db.Open(), TStoreError);
}

// Two connections (two servers) taking the same runs at once: none lost,
// none twice, and both told the same id.
TEST_P(StoreContract, TwoConnectionsAddingTheSameRunsStoreEachOnce) {
  auto other = Db.Open();
  constexpr int Runs = 40;
  std::vector<int64_t> ids[2];
  auto send = [&](TRunStore& store, std::vector<int64_t>& out) {
    for (int i = 0; i < Runs; ++i) {
      bool added = false;
      const auto replay = Bytes(i);
      std::string name = "P";
      name += std::to_string(i);  // GCC 12 warns wrongly of "P" + std::to_string(i)
      out.push_back(store.Add(Run(name, i, 1000 + i), HashReplay(replay), replay, added).Id);
    }
  };
  std::thread one([&] { send(*Store, ids[0]); });
  std::thread two([&] { send(*other, ids[1]); });
  one.join();
  two.join();
  EXPECT_EQ(ids[0], ids[1]);
  const auto all = Store->ChangedSince(0);
  EXPECT_EQ(all.size(), size_t{Runs});
}

// The way from SQLite to PostgreSQL: every run, hidden or not, with its id,
// name, time and replay; a name with a comma and a quote survives the CSV.
TEST_P(StoreContract, AnExportedTableImportsWhole) {
  TTempDir from;
  auto sqlite = OpenSqliteStore(from / "table");
  const auto drive = Corpus("drive.kxr");
  const auto entered = Corpus("entered.kxr");
  bool added = false;
  TRun a = Run("Ann \"A, B\"", 1, 1700000000123);
  const TRun storedA = sqlite->Add(a, HashReplay(drive), drive, added);
  const TRun storedB = sqlite->Add(Run("Bob", 1, 1700000000456), HashReplay(entered), entered, added);
  ASSERT_TRUE(sqlite->SetHidden(storedB.Id, true));
  EXPECT_EQ(ExportTable(*sqlite, from / "export"), 2u);
  EXPECT_THROW(ExportTable(*sqlite, from / "export"), std::runtime_error);  // never over an export

  EXPECT_EQ(ImportTable(*Store, from / "export", nullptr), 2u);
  EXPECT_EQ(ImportTable(*Store, from / "export", nullptr), 0u);  // the same runs: nothing new
  const auto runs = Store->ChangedSince(0);
  ASSERT_EQ(runs.size(), 2u);
  const TRun& ia = runs[0].Id == storedA.Id ? runs[0] : runs[1];
  const TRun& ib = runs[0].Id == storedA.Id ? runs[1] : runs[0];
  EXPECT_EQ(ia.Name, a.Name);
  EXPECT_EQ(ia.Submitted, a.Submitted);
  EXPECT_FALSE(ia.Hidden);
  EXPECT_EQ(ib.Id, storedB.Id);
  EXPECT_TRUE(ib.Hidden);
  EXPECT_EQ(Store->Replay(storedA.Id), drive);
  EXPECT_EQ(Store->Replay(storedB.Id), entered);

  // A replay that is not the one the list names is refused.
  TTempDir other;
  std::filesystem::copy(from / "export", other / "export");
  std::filesystem::copy_file(from / ("export/" + std::to_string(storedB.Id) + ".kxr"),
                             other / ("export/" + std::to_string(storedA.Id) + ".kxr"),
                             std::filesystem::copy_options::overwrite_existing);
  Db.Exec("DELETE FROM replays; DELETE FROM runs");
  EXPECT_THROW(ImportTable(*Store, other / "export", nullptr), std::runtime_error);
}

// An export keeps each run's day: the day's runs come back to their day's
// table, and the classic ones stay classic.
TEST_P(StoreContract, AnExportKeepsEachRunsDay) {
  TTempDir from;
  auto sqlite = OpenSqliteStore(from / "table");
  bool added = false;
  const auto drive = Corpus("drive.kxr");
  const auto race = Corpus("race-2025-03-14.kxr");
  TRun day = Run("Ann", 3, 1741950000000);
  day.Challenge = 20161;
  const TRun classic = sqlite->Add(Run("Ann", 1, 1700000000000), HashReplay(drive), drive, added);
  const TRun challenge = sqlite->Add(day, HashReplay(race), race, added);
  ASSERT_EQ(ExportTable(*sqlite, from / "export"), 2u);
  ASSERT_EQ(ImportTable(*Store, from / "export", nullptr), 2u);
  EXPECT_EQ(Store->Find(classic.Id)->Challenge, NoChallenge);
  EXPECT_EQ(Store->Find(challenge.Id)->Challenge, 20161);
}

// A signed run claims its name for its player in the run's own
// transaction: a second player's run under it is not stored at all.
TEST_P(StoreContract, ASignedRunClaimsItsNameForItsPlayerAlone) {
  TRun alice = Run("Alice", 10, 1000);
  alice.Player = std::string(43, 'A');
  alice.Signature = std::string(86, 's');
  TRun stranger = Run("ALICE", 20, 2000);
  stranger.Player = std::string(43, 'B');
  stranger.Signature = std::string(86, 't');
  const TRun kept = Add(alice, 1);
  EXPECT_EQ(Store->Find(kept.Id)->Player, alice.Player.View());
  EXPECT_EQ(Store->Find(kept.Id)->Signature, alice.Signature.View());
  EXPECT_THROW(Add(stranger, 2), TNameTaken);
  EXPECT_EQ(Store->ChangedSince(0).size(), 1u);
  EXPECT_EQ(Store->NameOwner(NameKey("alice")), alice.Player.Str());
  EXPECT_FALSE(Store->NameOwner(NameKey("Bob")));

  TRun more = Run("alice", 30, 3000);  // its holder may write it in any case
  more.Player = alice.Player;
  more.Signature = alice.Signature;
  Add(more, 3);
  TRun other = Run("Al", 5, 4000);
  other.Player = alice.Player;
  other.Signature = alice.Signature;
  const TRun hidden = Add(other, 4);
  ASSERT_TRUE(Store->SetHidden(hidden.Id, true));
  EXPECT_EQ(Store->NamesOf(alice.Player.Str()), (std::vector<std::string>{"Al", "Alice"}));
  const auto runs = Store->RunsOf(alice.Player.Str());
  ASSERT_EQ(runs.size(), 2u);  // the hidden one is not shown
  EXPECT_EQ(runs[0].Score, 30);
  EXPECT_EQ(runs[1].Score, 10);

  EXPECT_TRUE(Store->ReleaseName(NameKey("ALICE")));
  EXPECT_FALSE(Store->ReleaseName(NameKey("Alice")));
  Add(stranger, 2);
  EXPECT_EQ(Store->NameOwner(NameKey("alice")), stranger.Player.Str());
}

// A table of before runs were signed opens with its runs, none of them any
// player's, and their names free for the first signed run to claim.
TEST_P(StoreContract, ATableOfBeforeSignedRunsKeepsItsRunsUnclaimed) {
  const TRun old = Add(Run("Ann", 17, 1000), 1);
  Store.reset();
  Db.Exec("DROP TABLE names");
  Db.Exec("DROP INDEX runs_by_player");
  Db.Exec("ALTER TABLE runs DROP COLUMN player");
  Db.Exec("ALTER TABLE runs DROP COLUMN signature");
  Db.Exec("ALTER TABLE runs DROP COLUMN challenge");
  Db.Exec("UPDATE kestrix_meta SET value = 1 WHERE key = 'schema'");
  Store = Db.Open();
  EXPECT_EQ(Store->SchemaVersion(), SchemaVersionNow);
  const auto found = Store->Find(old.Id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Name, "Ann");
  EXPECT_TRUE(found->Player.empty());
  EXPECT_FALSE(Store->NameOwner(NameKey("Ann")));
}

// A table of before the daily challenge opens with every run classic, and
// takes a day's run beside them.
TEST_P(StoreContract, ATableOfBeforeTheDaysKeepsItsRunsClassic) {
  TRun signedRun = Run("Ann", 17, 1000);
  signedRun.Player = std::string(43, 'A');
  signedRun.Signature = std::string(86, 'S');
  const TRun old[] = {Add(signedRun, 1), Add(Run("Bob", 12, 2000), 2)};
  Store.reset();
  Db.Exec("ALTER TABLE runs DROP COLUMN challenge");
  Db.Exec("UPDATE kestrix_meta SET value = 2 WHERE key = 'schema'");
  Store = Db.Open();
  EXPECT_EQ(Store->SchemaVersion(), SchemaVersionNow);
  for (const TRun& run : old) {
    const auto found = Store->Find(run.Id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Name, run.Name);
    EXPECT_EQ(found->Player, run.Player.View());
    EXPECT_EQ(found->Challenge, NoChallenge);
  }
  TRun day = Run("Ann", 30, 3000);
  day.Challenge = 20161;
  const TRun added = Add(day, 3);
  EXPECT_EQ(Store->Find(added.Id)->Challenge, 20161);
  EXPECT_EQ(Store->ChangedSince(0).size(), 3u);
}

// A whole table handed over a run at a time (PostgreSQL's in batches, the
// next fetched while the last is read): each run once, as ChangedSince has
// them; a reader that stops half way leaves the store as it was; an
// entrant's best shown run by its player's key, or by its name for the runs
// no player signed.
TEST_P(StoreContract, HandsOverEveryRunOneAtATime) {
  constexpr int Runs = 25000;
  const std::string n = std::to_string(Runs);
  if (Db.Kind == "Sqlite")
    Db.Exec("WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " + n +
            ") INSERT INTO runs(hash, name, score, frames, seconds, rules, submitted, change_no)"
            " SELECT randomblob(32), 'S' || i, i % 60, 1, 1, 1, i, i FROM g");
  else
    Db.Exec(
        "INSERT INTO runs(hash, name, score, frames, seconds, rules, submitted, change_no)"
        " SELECT sha256(int8send(i)), 'S' || i, i % 60, 1, 1, 1, i, i FROM generate_series(1, " +
        n + ") i");
  Db.Exec("UPDATE kestrix_meta SET value = " + n + " WHERE key = 'changes'");
  std::vector<bool> seen(Runs + 1);
  size_t count = 0;
  Store->EachChangedSince(0, [&](const TRun& run) {
    ++count;
    if (run.Id >= 1 && run.Id <= Runs && run.Name.substr(1) == std::to_string(run.Id))
      seen[run.Id] = true;
  });
  EXPECT_EQ(count, size_t{Runs});
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), Runs);
  count = 0;
  Store->EachChangedSince(Runs - 10, [&](const TRun&) { ++count; });
  EXPECT_EQ(count, 10u);

  struct TEnough {};
  count = 0;
  EXPECT_THROW(Store->EachChangedSince(0,
                                       [&](const TRun&) {
                                         if (++count == 15000) throw TEnough();
                                       }),
               TEnough);
  TRun alf = Run("Alf", 70, 1);
  alf.Player = std::string(43, 'A');
  alf.Signature = std::string(86, 'A');
  const TRun best = Add(alf, 1);
  alf.Score = 80;
  alf.Name = "Alfred";
  Store->SetHidden(Add(alf, 2).Id, true);
  EXPECT_EQ(Store->BestRunOf(alf.Player.Str(), "")->Id, best.Id);
  EXPECT_EQ(Store->BestRunOf("", NameKey("s59"))->Id, 59);
  EXPECT_FALSE(Store->BestRunOf("", NameKey("Alf")));
  EXPECT_FALSE(Store->BestRunOf(std::string(43, 'B'), ""));
}

INSTANTIATE_TEST_SUITE_P(Databases, StoreContract, testing::Values("Sqlite", "Postgres"), BackendName);

// ------------------------------------------------------------- the ranking

class Ranking : public StoreContract {};

TEST_P(Ranking, ShowsEachNamesBestRunBestFirstTiesToTheEarlier) {
  TTable table(*Store);
  Add(Run("Ann", 10, 3000), 1);
  Add(Run("bob", 12, 5000), 2);
  Add(Run("Cy", 10, 2000), 3);   // ties Ann's score, sent earlier
  Add(Run("ANN", 11, 4000), 4);  // Ann again, better
  Add(Run("Bob", 9, 1000), 5);   // bob again, worse
  table.Refresh();
  auto snapshot = table.Snapshot();
  std::vector<std::string> names;
  for (const auto& e : snapshot->Ranked) names.push_back(e->Name + ":" + std::to_string(e->Score));
  EXPECT_EQ(names, (std::vector<std::string>{"bob:12", "ANN:11", "Cy:10"}));
  // A lesser run ranks where it would stand.
  EXPECT_EQ(snapshot->RankOf(*Store->Find(1)), 3 + 1);
  EXPECT_EQ(snapshot->RankOf(*Store->Find(4)), 2);

  // Runs added one by one rank as a table built whole.
  TTable whole(*Store);
  const TRun late = Add(Run("Dee", 11, 6000), 6);
  table.Refresh();
  whole.Refresh();
  auto pageOf = [](const TTable& t) { return *t.Snapshot()->Page(0, 10); };
  EXPECT_EQ(pageOf(table), pageOf(whole));
  EXPECT_EQ(table.Snapshot()->RankOf(late), 3);

  // Ann's best taken off the table hands her name back to her lesser run.
  ASSERT_TRUE(Store->SetHidden(4, true));
  table.Refresh();
  names.clear();
  for (const auto& e : table.Snapshot()->Ranked) names.push_back(e->Name + ":" + std::to_string(e->Score));
  EXPECT_EQ(names, (std::vector<std::string>{"bob:12", "Dee:11", "Cy:10", "Ann:10"}));
  EXPECT_FALSE(table.Snapshot()->RankOf(*Store->Find(4)));
  EXPECT_TRUE(Store->SetHidden(4, false));
  table.Refresh();
  EXPECT_EQ(table.Snapshot()->Ranked[1]->Name, "ANN");

  const std::string page = *table.Snapshot()->Page(1, 2);
  EXPECT_EQ(page.rfind("{\"total\":4,\"runs\":[{\"id\":4,\"rank\":2,\"name\":\"ANN\",\"score\":11,", 0), 0u) << page;
  EXPECT_NE(page.find("\"rank\":3,\"name\":\"Dee\""), std::string::npos) << page;
  EXPECT_EQ(page.find("Cy"), std::string::npos) << page;
  EXPECT_EQ(*table.Snapshot()->Page(9, 5), "{\"total\":4,\"runs\":[]}");
}

// The table as it would be built from all the store's runs at once: each
// entrant's best shown run, best first.
std::vector<TRun> RankedWhole(TRunStore& store) {
  std::map<std::string, TRun> best;
  for (const TRun& run : store.ChangedSince(0)) {
    if (run.Hidden) continue;
    const std::string who = run.Player.empty() ? NameKey(run.Name) : "player " + run.Player.Str();
    auto it = best.find(who);
    if (it == best.end() || Better(run, it->second)) best.insert_or_assign(who, run);
  }
  std::vector<TRun> ranked;
  for (auto& [who, run] : best) ranked.push_back(run);
  std::sort(ranked.begin(), ranked.end(),
            [](const TRun& a, const TRun& b) { return Better(a, b); });
  return ranked;
}

std::string PageOf(const std::vector<TRun>& ranked, size_t offset, size_t limit) {
  std::string page = "{\"total\":" + std::to_string(ranked.size()) + ",\"runs\":[";
  for (size_t i = offset; i < ranked.size() && i < offset + limit; ++i) {
    if (i != offset) page += ',';
    page += RunJson(ranked[i], static_cast<int64_t>(i) + 1);
  }
  return page + "]}";
}

// Runs arriving, hidden and shown again in any order, with ties of score and
// time, players whose keys are and are not base64url's one spelling, and
// names that differ only in case: the table changed in place answers every
// page and every rank as the table built whole, and a snapshot taken along
// the way still answers as it did when it was taken.
TEST_P(Ranking, ChangedRunByRunAnswersAsATableBuiltWhole) {
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* const keyEnds = "AQgwBC";  // the first four end a key's one spelling
  struct TPlayer {
    std::string Key, Signature;
  };
  std::vector<TPlayer> players;
  for (int p = 0; p < 8; ++p) {
    std::string key(42, static_cast<char>('a' + p));
    key += keyEnds[p % 6];
    std::string signature(85, static_cast<char>('A' + p));
    signature += keyEnds[(p + 1) % 6];
    players.push_back({key, signature});
  }
  const char* const oldNames[] = {"Ann", "ANN", "Äli", "äLI", "Bo", "Cy"};

  TTable table(*Store);
  std::vector<int64_t> ids;
  std::vector<std::pair<std::shared_ptr<const TSnapshot>, std::vector<TRun>>> kept;
  int bytes = 0;
  for (int step = 0; step < 160; ++step) {
    if (ids.empty() || pick(4) != 0) {
      TRun run = Run("", 10 + pick(6), 1000 + pick(40) * 10);
      if (pick(3) == 0) {
        run.Name = oldNames[pick(6)];
      } else {
        const int p = pick(static_cast<int>(players.size()));
        run.Name = "P";
        run.Name += std::to_string(p) + (pick(2) ? "a" : "b");
        run.Player = players[static_cast<size_t>(p)].Key;
        run.Signature = players[static_cast<size_t>(p)].Signature;
      }
      ids.push_back(Add(run, ++bytes).Id);
    } else {
      const int64_t id = ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))];
      ASSERT_TRUE(Store->SetHidden(id, !Store->Find(id)->Hidden));
    }
    if (pick(3) != 0) continue;
    table.Refresh();
    const std::vector<TRun> whole = RankedWhole(*Store);
    const auto snapshot = table.Snapshot();
    ASSERT_EQ(*snapshot->Page(0, 1000), PageOf(whole, 0, 1000)) << "step " << step;
    const size_t offset = static_cast<size_t>(pick(static_cast<int>(whole.size()) + 2));
    EXPECT_EQ(*snapshot->Page(offset, 3), PageOf(whole, offset, 3)) << "step " << step;
    for (const TRun& run : Store->ChangedSince(0)) {
      std::optional<int64_t> rank;
      if (!run.Hidden)
        rank = 1 + std::count_if(whole.begin(), whole.end(),
                                 [&](const TRun& e) { return Better(e, run); });
      EXPECT_EQ(snapshot->RankOf(run), rank) << "run " << run.Id << " at step " << step;
    }
    if (step % 4 == 0) kept.emplace_back(snapshot, whole);
  }
  for (const auto& [snapshot, whole] : kept)
    EXPECT_EQ(*snapshot->Page(0, 999), PageOf(whole, 0, 999));
  kept.clear();
  table.Refresh();
  TTable built(*Store);
  built.Refresh();
  EXPECT_EQ(*table.Snapshot()->Page(0, 1000), *built.Snapshot()->Page(0, 1000));
}

// Another server hid a name's best run: its next best takes the place,
// without the table being read again.
TEST_P(Ranking, AHiddenBestHandsItsPlaceToTheNextBest) {
  TTable table(*Store);
  TRun signedRun = Run("Al", 30, 1000);
  signedRun.Player = std::string(43, 'A');
  signedRun.Signature = std::string(86, 'A');
  const TRun best = Add(signedRun, 1);
  signedRun.Name = "Alf";
  signedRun.Score = 20;
  Add(signedRun, 2);
  const TRun old = Add(Run("Zoë", 25, 500), 3);
  Add(Run("ZOË", 15, 400), 4);
  table.Refresh();
  ASSERT_TRUE(Store->SetHidden(best.Id, true));
  ASSERT_TRUE(Store->SetHidden(old.Id, true));
  table.Refresh();
  std::vector<std::string> names;
  for (const auto& e : table.Snapshot()->Ranked)
    names.push_back(e->Name + ":" + std::to_string(e->Score));
  EXPECT_EQ(names, (std::vector<std::string>{"Alf:20", "ZOË:15"}));
  ASSERT_TRUE(Store->SetHidden(old.Id, false));
  table.Refresh();
  EXPECT_EQ(table.Snapshot()->Ranked[0]->Name, "Zoë");
}

// Each day's runs rank on their day's table alone, the classic table keeps
// the classic runs, and a day's hidden best hands its place to the next best
// of the same day: the same whether the table was read whole or run by run.
TEST_P(Ranking, EachDaysRunsRankOnTheirDaysTableAlone) {
  constexpr int32_t March = 20161;  // 2025-03-14
  constexpr int32_t April = 20180;
  const auto on = [](TRun run, int32_t day) {
    run.Challenge = day;
    return run;
  };
  TRun signedRun = Run("Al", 50, 100);
  signedRun.Player = std::string(43, 'A');
  signedRun.Signature = std::string(86, 'S');
  TTable grown(*Store);
  Add(Run("Ann", 10, 1000), 1);
  grown.Refresh();
  Add(Run("Bob", 5, 1100), 2);
  Add(signedRun, 3);
  const TRun ann = Add(on(Run("Ann", 30, 1200), March), 4);
  Add(on(Run("ANN", 20, 1300), March), 5);
  Add(on(Run("Cy", 25, 1400), March), 6);
  signedRun.Score = 40;
  const TRun al = Add(on(signedRun, April), 7);
  signedRun.Score = 35;
  Add(on(signedRun, April), 8);
  grown.Refresh();
  TTable whole(*Store);
  whole.Refresh();

  const auto names = [](const TSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& e : s.Ranked) out.push_back(e->Name + ":" + std::to_string(e->Score));
    return out;
  };
  for (const TTable* table : {&grown, &whole}) {
    EXPECT_EQ(names(*table->Snapshot()), (std::vector<std::string>{"Al:50", "Ann:10", "Bob:5"}));
    const auto days = table->Days();
    ASSERT_EQ(days->All().size(), 2u);
    EXPECT_EQ(days->All()[0]->Challenge, April);
    EXPECT_EQ(names(*days->Of(March)), (std::vector<std::string>{"Ann:30", "Cy:25"}));
    EXPECT_EQ(names(*days->Of(April)), (std::vector<std::string>{"Al:40"}));
    EXPECT_FALSE(days->Of(March + 1));
    EXPECT_EQ(table->RankOf(ann), 1);
  }
  EXPECT_EQ(*grown.Days()->Of(March)->Page(0, 10), *whole.Days()->Of(March)->Page(0, 10));
  const auto classicPage = grown.Snapshot()->Page(0, 10);
  EXPECT_EQ(*classicPage, *whole.Snapshot()->Page(0, 10));
  EXPECT_EQ(classicPage->find("challenge"), std::string::npos);

  ASSERT_TRUE(Store->SetHidden(ann.Id, true));
  ASSERT_TRUE(Store->SetHidden(al.Id, true));
  grown.Refresh();
  EXPECT_EQ(names(*grown.Days()->Of(March)), (std::vector<std::string>{"Cy:25", "ANN:20"}));
  EXPECT_EQ(names(*grown.Days()->Of(April)), (std::vector<std::string>{"Al:35"}));
  // The classic table's version stays, with the pages made of it.
  EXPECT_EQ(grown.Snapshot()->Page(0, 10), classicPage);
  const auto list = nlohmann::json::parse(*grown.Days()->List(30));
  ASSERT_EQ(list["days"].size(), 2u);
  EXPECT_EQ(list["days"][0]["day"], "2025-04-02");
  EXPECT_EQ(list["days"][0]["players"], 1);
  EXPECT_EQ(list["days"][0]["leader"]["score"], 35);
  EXPECT_EQ(list["days"][0]["leader"]["challenge"], "2025-04-02");
  EXPECT_EQ(list["days"][1]["players"], 2);
  EXPECT_EQ(nlohmann::json::parse(*grown.Days()->List(1))["days"].size(), 1u);
}

// Readers on several threads while runs arrive and are hidden: each page a
// reader gets is one whole version of the table, ranks counted from its
// offset and best first, and no version is older than one read before it.
TEST_P(Ranking, ReadersSeeWholeVersionsWhileRunsArrive) {
  TTable table(*Store);
  Add(Run("First", 1, 1), 1);
  table.Refresh();
  std::atomic<bool> done = false;
  std::atomic<int> faults = 0;
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&, r] {
      int64_t lastChange = 0;
      for (size_t n = 0; !done; ++n) {
        const auto snapshot = table.Snapshot();
        if (snapshot->Change < lastChange) ++faults;
        lastChange = snapshot->Change;
        const size_t offset = (n * 7 + static_cast<size_t>(r)) % 8;
        const auto page = nlohmann::json::parse(*snapshot->Page(offset, 5));
        int64_t rank = static_cast<int64_t>(offset);
        int previous = INT32_MAX;
        for (const auto& run : page["runs"]) {
          if (run["rank"] != ++rank || run["score"] > previous) ++faults;
          previous = run["score"];
          TRun asked;
          asked.Id = run["id"];
          asked.Score = run["score"];
          asked.Submitted = 1;
          if (snapshot->RankOf(asked) > rank) ++faults;
        }
      }
    });
  for (int i = 0; i < 40; ++i) {
    std::string name = "R";
    name += std::to_string(i % 12);
    const TRun added = Add(Run(name, 10 + (i * 37) % 29, 100 + i), 10 + i);
    if (i % 5 == 4) {
      ASSERT_TRUE(Store->SetHidden(added.Id, true));
    }
    table.Refresh();
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(*table.Snapshot()->Page(0, 100), PageOf(RankedWhole(*Store), 0, 100));
}

INSTANTIATE_TEST_SUITE_P(Databases, Ranking, testing::Values("Sqlite", "Postgres"), BackendName);

// Runs arriving in rank order, the worst for a tree that does not balance,
// then every player beating their best again and again with a version
// published each time: the tree stays as shallow as AVL's bound, and once
// no reader holds the old versions the table holds its players and no more.
TEST(RankingTree, StaysBalancedAndHoldsOnlyItsPlayers) {
  TRanking ranking;
  constexpr int Players = 4000;
  int64_t id = 0;
  auto run = [&](int player, int32_t score) {
    TRun r;
    r.Id = ++id;
    r.Name = "P";
    r.Name += std::to_string(player);
    r.Score = score;
    r.Submitted = id;
    std::string key = std::to_string(player);
    key.resize(43, 'A');
    r.Player = key;
    r.Signature = std::string(86, 'A');
    return r;
  };
  uint64_t held = 0;
  auto publish = [&] {
    const uint64_t version = ranking.Publish();
    if (held) ranking.Released(held);
    held = version;
    ranking.Reclaim();
  };
  for (int p = 0; p < Players; ++p) ranking.Apply(run(p, p));
  publish();
  EXPECT_LE(ranking.Height(ranking.Root()), 1.45 * std::log2(Players + 2));
  const TRankingUsage first = ranking.Usage();
  EXPECT_EQ(first.Entries, size_t{Players});
  for (int round = 1; round <= 5; ++round) {
    for (int p = 0; p < Players; ++p) {
      ranking.Apply(run(p, Players * round + (p * 7919) % Players));
      if (p % 50 == 0) publish();
    }
    publish();
  }
  publish();
  EXPECT_LE(ranking.Height(ranking.Root()), 1.45 * std::log2(Players + 2));
  const TRankingUsage last = ranking.Usage();
  EXPECT_EQ(last.Entries, size_t{Players});
  EXPECT_EQ(last.Nodes, size_t{Players});
  EXPECT_EQ(last.Retired, 0u);
  EXPECT_EQ(last.IndexBytes, first.IndexBytes);
  // Runs of the same size take back the slots of the runs they replaced.
  EXPECT_LE(last.EntryBytes, first.EntryBytes + 64 * 1024);
  EXPECT_EQ(ranking.Count(ranking.Root()), size_t{Players});
  EXPECT_EQ(ranking.At(ranking.Root(), 0)->Score, Players * 6 - 1);

  // A third of them taken off: the others are still found (a lesser run of
  // theirs changes nothing), and the third come back with their next runs.
  std::vector<TRun> bests;
  for (size_t i = 0; i < ranking.Count(ranking.Root()); ++i)
    bests.push_back(ranking.At(ranking.Root(), i)->Run());
  for (TRun& best : bests) {
    if (std::stoi(best.Name.substr(1)) % 3 != 0) continue;
    best.Hidden = true;
    EXPECT_TRUE(ranking.Apply(best));
  }
  publish();
  const size_t left = ranking.Count(ranking.Root());
  EXPECT_EQ(left, size_t{Players - (Players + 2) / 3});
  for (int p = 0; p < Players; ++p) ranking.Apply(run(p, 0));
  EXPECT_EQ(ranking.Count(ranking.Root()), size_t{Players});
  publish();
  EXPECT_EQ(ranking.Usage().Nodes, size_t{Players});
}

// ------------------------------------------------------------------- names

TEST(Names, TakesPrintableNamesOfOneToTwentyFourCharactersTrimmed) {
  struct TCase {
    const char* raw;
    const char* clean;  // null: refused
  } cases[] = {
      {"Ann", "Ann"},
      {"  Ann B.  ", "Ann B."},
      {"Zoë", "Zoë"},
      {"€uro", "€uro"},
      {"abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},
      {"ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ", "ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ"},  // 24 characters, 48 bytes
      {"", nullptr},
      {"   ", nullptr},
      {"abcdefghijklmnopqrstuvwxy", nullptr},
      {"tab\there", nullptr},
      {"new\nline", nullptr},
      {"\x7f", nullptr},
      {"\xc3", nullptr},          // cut short
      {"\xc0\xaf", nullptr},      // overlong
      {"\xed\xa0\x80", nullptr},  // a surrogate
      {"日本", nullptr},          // not in the table's character set
  };
  for (const auto& c : cases) {
    const auto got = CleanName(c.raw);
    if (c.clean)
      EXPECT_EQ(got, std::optional<std::string>(c.clean)) << c.raw;
    else
      EXPECT_FALSE(got) << c.raw;
  }
  EXPECT_EQ(NameKey("ÄnN Šz"), NameKey("äNn šZ"));
  EXPECT_NE(NameKey("Ann"), NameKey("Anne"));
}

TEST(Urls, ALogNeverShowsADatabasePassword) {
  EXPECT_EQ(RedactUrl("postgresql://kx:s3cret@db.example.org:5432/table"),
            "postgresql://kx:***@db.example.org:5432/table");
  EXPECT_EQ(RedactUrl("postgresql://db/table?user=kx&password=s3cret&sslmode=require"),
            "postgresql://db/table?user=kx&password=***&sslmode=require");
  EXPECT_EQ(RedactUrl("host=db password=s3cret user=kx"), "host=db password=*** user=kx");
  EXPECT_EQ(RedactUrl("postgresql:///table?host=/tmp/x"), "postgresql:///table?host=/tmp/x");
}

}  // namespace
}  // namespace kestrix::server::test
