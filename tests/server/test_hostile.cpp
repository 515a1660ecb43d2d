// kestrix-server as the open internet finds it: clients that send without
// end, trickle a byte a second, or open thousands of connections and say
// nothing. Each is cut off by its bound or its deadline, and meanwhile the
// table answers everyone else, in little memory. The clients are plain
// sockets, each bound to an address of its own in 127.0.0.0/8 (all this
// machine's) to stand for many machines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>

#include "player_fixture.h"
#include "server_fixture.h"

namespace kestrix::server::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long an endless client goes on when nothing stops it, and how much it
// sends meanwhile: far past every bound, yet ending by itself.
constexpr auto EndlessFor = 15s;
constexpr size_t EndlessBytes = 32 << 20;
// How long an answer, or the close after it, may take once the client has
// stopped sending: the server answers these at once.
constexpr auto AnswerWait = 10s;
// A server that grows past this is killed before it takes the machine.
constexpr size_t MemoryGuard = size_t{1} << 30;

std::string Address(int third, int fourth) {
  return "127.0." + std::to_string(third) + "." + std::to_string(fourth);
}

class TSocket {
 public:
  TSocket() = default;
  explicit TSocket(int fd) : Fd(fd) {}
  TSocket(TSocket&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
  TSocket& operator=(TSocket&& other) noexcept {
    if (this != &other) {
      Close();
      Fd = std::exchange(other.Fd, -1);
    }
    return *this;
  }
  ~TSocket() { Close(); }
  void Close() {
    if (Fd >= 0) close(Fd);
    Fd = -1;
  }

  int Fd = -1;
};

// A non-blocking connection to the server from `from`, or none when it is
// not made within 10 s. One the server has already closed again counts as
// made.
TSocket Connect(int port, const std::string& from) {
  TSocket s(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.Fd < 0) return s;
  // The port is picked at connect, so that the source addresses do not
  // share one range of them.
  const int one = 1;
  setsockopt(s.Fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &a.sin_addr);
  if (bind(s.Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(s.Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
    return {};
  pollfd p{s.Fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  if (poll(&p, 1, 10000) != 1 || getsockopt(s.Fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
      (error != 0 && error != ECONNRESET && error != EPIPE))
    return {};
  return s;
}

// Reads what has come; false once the server has closed (or reset) it.
bool ReadSome(int fd, std::string* into = nullptr) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      if (into) into->append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return false;
    } else if (errno != EINTR) {
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }
}

// Whether the server has closed the connection by now, without waiting.
bool ClosedNow(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && !ReadSome(fd);
}

// The first answer in what came back: its status (0 while it is not all
// there) and the text of its JSON error.
struct TAnswer {
  int Status = 0;
  std::string Body;
  std::string Error;
};

TAnswer FirstAnswer(const std::string& in) {
  TAnswer answer;
  const size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos || in.rfind("HTTP/1.", 0) != 0 || in.size() < 12) return answer;
  std::string head = in.substr(0, end + 2);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const size_t field = head.find("\r\ncontent-length:");
  const size_t length = field == std::string::npos ? 0 : std::stoul(head.substr(field + 17));
  if (in.size() < end + 4 + length) return answer;
  answer.Status = std::stoi(in.substr(9, 3));
  answer.Body = in.substr(end + 4, length);
  const json body = json::parse(answer.Body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_string())
    answer.Error = body["error"];
  return answer;
}

// One request on a connection of its own from `from`; status 0 when its
// whole answer has not come within `wait` of sending it.
TAnswer Ask(int port, const std::string& from, const std::string& request, Clock::duration wait) {
  TSocket s = Connect(port, from);
  if (s.Fd < 0) return {};
  const auto deadline = Clock::now() + wait;
  std::string_view out = request;
  std::string in;
  while (Clock::now() < deadline) {
    pollfd p{s.Fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 1)));
    if (!out.empty() && (p.revents & POLLOUT)) {
      const ssize_t n = send(s.Fd, out.data(), out.size(), MSG_NOSIGNAL);
      if (n > 0) out.remove_prefix(static_cast<size_t>(n));
    }
    const bool open = !(p.revents & (POLLIN | POLLHUP | POLLERR)) || ReadSome(s.Fd, &in);
    const TAnswer answer = FirstAnswer(in);
    if (answer.Status != 0 || !open) return answer;
  }
  return {};
}

std::string Get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: kestrix\r\nConnection: close\r\n\r\n";
}

