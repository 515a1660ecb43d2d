// kestrix-server as a program: killed outright, started again, and two of
// them on one PostgreSQL database.
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "player_fixture.h"
#include "server_fixture.h"

namespace kestrix::server::test {
namespace {

using nlohmann::json;

// Ann: the runs' one player, unless another is named.
const TTestPlayer& Ann() {
  static const TTestPlayer ann;
  return ann;
}

httplib::Result PostTo(int port, const std::vector<uint8_t>& body, const std::string& name,
                       const TTestPlayer& player = Ann()) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  return SendRun(client, player, body, name);
}

class Process : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!Db.Available()) GTEST_SKIP() << "no PostgreSQL (run under tests/server/with_postgres.sh)";
  }
  std::vector<std::string> Args(std::vector<std::string> more = {}) {
    auto args = Db.Option();
    args.insert(args.end(), {"--rate-limit", "0", "--refresh-ms", "50"});
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  TDatabase Db{GetParam()};
};

// Every run acknowledged is on the disk: a SIGKILL straight after the
// answers loses none.
TEST_P(Process, EveryAcknowledgedRunOutlivesAKill) {
  std::vector<int64_t> ids;
  {
    TServerProcess server(Args());
    for (const char* name : {"drive.kxr", "entered.kxr"}) {
      const auto res = PostTo(server.Port, Corpus(name), "Ann");
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 201) << res->body;
      ids.push_back(json::parse(res->body)["id"]);
    }
    server.Kill(SIGKILL);
  }
  TServerProcess again(Args());
  httplib::Client client("127.0.0.1", again.Port);
  for (int64_t id : ids) {
    const auto res = client.Get(("/api/runs/" + std::to_string(id)).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, Process, testing::Values("Sqlite", "Postgres"), BackendName);

// Two servers on one database, each sent the same runs at the same moment:
// each run stored once, and each server's table shows the other's runs.
TEST(PostgresProcesses, TwoServersOnOneDatabaseServeOneTable) {
  TDatabase db("Postgres");
  if (!db.Available()) GTEST_SKIP() << "no PostgreSQL (run under tests/server/with_postgres.sh)";
  auto args = db.Option();
  args.insert(args.end(), {"--rate-limit", "0", "--refresh-ms", "50"});
  TServerProcess a(args);
  TServerProcess b(args);
  const std::vector<std::string> names = {"drive.kxr", "entered.kxr"};
  std::vector<std::thread> senders;
  std::vector<int> statuses(4);
  std::vector<int64_t> ids(4);
  const TTestPlayer al, bo;
  for (size_t i = 0; i < 4; ++i)
    senders.emplace_back([&, i] {
      const auto res =
          PostTo(i % 2 ? b.Port : a.Port, Corpus(names[i / 2]), i / 2 ? "Bo" : "Al", i / 2 ? bo : al);
      if (!res) return;
      statuses[i] = res->status;
      ids[i] = json::parse(res->body)["id"];
    });
  for (auto& t : senders) t.join();
  // Each replay: one server stored it (201), the other found it (200).
  for (size_t run = 0; run < 2; ++run) {
    std::vector<int> pair = {statuses[2 * run], statuses[2 * run + 1]};
    std::sort(pair.begin(), pair.end());
    EXPECT_EQ(pair, (std::vector<int>{200, 201})) << names[run];
    EXPECT_EQ(ids[2 * run], ids[2 * run + 1]) << names[run];
  }
  EXPECT_EQ(db.Open()->ChangedSince(0).size(), 2u);
  for (const auto* server : {&a, &b}) {
    httplib::Client client("127.0.0.1", server->Port);
    // Each server's table takes the other's runs at its next refresh.
    json table;
    for (int tries = 0; tries < 600; ++tries) {
      table = json::parse(client.Get("/api/runs")->body);
      if (table["total"] == 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(table["total"], 2);
  }
}

}  // namespace
}  // namespace kestrix::server::test
