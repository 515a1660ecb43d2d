// The HTTP interface of a server in this process, on SQLite: what it refuses
// and in which words, and what it answers for the runs it keeps.
#include <httplib.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "local_server.h"
#include "player_fixture.h"
#include "replay.h"
#include "server.h"
#include "server_fixture.h"

namespace kestrix::server::test {
namespace {

using nlohmann::json;

TServerOptions Options(uint32_t rateLimit, size_t checkThreads = 0, size_t checkQueue = 16) {
  TServerOptions options;
  options.RateLimit = rateLimit;
  options.CheckThreads = checkThreads;
  options.CheckQueue = checkQueue;
  return options;
}

class Http : public testing::Test, protected TLocalServer {
 protected:
  void TearDown() override { Stop(); }
  httplib::Result Post(const std::vector<uint8_t>& body, const std::string& name = "Ann") {
    return SendRun(*Client, Player, body, name);
  }

  TTestPlayer Player;
};

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The replay with the checksum of its second `second` (from 1) changed.
std::vector<uint8_t> ChecksumChanged(std::vector<uint8_t> bytes, size_t second) {
  TReplayFile file;
  EXPECT_EQ(ReadReplay(bytes, file), "");
  const TReplayChunk& chunk = file.Chunks.at(second - 1);
  size_t lengthBytes = 1;
  for (size_t n = chunk.Payload.size(); n >= 0x80; n >>= 7) ++lengthBytes;
  const size_t at = static_cast<size_t>(chunk.Payload.data() - bytes.data()) - lengthBytes - 4;
  std::vector<uint8_t> changed = bytes;
  changed[at] ^= 1;
  return changed;
}

TEST_F(Http, RefusesWhatIsNoFinishedRunOfThisGameInItsOwnWords) {
  Start(Options(0));
  const auto drive = Corpus("drive.kxr");
  auto scoreClaimed = drive;
  PutU32(scoreClaimed, ReplayHeaderAt::Score, 99);
  auto otherRules = drive;
  otherRules[ReplayHeaderAt::Rules] = static_cast<uint8_t>(ReplayRulesVersion + 1);
  auto tooLong = drive;
  PutU32(tooLong, ReplayHeaderAt::Seconds, MaxSeconds + 1);
  struct TCase {
    const char* what;
    std::vector<uint8_t> body;
    std::string name;
    int status;
    std::string error;  // the start of the message
  } cases[] = {
      {"no body", {}, "Ann", 400, "The replay is empty"},
      {"no replay", {'h', 'e', 'l', 'l', 'o'}, "Ann", 400, "This is not a Kestrix replay"},
      {"cut short", {drive.begin(), drive.begin() + 100}, "Ann", 400, "The replay is damaged"},
      {"the header's score changed", scoreClaimed, "Ann", 422, "The replay differs from this game at its end"},
      {"a changed byte", ChecksumChanged(drive, 7), "Ann", 422, "The replay differs from this game at second 7"},
      {"newer rules", otherRules, "Ann", 400, "This replay was made by a newer version of Kestrix"},
      {"longer than four hours", tooLong, "Ann", 422, "The replay is longer than a game can be"},
      {"broken off by New Game", Corpus("newgame.kxr"), "Ann", 422, "The replay's game was broken off"},
      {"a closed day's challenge", Corpus("race-2025-03-14.kxr"), "Ann", 422,
       "The daily challenge of 2025-03-14 is closed"},
      {"too large", std::vector<uint8_t>(MaxBody + 1, 'K'), "Ann", 413, "The replay is too large"},
      {"no name", drive, "", 400, "A name is 1 to 24 characters"},
      {"a blank name", drive, "   ", 400, "A name is 1 to 24 characters"},
      {"a name too long", drive, std::string(25, 'x'), 400, "A name is 1 to 24 characters"},
      {"a control in the name", drive, "A\x01", 400, "A name is 1 to 24 characters"},
  };
  for (const auto& c : cases) {
    const auto res = Post(c.body, c.name);
    ASSERT_TRUE(res) << c.what << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
    const json answer = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(answer.contains("error")) << c.what << ": " << res->body;
    EXPECT_EQ(answer["error"].get<std::string>().rfind(c.error, 0), 0u) << c.what << ": " << answer["error"];
  }
  EXPECT_EQ(Store->ChangedSince(0).size(), 0u);
}

TEST_F(Http, ARunSentTwiceIsOneRun) {
  Start(Options(0));
  const auto drive = Corpus("drive.kxr");
  const auto first = Post(drive, "Ann");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 201) << first->body;
  const json run = json::parse(first->body);
  EXPECT_EQ(run["rank"], 1);
  EXPECT_EQ(run["name"], "Ann");
  EXPECT_EQ(run["score"], 1);  // what the replay reached when played here
  EXPECT_EQ(run["rules"], ReplayRulesVersion);
  EXPECT_GT(run["frames"].get<int>(), 0);
  EXPECT_EQ(run["submitted"].get<std::string>().size(), 20u);  // 2024-05-01T12:34:56Z