std::string PostRun(const std::vector<uint8_t>& replay) {
  const TTestPlayer ann;
  return "POST /api/runs?name=Ann HTTP/1.1\r\nHost: kestrix\r\nContent-Type: "
         "application/octet-stream\r\nKestrix-Key: " + ann.Key() + "\r\nKestrix-Signature: " +
         ann.Sign("Ann", replay) + "\r\nContent-Length: " +
         std::to_string(replay.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(replay.begin(), replay.end());
}

// A client that sends `Head`, then `Endless` again and again, and how the
// server must answer it before it closes the connection.
struct THostile {
  std::string What;
  std::string Head;
  std::string Endless;  // "": nothing after the head
  int Status;
  std::string Error;
};

std::vector<THostile> HostileClients() {
  const std::string post = "POST /api/runs?name=Ann HTTP/1.1\r\nHost: kestrix\r\n";
  const std::string get = "GET /api/health HTTP/1.1\r\nHost: kestrix\r\n";
  const auto replay = Corpus("drive.kxr");
  std::string shortLines;
  for (int i = 0; i < 101; ++i) shortLines += "X-Line-" + std::to_string(i) + ": k\r\n";
  return {
      {"an endless chunked body", post + "Transfer-Encoding: chunked\r\n\r\n",
       "1000\r\n" + std::string(4096, 'K') + "\r\n", 413, "The replay is too large"},
      // Without a length the body is empty: what follows is no request.
      {"a body without its length", post + "\r\n", std::string(replay.begin(), replay.end()), 400,
       "The replay is empty"},
      {"endless header lines", get, "X-Pad: k\r\n", 431, "The request's headers are too large"},
      {"a header line of 1 MiB", get + "X-Pad: " + std::string(1 << 20, 'k') + "\r\n\r\n", "", 431,
       "The request's headers are too large"},
      {"an endless request line", "GET /", std::string(4096, 'a'), 414,
       "The request's address is too long"},
      {"101 short header lines", get + shortLines + "\r\n", "", 431,
       "The request's headers are too large"},
      {"a body of 300000 bytes announced", post + "Content-Length: 300000\r\n\r\n", "", 413,
       "The replay is too large"},
      {"a body of 300000 bytes announced, continue asked",
       post + "Content-Length: 300000\r\nExpect: 100-continue\r\n\r\n", "", 413,
       "The replay is too large"},
  };
}

struct TOutcome {
  TAnswer Answer;
  bool Closed = false;   // by the server, within the bounds
  bool Stopped = false;  // by `stop`, before the end
};

// Sends like `client`, reading all the while, until the server closes the
// connection or the client's bounds are reached (or `stop` is set).
TOutcome SendHostile(int port, const std::string& from, const THostile& client,
                     const std::atomic<bool>* stop = nullptr) {
  TOutcome outcome;
  TSocket s = Connect(port, from);
  if (s.Fd < 0) return outcome;
  std::string block;
  while (!client.Endless.empty() && block.size() < 65536) block += client.Endless;
  std::string_view out = client.Head;
  std::string in;
  size_t sent = 0;
  bool sending = true;
  const auto start = Clock::now();
  auto stoppedSending = start;
  for (;;) {
    if (stop && *stop) {
      outcome.Stopped = true;
      break;
    }
    const auto now = Clock::now();
    if (sending && out.empty() && block.empty()) sending = false;
    if (sending && (sent > EndlessBytes || now - start > EndlessFor)) sending = false;
    if (sending) {
      stoppedSending = now;
    } else if (now - stoppedSending > AnswerWait) {
      break;
    }
    if (sending && out.empty()) out = block;
    pollfd p{s.Fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    poll(&p, 1, 100);
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && !ReadSome(s.Fd, &in)) {
      outcome.Closed = true;
      break;
    }
    if (sending && (p.revents & POLLOUT)) {
      const ssize_t n = send(s.Fd, out.data(), out.size(), MSG_NOSIGNAL);
      if (n > 0) {
        out.remove_prefix(static_cast<size_t>(n));
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        sending = false;  // closed by the server: what it said is still to read
      }
    }
  }
  outcome.Answer = FirstAnswer(in);
  return outcome;
}

size_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

size_t OpenSockets(pid_t pid) {
  size_t n = 0;
  std::error_code error;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code gone;  // a descriptor closed since the listing
    if (std::filesystem::read_symlink(fd.path(), gone).string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

class Hostile : public testing::Test {
 protected:
  // Thousands of sockets at once: as many as this process may open (the
  // server raises its own limit, and takes this one if it does not).
  static void SetUpTestSuite() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  void SetUp() override {
    Watch = std::thread([this] {
      while (!Done) {
        const size_t resident = ResidentBytes(Server.Pid);
        PeakBytes = std::max<size_t>(PeakBytes, resident);
        if (resident > MemoryGuard) {
          kill(Server.Pid, SIGKILL);
          ADD_FAILURE() << "the server grew past " << (MemoryGuard >> 20) << " MB and was killed";
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  void TearDown() override {
    Done = true;
    Watch.join();
  }

  // Up to `count` connections, `perAddress` from each of 127.0.third.1 on.
  std::vector<TSocket> Crowd(size_t count, int third, size_t perAddress) {
    std::vector<TSocket> sockets;
    for (size_t i = 0; i < count; ++i) {
      TSocket s = Connect(Server.Port, Address(third, static_cast<int>(1 + i / perAddress)));
      if (s.Fd < 0) break;
      sockets.push_back(std::move(s));
    }
    EXPECT_EQ(sockets.size(), count) << "connections made";
    return sockets;
  }

  TTempDir Dir;
  TServerProcess Server{{"--data", Dir / "table", "--rate-limit", "0"}};
  std::thread Watch;
  std::atomic<bool> Done = false;
  std::atomic<size_t> PeakBytes = 0;
};

// Each refused in its own words before it costs more than its bound, and
// then cut off, whatever more it sends; the table still answers after all.
TEST_F(Hostile, EndlessAndOversizedRequestsAreRefusedAndCutOff) {
  int n = 0;
  for (const THostile& client : HostileClients()) {
    const TOutcome outcome = SendHostile(Server.Port, Address(5, ++n), client);
    EXPECT_EQ(outcome.Answer.Status, client.Status) << client.What << ": " << outcome.Answer.Body;
    EXPECT_EQ(outcome.Answer.Error, client.Error) << client.What;
    EXPECT_TRUE(outcome.Closed) << client.What << ": the connection is still open";
  }
  EXPECT_EQ(Ask(Server.Port, "127.0.0.9", Get("/api/health"), 60s).Status, 200);
}

// Thousands of connections that say nothing, from many addresses: each is
// held, but no more than 64 from one. Meanwhile everyone else is answered as
// fast as ever, and a run is taken.
TEST_F(Hostile, IdleThousandsLeaveRoomForEveryoneElse) {
  const std::vector<TSocket> idle = Crowd(2000, 1, 10);  // 127.0.1.1 to 127.0.1.200
  const std::vector<TSocket> oneAddress = Crowd(100, 3, 100);
  const auto closedOf = [](const std::vector<TSocket>& sockets) {
    return std::count_if(sockets.begin(), sockets.end(),
                         [](const TSocket& s) { return ClosedNow(s.Fd); });
  };
  // Those past 64 are closed at once; the others are asked again each time,
  // so that one closed late counts too.
  std::vector<bool> closed(oneAddress.size());
  const auto deadline = Clock::now() + AnswerWait;
  size_t closedCount = 0;
  while (closedCount < 36 && Clock::now() < deadline) {
    for (size_t i = 0; i < oneAddress.size(); ++i)
      if (!closed[i] && ClosedNow(oneAddress[i].Fd)) {
        closed[i] = true;
        ++closedCount;
      }
    if (closedCount < 36) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(oneAddress.size() - closedCount, 64u) << "connections from one address held";
  EXPECT_EQ(closedOf(idle), 0) << "of 2000 from 200 addresses closed";

  for (int i = 0; i < 10; ++i) {
    // A second is a thousand times the usual answer's time.
    const TAnswer health = Ask(Server.Port, "127.0.0.9", Get("/api/health"), 1s);
    ASSERT_EQ(health.Status, 200) << "health check " << i << " not answered within a second";
    EXPECT_EQ(json::parse(health.Body, nullptr, false).value("status", ""), "ok");
    std::this_thread::sleep_for(50ms);
  }
  const TAnswer run = Ask(Server.Port, "127.0.0.9", PostRun(Corpus("drive.kxr")), 60s);
  EXPECT_EQ(run.Status, 201) << run.Body;
}

// Clients that trickle their request a byte a second, and others that send
// nothing, are closed by the deadlines however they trickle. All the while
// five endless clients come again and again, and the server stays small.
// Afterwards it holds no more sockets than before.
TEST_F(Hostile, SlowAndIdleClientsAreCutOffAndTheServerStaysSmall) {
  const size_t sockets = OpenSockets(Server.Pid);
  struct TSlow {
    TSocket Socket;
    Clock::time_point First;  // its first byte sent (idle: its connect)
    std::optional<Clock::duration> ClosedAfter;
  };
  const std::string trickled = Get("/api/health");
  std::vector<TSlow> slow, idle;
  for (int i = 0; i < 2000; ++i) {
    TSocket s = Connect(Server.Port, Address(2, 1 + i / 10));  // 127.0.2.1 to 127.0.2.200
    if (s.Fd < 0 || send(s.Fd, trickled.data(), 1, MSG_NOSIGNAL) != 1) break;
    slow.push_back({std::move(s), Clock::now(), {}});
  }
  for (int i = 0; i < 10; ++i) {
    TSocket s = Connect(Server.Port, Address(4, 1 + i));
    if (s.Fd < 0) break;
    idle.push_back({std::move(s), Clock::now(), {}});
  }
  ASSERT_EQ(slow.size(), 2000u);
  ASSERT_EQ(idle.size(), 10u);

  // The five kinds that never end, at once, again and again.
  std::atomic<bool> stop = false;
  std::vector<std::thread> endless;
  int n = 0;
  for (const THostile& client : HostileClients()) {
    if (client.Endless.empty()) continue;
    endless.emplace_back([&, client, from = Address(6, ++n)] {
      while (!stop) {
        const TOutcome outcome = SendHostile(Server.Port, from, client, &stop);
        if (outcome.Stopped) break;
        EXPECT_EQ(outcome.Answer.Status, client.Status) << client.What << " among slow clients";
        EXPECT_TRUE(outcome.Closed) << client.What << " among slow clients: still open";
        std::this_thread::sleep_for(100ms);
      }
    });
  }

  // A byte a second to each until it is closed, for 25 s at most: the
  // headers' 10 s and the idle 15 s with room to spare.
  const auto start = Clock::now();
  size_t open = slow.size() + idle.size();
  for (size_t byte = 1; open > 0 && Clock::now() - start < 25s; ++byte) {
    const auto tick = Clock::now() + 1s;
    for (TSlow& s : slow)
      if (!s.ClosedAfter && byte < trickled.size())
        send(s.Socket.Fd, trickled.data() + byte, 1, MSG_NOSIGNAL);
    while (open > 0 && Clock::now() < tick) {
      std::vector<pollfd> polled;
      std::vector<TSlow*> of;
      for (auto* group : {&slow, &idle})
        for (TSlow& s : *group)
          if (!s.ClosedAfter) {
            polled.push_back({s.Socket.Fd, POLLIN, 0});
            of.push_back(&s);
          }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(tick - Clock::now());
      poll(polled.data(), polled.size(), static_cast<int>(std::max<int64_t>(left.count(), 0)));
      for (size_t i = 0; i < polled.size(); ++i)
        if (polled[i].revents && !ReadSome(polled[i].fd)) {
          of[i]->ClosedAfter = Clock::now() - of[i]->First;
          of[i]->Socket.Close();
          --open;
        }
    }
  }
  stop = true;
  for (auto& t : endless) t.join();

  const auto notClosedWithin = [](const std::vector<TSlow>& group, Clock::duration bound) {
    return std::count_if(group.begin(), group.end(),
                         [&](const TSlow& s) { return !s.ClosedAfter || *s.ClosedAfter > bound; });
  };
  EXPECT_EQ(notClosedWithin(slow, 20s), 0) << "of 2000 trickling a byte a second";
  EXPECT_EQ(notClosedWithin(idle, 25s), 0) << "of 10 saying nothing";
#ifndef KESTRIX_SANITIZED
  EXPECT_LT(PeakBytes, size_t{128} << 20) << "resident at the most";
#endif
  slow.clear();
  idle.clear();
  // Each connection's socket is let go once it is closed; an answer unread
  // could hold one for its 30 s, and none is left unread here.
  const auto bound = Clock::now() + 35s;
  while (OpenSockets(Server.Pid) > sockets && Clock::now() < bound)
    std::this_thread::sleep_for(100ms);
  EXPECT_LE(OpenSockets(Server.Pid), sockets)
      << "sockets the server holds, " << sockets << " at first";
}

}  // namespace
}  // namespace kestrix::server::test
