// The daily challenge's tables over HTTP: which days take runs by the
// server's clock (the test's own here), each day's table apart from the
// classic one, and the list of days.
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "challenge.h"
#include "local_server.h"
#include "played_game.h"
#include "player_fixture.h"
#include "server.h"
#include "server_fixture.h"

namespace kestrix::server::test {
namespace {

using nlohmann::json;

int32_t Day(const char* text) {
  int32_t day = NoChallenge;
  EXPECT_TRUE(ParseChallengeDay(text, day)) << text;
  return day;
}

// The first millisecond of the day.
int64_t StartOf(const char* day) {
  return int64_t{Day(day)} * DayMs;
}

class Challenges : public ::testing::Test, protected TLocalServer {
 protected:
  void SetUp() override {
    TServerOptions options;
    options.RateLimit = 0;
    options.Clock = [this] { return Now.load(); };
    Start(options);
  }
  void TearDown() override { Stop(); }
  json Get(const std::string& path, int status = 200) {
    const auto res = Client->Get(path.c_str());
    EXPECT_TRUE(res && res->status == status) << path << ": " << (res ? res->body : "no answer");
    return res ? json::parse(res->body, nullptr, false) : json();
  }
  // The status and the answer.
  std::pair<int, json> Send(const std::vector<uint8_t>& replay, const std::string& name = "Ann",
                            const TTestPlayer* player = nullptr) {
    const auto res = SendRun(*Client, player ? *player : Player, replay, name);
    if (!res) return {0, json(httplib::to_string(res.error()))};
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  std::atomic<int64_t> Now{0};
  TTestPlayer Player;
};

// A day takes runs from its first millisecond (UTC) to the last of the day
// after; before and after, the run is refused in words that name its day.
TEST_F(Challenges, ADayTakesRunsFromItsStartUntilADayAfterItsEnd) {
  const auto march = Corpus("race-2025-03-14.kxr");
  const auto december = Corpus("race-2026-12-31.kxr");
  // The header's day moved on by one, its seed left as the first day's.
  auto otherDay = march;
  const size_t dayAt = 20 + 1 + march[20] + 8 + 4 + 20 + 1 + 1;
  otherDay[dayAt] = static_cast<uint8_t>(otherDay[dayAt] + 1);
  const struct {
    const char* What;
    const std::vector<uint8_t>& Replay;
    int64_t Now;
    int Status;
    std::string Answer;  // the error's words, or the day of the run taken
  } cases[] = {
      {"the day after the day after", march, StartOf("2025-03-16"), 422,
       "The daily challenge of 2025-03-14 is closed"},
      {"a year later", march, StartOf("2026-03-14"), 422,
       "The daily challenge of 2025-03-14 is closed"},
      {"the day before", december, StartOf("2026-12-31") - 1, 422,
       "The daily challenge of 2026-12-31 has not begun"},
      {"a seed that is not its day's", otherDay, StartOf("2025-03-15"), 400,
       "The replay is damaged or cut short"},
      {"today", march, StartOf("2025-03-14") + 12 * 3600000, 201, "2025-03-14"},
      {"yesterday, in its last millisecond", december, StartOf("2027-01-02") - 1, 201,
       "2026-12-31"},
  };
  for (const auto& c : cases) {
    Now = c.Now;
    const auto [status, answer] = Send(c.Replay);
    EXPECT_EQ(status, c.Status) << c.What << ": " << answer;
    const char* field = status == 201 ? "challenge" : "error";
    ASSERT_TRUE(answer.contains(field)) << c.What << ": " << answer;
    EXPECT_EQ(answer[field], c.Answer) << c.What;
    if (status == 201) {
      EXPECT_EQ(answer["rank"], 1) << c.What;
    }
  }
  EXPECT_EQ(Store->ChangedSince(0).size(), 2u);
}

// Each day's table holds its own runs, apart from the classic table and the
// other days'; the list names the days newest first with their leaders.
TEST_F(Challenges, EachDayHasATableOfItsOwn) {
  TTestPlayer bob;
  Now = StartOf("2025-03-14") + 1000;
  ASSERT_EQ(Send(Corpus("race-2025-03-14.kxr"), "Ann").first, 201);
  ASSERT_EQ(Send(Corpus("drive.kxr"), "Ann").first, 201);
  // A day's name is its player's as a classic one is.
  Now = StartOf("2026-12-31") + 1000;
  EXPECT_EQ(Send(Corpus("race-2026-12-31.kxr"), "ann", &bob).first, 409);
  const auto [status, december] = Send(Corpus("race-2026-12-31.kxr"), "Bob", &bob);
  ASSERT_EQ(status, 201) << december;

  const json classic = Get("/api/runs");
  EXPECT_EQ(classic["total"], 1);
  EXPECT_FALSE(classic["runs"][0].contains("challenge"));
  const json day = Get("/api/challenges/2026-12-31/runs?offset=0&limit=10");
  EXPECT_EQ(day["total"], 1);
  EXPECT_EQ(day["runs"][0], december);
  EXPECT_EQ(Get("/api/runs/" + std::to_string(december["id"].get<int64_t>())), december);
  EXPECT_EQ(Get("/api/challenges/2025-03-14/runs")["runs"][0]["challenge"], "2025-03-14");
  EXPECT_EQ(Get("/api/challenges/2025-03-15/runs"), json::parse(R"({"total":0,"runs":[]})"));
  for (const char* path : {"/api/challenges/2025-3-14/runs", "/api/challenges/2025-02-30/runs",
                           "/api/challenges/2025-03-14", "/api/challenges/runs"})
    Get(path, 404);
  EXPECT_EQ(Get("/api/challenges?limit=x", 400).contains("error"), true);

  const json days = Get("/api/challenges");
  ASSERT_EQ(days["days"].size(), 2u) << days;
  EXPECT_EQ(days["days"][0]["day"], "2026-12-31");
  EXPECT_EQ(days["days"][0]["players"], 1);
  EXPECT_EQ(days["days"][0]["leader"], december);
  EXPECT_EQ(days["days"][1]["day"], "2025-03-14");
  EXPECT_EQ(Get("/api/challenges?limit=1")["days"].size(), 1u);

  // A player's page lists every table's runs, each ranked on its own.
  const json runs = Get("/api/players/" + Player.Key())["runs"];
  ASSERT_EQ(runs.size(), 2u);
  for (const json& run : runs) EXPECT_EQ(run["rank"], 1) << run;

  // A day's one run hidden: its table is empty and the day leaves the list.
  ASSERT_TRUE(Store->SetHidden(december["id"].get<int64_t>(), true));
  Server->Table().Refresh();
  EXPECT_EQ(Get("/api/challenges/2026-12-31/runs")["total"], 0);
  EXPECT_EQ(Get("/api/challenges")["days"][0]["day"], "2025-03-14");
  EXPECT_EQ(Get("/api/runs")["total"], 1);
}

// A challenge's replay with New Game chosen after its time ran out scored in
// the classic game that followed: it goes on the classic table, whatever the
// challenge's day, as the game's own high-score table takes it.
TEST_F(Challenges, ARunGoesOnTheTableOfTheGameThatScored) {
  const int32_t closed = Day("2025-03-14");
  Now = StartOf("2027-01-02");
  const auto [status, run] = Send(kestrix::testing::PlayChallenge(closed, true));
  ASSERT_EQ(status, 201) << run;
  EXPECT_FALSE(run.contains("challenge"));
  EXPECT_EQ(Get("/api/runs")["total"], 1);
  EXPECT_EQ(Get("/api/challenges")["days"].size(), 0u);
  // The same day's challenge alone is its day's, and that day is closed.
  const auto [dayStatus, refused] = Send(kestrix::testing::PlayChallenge(closed));
  EXPECT_EQ(dayStatus, 422);
  EXPECT_EQ(refused["error"], "The daily challenge of 2025-03-14 is closed");
}

}  // namespace
}  // namespace kestrix::server::test