  const auto again = Post(drive, "Bob");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(json::parse(again->body)["id"], run["id"]);
  EXPECT_EQ(json::parse(again->body)["name"], "Ann");
  EXPECT_EQ(Store->ChangedSince(0).size(), 1u);

  const auto list = Client->Get("/api/runs?limit=10&offset=0");
  ASSERT_TRUE(list);
  const json table = json::parse(list->body);
  EXPECT_EQ(table["total"], 1);
  EXPECT_EQ(table["runs"][0]["id"], run["id"]);
}

TEST_F(Http, ServesOneRunAndItsReplayForEver) {
  Start(Options(0));
  const auto entered = Corpus("entered.kxr");
  const auto posted = Post(entered);
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 201) << posted->body;
  const std::string id = std::to_string(json::parse(posted->body)["id"].get<int64_t>());

  const auto run = Client->Get(("/api/runs/" + id).c_str());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 200);
  EXPECT_EQ(json::parse(run->body)["rank"], 1);

  const auto replay = Client->Get(("/api/runs/" + id + ".kxr").c_str());
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, 200);
  EXPECT_EQ(replay->body, std::string(entered.begin(), entered.end()));
  EXPECT_NE(replay->get_header_value("Cache-Control").find("immutable"), std::string::npos);

  ASSERT_TRUE(Store->SetHidden(std::stoll(id), true));
  Server->Table().Refresh();
  EXPECT_EQ(Client->Get(("/api/runs/" + id).c_str())->status, 404);
  EXPECT_EQ(Client->Get(("/api/runs/" + id + ".kxr").c_str())->status, 404);
  EXPECT_EQ(json::parse(Client->Get("/api/runs")->body)["total"], 0);

  for (const char* path : {"/api/runs/999", "/api/runs/999.kxr", "/api/nothing"}) {
    const auto res = Client->Get(path);
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_TRUE(json::parse(res->body).contains("error")) << path;
  }
  EXPECT_EQ(Client->Get("/api/runs?limit=ten")->status, 400);
  const auto health = Client->Get("/api/health");
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(json::parse(health->body)["status"], "ok");
}

TEST_F(Http, AnAddressSendsAFewRunsAMinute) {
  Start(Options(2));
  const auto bad = std::vector<uint8_t>{'x'};
  EXPECT_EQ(Post(bad)->status, 400);
  EXPECT_EQ(Post(bad)->status, 400);
  const auto res = Post(Corpus("drive.kxr"));
  EXPECT_EQ(res->status, 429);
  // Two a minute: the next one in at most 30 seconds, however slow the machine.
  const int wait = std::stoi(res->get_header_value("Retry-After"));
  EXPECT_GE(wait, 1);
  EXPECT_LE(wait, 30);
  EXPECT_EQ(json::parse(res->body)["error"].get<std::string>().rfind("Too many runs", 0), 0u);
}

TEST_F(Http, TurnsARunAwayWhenEveryCheckIsBusyAndTheQueueFull) {
  Start(Options(0, 1, 0));
  std::promise<void> release;
  std::promise<void> started;
  ASSERT_TRUE(Server->Pool().TryPost([&] {
    started.set_value();
    release.get_future().wait();
  }));
  started.get_future().wait();
  const auto res = Post(Corpus("drive.kxr"));
  release.set_value();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_FALSE(res->get_header_value("Retry-After").empty());
  EXPECT_TRUE(json::parse(res->body).contains("error"));
  // Once the check is free, runs are taken again: its thread comes back for
  // work a moment after the job ends, later on a busy machine.
  int status = 503;
  for (int i = 0; i < 1000 && status == 503; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto again = Post(Corpus("drive.kxr"));
    ASSERT_TRUE(again);
    status = again->status;
  }
  EXPECT_EQ(status, 201);
}

