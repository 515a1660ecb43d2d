// Names that belong to their players: every run is signed by the key that
// sent it, a name belongs to the first key that sends a run under it, and
// anyone can check a published run's signature, with openssl too.
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "local_server.h"
#include "played_game.h"
#include "player_fixture.h"
#include "server.h"
#include "server_fixture.h"
#include "tablefiles.h"

namespace kestrix::server::test {
namespace {

using nlohmann::json;

// A finished game of its own for each seed.
std::vector<uint8_t> Game(uint64_t seed) {
  return kestrix::testing::PlayStraightOn(kestrix::testing::TBreak::None, seed);
}

class Players : public ::testing::Test, protected TLocalServer {
 protected:
  void SetUp() override {
    TServerOptions options;
    options.RateLimit = 0;
    Start(options);
  }
  void TearDown() override { Stop(); }
  json Get(const std::string& path) {
    const auto res = Client->Get(path.c_str());
    EXPECT_TRUE(res && res->status == 200) << path;
    return res ? json::parse(res->body, nullptr, false) : json();
  }
  // The status, and the error's words when refused.
  std::pair<int, std::string> Send(const TTestPlayer& player, const std::vector<uint8_t>& replay,
                                   const std::string& name) {
    const auto res = SendRun(*Client, player, replay, name);
    if (!res) return {0, httplib::to_string(res.error())};
    const json answer = json::parse(res->body, nullptr, false);
    return {res->status, answer.contains("error") ? answer["error"].get<std::string>() : ""};
  }
};

TEST_F(Players, ANameBelongsToTheFirstPlayerWhoSendsARunUnderIt) {
  const TTestPlayer alice, stranger;
  const std::string taken = "This name belongs to another player";
  EXPECT_EQ(Send(alice, Game(1), "Alice00"), std::pair(201, std::string()));
  // Names are compared without case, and a name's holder may write it either way.
  EXPECT_EQ(Send(stranger, Game(2), "alice00"), std::pair(409, taken));
  EXPECT_EQ(Send(stranger, Game(2), "ALICE00"), std::pair(409, taken));
  EXPECT_EQ(Send(alice, Game(3), "ALICE00"), std::pair(201, std::string()));
  // One player may hold several names; the stranger gets a name of their own.
  EXPECT_EQ(Send(alice, Game(4), "Al"), std::pair(201, std::string()));
  EXPECT_EQ(Send(stranger, Game(2), "Stranger"), std::pair(201, std::string()));
  EXPECT_EQ(Send(stranger, Game(5), "Al"), std::pair(409, taken));

  // The table: each player's best run, under the name it was sent with.
  const json table = Get("/api/runs");
  EXPECT_EQ(table["total"], 2) << table.dump();
  for (const auto& run : table["runs"]) {
    EXPECT_TRUE(run["player"] == alice.Key() || run["player"] == stranger.Key()) << run.dump();
    EXPECT_EQ(run["signature"].get<std::string>().size(), 86u);
  }
  const json mine = Get("/api/players/" + alice.Key());
  EXPECT_EQ(mine["player"], alice.Key());
  EXPECT_EQ(mine["names"], json::array({"Al", "Alice00"}));
  ASSERT_EQ(mine["runs"].size(), 3u);
  for (const auto& run : mine["runs"]) EXPECT_EQ(run["player"], alice.Key());
  EXPECT_GE(mine["runs"][0]["score"].get<int>(), mine["runs"][2]["score"].get<int>());
  const json nobody = Get("/api/players/" + TTestPlayer().Key());
  EXPECT_TRUE(nobody["names"].empty() && nobody["runs"].empty());
  EXPECT_EQ(Client->Get("/api/players/not-a-key")->status, 400);
}

TEST_F(Players, ARunIsTakenOnlyWithItsPlayersSignatureOverItsNameAndReplay) {
  const TTestPlayer ann;
  const auto drive = Corpus("drive.kxr");
  const auto entered = Corpus("entered.kxr");
  const std::string notSigned = "This run is not signed by its player";
  const std::string noMatch = "The run's signature does not match its name and replay";
  const auto post = [&](const httplib::Headers& headers, const std::string& name) {
    const auto res =
        Client->Post(("/api/runs?" + NameQuery(name)).c_str(), headers,
                     std::string(drive.begin(), drive.end()), "application/octet-stream");
    const json answer = json::parse(res->body, nullptr, false);
    return std::pair(res->status, answer.value("error", std::string()));
  };
  const struct {
    const char* What;
    httplib::Headers Headers;
    std::string Name;
    std::pair<int, std::string> Answer;
  } cases[] = {
      {"no key, no signature", {}, "Ann", {401, notSigned}},
      {"no signature", {{"Kestrix-Key", ann.Key()}}, "Ann", {401, notSigned}},
      {"a signature that is no base64url",
       {{"Kestrix-Key", ann.Key()}, {"Kestrix-Signature", "?"}},
       "Ann",
       {401, notSigned}},
      {"signed over another name", SignedHeaders(ann, "Bob", drive), "Ann", {401, noMatch}},
      {"signed over another replay", SignedHeaders(ann, "Ann", entered), "Ann", {401, noMatch}},
      {"signed by another key",
       {{"Kestrix-Key", TTestPlayer().Key()}, {"Kestrix-Signature", ann.Sign("Ann", drive)}},
       "Ann",
       {401, noMatch}},
      {"a name signed with its spaces",
       SignedHeaders(ann, " Ann ", drive),
       " Ann ",
       {400, "A signed name is sent as the table shows it, without spaces at its ends"}},
  };
  for (const auto& c : cases) EXPECT_EQ(post(c.Headers, c.Name), c.Answer) << c.What;
  EXPECT_TRUE(Store->ChangedSince(0).empty());
  EXPECT_FALSE(Store->NameOwner("ann"));
  EXPECT_EQ(post(SignedHeaders(ann, "Ann", drive), "Ann").first, 201);
}

// What the table publishes is enough to check a run with openssl alone.
TEST_F(Players, APublishedRunsSignatureChecksWithOpenssl) {
  const TTestPlayer ann;
  const auto drive = Corpus("drive.kxr");
  const auto sent = SendRun(*Client, ann, drive, "Ann");
  ASSERT_EQ(sent->status, 201) << sent->body;
  const json run = Get("/api/runs/" + std::to_string(json::parse(sent->body)["id"].get<int64_t>()));
  const auto key = DecodeBase64Url(run["player"].get<std::string>(), PlayerKeyBytes);
  const auto signature = DecodeBase64Url(run["signature"].get<std::string>(), SignatureBytes);
  ASSERT_TRUE(key && signature);
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(Dir / name, std::ios::binary) << bytes;
  };
  const std::string spkiPrefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  write("player.der", spkiPrefix + std::string(key->begin(), key->end()));
  write("signature", std::string(signature->begin(), signature->end()));
  const auto verify = [&](const std::string& name) {
    write("message", "kestrix run 1\n" + name + "\n" + HexHash(HashReplay(drive)));
    const std::string command = "openssl pkeyutl -verify -pubin -inkey " + Dir / "player.der" +
                                " -keyform DER -rawin -in " + Dir / "message" + " -sigfile " +
                                Dir / "signature" + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  };
  EXPECT_TRUE(verify(run["name"].get<std::string>()));
  EXPECT_FALSE(verify("Bob"));
}

// A player who lost their key has the operator free the name; an export
// keeps every run's key and signature, and an import takes no row whose
// signature fails.
TEST_F(Players, AFreedNameGoesToTheNextPlayerAndExportsKeepTheirSignatures) {
  const TTestPlayer lost, next;
  ASSERT_EQ(Send(lost, Game(1), "Alice").first, 201);
  ASSERT_EQ(Send(next, Game(2), "alice").first, 409);
  const auto release = [&](const std::string& name) {
    const std::string command = std::string(KESTRIX_SERVER_BIN) + " --data " + Dir / "table" +
                                " --release-name " + name + " >/dev/null 2>&1";
    return WEXITSTATUS(std::system(command.c_str()));
  };
  EXPECT_EQ(release("ALICE"), 0);
  EXPECT_EQ(release("Alice"), 1);  // nobody holds it now
  EXPECT_EQ(Send(next, Game(2), "alice").first, 201);
  EXPECT_EQ(Store->NameOwner("alice"), next.Key());

  ASSERT_EQ(ExportTable(*Store, Dir / "dump"), 2u);
  std::ifstream in(Dir / "dump/runs.csv", std::ios::binary);
  std::string csv{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(csv.find(lost.Key()), std::string::npos);
  EXPECT_NE(csv.find(next.Key()), std::string::npos);
  // The first run's name changed after it was signed.
  const size_t at = csv.find(",Alice,");
  ASSERT_NE(at, std::string::npos);
  csv.replace(at, 7, ",Alicia,");
  std::ofstream(Dir / "dump/runs.csv", std::ios::binary | std::ios::trunc) << csv;
  auto copy = OpenSqliteStore(Dir / "copy");
  EXPECT_EQ(ImportTable(*copy, Dir / "dump", nullptr), 1u);
  const auto runs = copy->ChangedSince(0);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Player, next.Key());
  EXPECT_EQ(copy->NameOwner("alice"), next.Key());
}

}  // namespace
}  // namespace kestrix::server::test