TEST_F(Http, ServesTheBrowsersGameAndNothingOutsideItsFolder) {
  std::filesystem::create_directory(Dir.Path / "site");
  std::ofstream(Dir / "site/index.html") << "<!doctype html>";
  std::ofstream(Dir / "site/kestrix.wasm") << "\0asm";
  std::ofstream(Dir / "site/kestrix.js") << "//";
  std::ofstream(Dir / "secret.txt") << "secret";
  TServerOptions options;
  options.Site = Dir / "site";
  Start(options);
  const struct {
    const char* path;
    const char* type;
  } files[] = {{"/", "text/html; charset=utf-8"},
               {"/index.html", "text/html; charset=utf-8"},
               {"/kestrix.wasm", "application/wasm"},
               {"/kestrix.js", "text/javascript"}};
  for (const auto& f : files) {
    const auto res = Client->Get(f.path);
    ASSERT_TRUE(res) << f.path;
    EXPECT_EQ(res->status, 200) << f.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), f.type) << f.path;
  }
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt"}) {
    const auto res = Client->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_NE(res->status, 200) << path;
    EXPECT_EQ(res->body.find("secret"), std::string::npos) << path;
  }
  EXPECT_EQ(Client->Get("/api/health")->status, 200);
}

// Each file as the browser takes it, decoded once to its own bytes (never
// compressed twice, whoever compressed it); a file the browser holds in a few
// bytes; and a build copied over the old one sent from the next request on.
TEST_F(Http, SendsTheGameCompressedAndTellsABrowserThatHoldsAFileSo) {
  std::filesystem::create_directory(Dir.Path / "site");
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(Dir / ("site/" + std::string(name)), std::ios::binary) << bytes;
  };
  std::string wasm("\0asm\1\0\0\0", 8);
  for (int i = 0; wasm.size() < 20000; ++i) wasm += "kestrix " + std::to_string(i % 97) + ";";
  const std::string script = "// the page\n" + std::string(4000, 'k');
  write("kestrix.wasm", wasm);
  write("kestrix.js", script);
  write("icon-192.png", "\x89PNG\r\n\x1a\n" + std::string(3000, 'p'));
  TServerOptions options;
  options.Site = Dir / "site";
  Start(options);
  Client->set_decompress(true);

  const struct {
    const char* Path;
    const std::string& Bytes;
    const char* Accepted;
    const char* Coding;
  } cases[] = {
      {"/kestrix.wasm", wasm, "gzip, deflate, br", "br"},
      {"/kestrix.wasm", wasm, "gzip", "gzip"},
      {"/kestrix.wasm", wasm, "br;q=0, gzip", "gzip"},
      {"/kestrix.wasm", wasm, "", ""},
      {"/kestrix.js", script, "br", "br"},
      {"/kestrix.js", script, "", ""},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.Path) + " for \"" + c.Accepted + "\"";
    const httplib::Headers asked = {{"Accept-Encoding", c.Accepted}};
    const auto res = Client->Get(c.Path, asked);
    ASSERT_TRUE(res) << what;
    EXPECT_EQ(res->status, 200) << what;
    EXPECT_EQ(res->get_header_value("Content-Encoding"), c.Coding) << what;
    EXPECT_EQ(res->body, c.Bytes) << what;
    const std::string tag = res->get_header_value("ETag");
    ASSERT_FALSE(tag.empty()) << what;
    httplib::Headers held = asked;
    held.emplace("If-None-Match", tag);
    const auto again = Client->Get(c.Path, held);
    ASSERT_TRUE(again) << what;
    EXPECT_EQ(again->status, 304) << what;
    EXPECT_TRUE(again->body.empty()) << what;
  }
  const auto picture = Client->Get("/icon-192.png", {{"Accept-Encoding", "br, gzip"}});
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->get_header_value("Content-Encoding"), "");

  // A new build's WebAssembly in the old one's place.
  const httplib::Headers brotli = {{"Accept-Encoding", "br"}};
  const std::string oldTag = Client->Get("/kestrix.wasm", brotli)->get_header_value("ETag");
  const std::string newer = wasm + "another build";
  write("kestrix.wasm", newer);
  httplib::Headers held = brotli;
  held.emplace("If-None-Match", oldTag);
  const auto res = Client->Get("/kestrix.wasm", held);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, newer);
  EXPECT_NE(res->get_header_value("ETag"), oldTag);
}

}  // namespace
}  // namespace kestrix::server::test
