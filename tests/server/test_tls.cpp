// kestrix-server on the internet by itself: HTTPS with a certificate made
// here by openssl, only TLS 1.2 and 1.3, a renewed certificate taken on
// SIGHUP without dropping a connection, a key others can read refused, and
// plain HTTP sent on to HTTPS. The client is OpenSSL's own, trusting only
// the test's certificate.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "player_fixture.h"
#include "server_fixture.h"

namespace kestrix::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A self-signed certificate for 127.0.0.1 and its EC P-256 key, the key
// readable by its owner alone (as certbot leaves privkey.pem).
void MakeCertificate(const std::string& cert, const std::string& key) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::filesystem::permissions(
      key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::string Hex(const unsigned char* bytes, unsigned n) {
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    hex += two;
  }
  return hex;
}

std::string Fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (!cert || !X509_digest(cert, EVP_sha256(), md, &n)) return "";
  return Hex(md, n);
}

std::string FileFingerprint(const std::string& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (!f) return "";
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  const std::string print = Fingerprint(cert);
  X509_free(cert);
  return print;
}

struct TAnswer {
  int Status = 0;  // 0: no answer
  std::string Head;
  std::string Body;
  std::string Header(const std::string& name) const {
    std::string lower = Head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    size_t from = at + 3 + name.size();
    while (from < Head.size() && Head[from] == ' ') ++from;
    return Head.substr(from, Head.find("\r\n", from) - from);
  }
};

// One connection to 127.0.0.1:port, plain or TLS, that sends raw requests
// and reads their answers (by Content-Length, chunks, or to the close).
class TConnection {
 public:
  // Plain TCP.
  explicit TConnection(int port) {
    Fd = socket(AF_INET, SOCK_STREAM, 0);
    // A server that hangs fails the test; it does not hang it.
    timeval limit{60, 0};
    setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Connected = connect(Fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  // TLS trusting `trusted` alone and checking the name 127.0.0.1; `version`
  // 0 for any this OpenSSL offers, else that one only. The security level 0
  // lets this end offer TLS 1.0 and 1.1, so that a refusal is the server's.
  TConnection(int port, const std::string& trusted, int version = 0) : TConnection(port) {
    Ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(Ctx, trusted.c_str(), nullptr);
    SSL_CTX_set_verify(Ctx, SSL_VERIFY_PEER, nullptr);
    if (version) {
      SSL_CTX_set_min_proto_version(Ctx, version);
      SSL_CTX_set_max_proto_version(Ctx, version);
      SSL_CTX_set_cipher_list(Ctx, "DEFAULT:@SECLEVEL=0");
    }
    SSL_CTX_set_msg_callback(
        Ctx, [](int written, int, int type, const void* buf, size_t len, SSL*, void* self) {
          if (written && type == SSL3_RT_HANDSHAKE && len &&
              *static_cast<const uint8_t*>(buf) == SSL3_MT_CLIENT_HELLO)
            static_cast<TConnection*>(self)->HelloSent = true;
        });
    Ssl = SSL_new(Ctx);
    SSL_set_msg_callback_arg(Ssl, this);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(Ssl), "127.0.0.1");
    SSL_set_fd(Ssl, Fd);
    ERR_clear_error();
    if (!Connected || SSL_connect(Ssl) != 1) {
      char why[256] = "no connection";
      if (const unsigned long e = ERR_get_error()) ERR_error_string_n(e, why, sizeof why);
      Error = why;
      Connected = false;
    }
  }
  ~TConnection() {
    if (Ssl) SSL_free(Ssl);
    if (Ctx) SSL_CTX_free(Ctx);
    if (Fd >= 0) close(Fd);
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  std::string PeerFingerprint() const {
    X509* cert = SSL_get1_peer_certificate(Ssl);
    const std::string print = Fingerprint(cert);
    X509_free(cert);
    return print;
  }

  void Write(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const int n =
          Ssl ? SSL_write(Ssl, bytes.data() + at, static_cast<int>(bytes.size() - at))
              : static_cast<int>(send(Fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL));
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  // What comes next, "" at the end or after the time limit.
  std::string ReadSome() {
    char buf[16384];
    const int n =
        Ssl ? SSL_read(Ssl, buf, sizeof buf) : static_cast<int>(recv(Fd, buf, sizeof buf, 0));
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

  // More of the stream into Pending; false at its end.
  bool More() {
    const std::string more = ReadSome();
    Pending += more;
    return !more.empty();
  }

  // The next answer; its Status 0 when it was cut short.
  TAnswer Read() {
    TAnswer answer;
    size_t end;
    while ((end = Pending.find("\r\n\r\n")) == std::string::npos)
      if (!More()) return answer;
    answer.Head = Pending.substr(0, end + 2);
    Pending.erase(0, end + 4);
    if (answer.Head.rfind("HTTP/1.", 0) != 0) return answer;
    const int status = std::atoi(answer.Head.c_str() + 9);
    const std::string length = answer.Header("content-length");
    if (answer.Header("transfer-encoding").find("chunked") != std::string::npos) {
      for (;;) {
        size_t line;
        while ((line = Pending.find("\r\n")) == std::string::npos)
          if (!More()) return answer;
        const size_t size = std::stoul(Pending.substr(0, line), nullptr, 16);
        while (Pending.size() < line + 2 + size + 2)
          if (!More()) return answer;
        answer.Body += Pending.substr(line + 2, size);
        Pending.erase(0, line + 2 + size + 2);
        if (size == 0) break;
      }
    } else if (!length.empty()) {
      const size_t size = std::stoul(length);
      while (Pending.size() < size)
        if (!More()) return answer;
      answer.Body = Pending.substr(0, size);
      Pending.erase(0, size);
    } else if (status >= 200 && status != 204 && status != 304) {
      while (More()) {
      }
      answer.Body = std::move(Pending);
      Pending.clear();
    }
    answer.Status = status;
    return answer;
  }

  TAnswer Send(const std::string& method, const std::string& target, const std::string& body = "",
               const httplib::Headers& headers = {}) {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    if (method == "POST")
      request += "Content-Type: application/octet-stream\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n";
    Write(request + "\r\n" + body);
    return Read();
  }

  int Fd = -1;
  SSL_CTX* Ctx = nullptr;
  SSL* Ssl = nullptr;
  bool Connected = false;
  bool HelloSent = false;
  std::string Error;
  std::string Pending;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Tls : public testing::Test {
 protected:
  void SetUp() override { MakeCertificate(Cert, Key); }
  std::vector<std::string> Args(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--data",    Dir / "table", "--tls-cert",   Cert,
                                     "--tls-key", Key,           "--rate-limit", "0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  TTempDir Dir;
  std::string Cert = Dir / "fullchain.pem";
  std::string Key = Dir / "privkey.pem";
};

// The port speaks HTTPS and nothing else: a client that trusts the
// certificate is answered, a run is taken and its replay comes back the
// same; a plain request there gets no HTTP answer.
TEST_F(Tls, ServesTheTableOverHttpsOnly) {
  TServerProcess server(Args());
  TConnection tls(server.Port, Cert);
  ASSERT_TRUE(tls.Connected) << tls.Error;
  const TAnswer health = tls.Send("GET", "/api/health");
  EXPECT_EQ(health.Status, 200) << health.Head;
  EXPECT_EQ(json::parse(health.Body, nullptr, false).value("status", ""), "ok") << health.Body;

  const auto drive = Corpus("drive.kxr");
  const TAnswer posted = tls.Send("POST", "/api/runs?name=Ann", std::string(drive.begin(), drive.end()),
                                  SignedHeaders(TTestPlayer(), "Ann", drive));
  ASSERT_EQ(posted.Status, 201) << posted.Head << posted.Body;
  const json run = json::parse(posted.Body);
  EXPECT_EQ(run["rank"], 1);
  EXPECT_EQ(run["name"], "Ann");
  const TAnswer replay =
      tls.Send("GET", "/api/runs/" + std::to_string(run["id"].get<int64_t>()) + ".kxr");
  EXPECT_EQ(replay.Status, 200) << replay.Head;
  EXPECT_EQ(replay.Body, std::string(drive.begin(), drive.end()));

  TConnection plain(server.Port);
  ASSERT_TRUE(plain.Connected);
  plain.Write("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string said;
  for (std::string more; !(more = plain.ReadSome()).empty();) said += more;
  EXPECT_NE(said.rfind("HTTP/", 0), 0u) << said;
}

// TLS 1.0 and 1.1 are refused by the server (the client offered them: its
// hello went out), 1.2 and 1.3 answered.
TEST_F(Tls, TakesOnlyTls12And13) {
  TServerProcess server(Args());
  const struct {
    int version;
    bool taken;
  } cases[] = {{TLS1_VERSION, false},
               {TLS1_1_VERSION, false},
               {TLS1_2_VERSION, true},
               {TLS1_3_VERSION, true}};
  for (const auto& c : cases) {
    TConnection tls(server.Port, Cert, c.version);
    EXPECT_TRUE(tls.HelloSent) << std::hex << c.version << ": " << tls.Error;
    EXPECT_EQ(tls.Connected, c.taken) << std::hex << c.version << ": " << tls.Error;
    if (!tls.Connected) continue;
    EXPECT_EQ(SSL_version(tls.Ssl), c.version);
    EXPECT_EQ(tls.Send("GET", "/api/health").Status, 200) << std::hex << c.version;
  }
}

// A renewal as certbot's deploy hook makes it: new files in the old ones'
// place, then SIGHUP. A certificate that does not go with the key is not
// taken (the old one stays); a right pair is, for new connections, while a
// connection opened before goes on answering on its own socket.
TEST_F(Tls, TakesARenewedCertificateOnSighupDroppingNoConnection) {
  const std::string log = Dir / "log";
  TServerProcess server(Args(), log);
  const std::string oldPrint = FileFingerprint(Cert);
  TConnection before(server.Port, Cert);
  ASSERT_TRUE(before.Connected) << before.Error;
  ASSERT_EQ(before.Send("GET", "/api/health").Status, 200);

  // A new certificate beside the old key: refused, the old one serves on.
  const std::string newCert = Dir / "new-fullchain.pem", newKey = Dir / "new-privkey.pem";
  MakeCertificate(newCert, newKey);
  const std::string newPrint = FileFingerprint(newCert);
  ASSERT_NE(newPrint, oldPrint);
  std::filesystem::copy_file(Cert, Dir / "old-fullchain.pem");
  std::filesystem::rename(newCert, Cert);
  kill(server.Pid, SIGHUP);
  for (int tries = 0; ReadFile(log).find("certificate not reloaded") == std::string::npos;
       ++tries) {
    ASSERT_LT(tries, 1200) << "no word of the refused certificate: " << ReadFile(log);
    std::this_thread::sleep_for(50ms);
  }
  {
    // The client trusts the old certificate only.
    TConnection mismatched(server.Port, Dir / "old-fullchain.pem");
    ASSERT_TRUE(mismatched.Connected) << mismatched.Error;
    EXPECT_EQ(mismatched.PeerFingerprint(), oldPrint);
    EXPECT_EQ(mismatched.Send("GET", "/api/health").Status, 200);
  }

  // Now its key too.
  std::filesystem::rename(newKey, Key);
  kill(server.Pid, SIGHUP);
  for (int tries = 0;; ++tries) {
    ASSERT_LT(tries, 1200) << "the renewed certificate is not served: " << ReadFile(log);
    TConnection after(server.Port, Cert);
    if (after.Connected && after.PeerFingerprint() == newPrint) {
      EXPECT_EQ(after.Send("GET", "/api/health").Status, 200);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(ReadFile(log).find("certificate reloaded from " + Cert), std::string::npos)
      << ReadFile(log);
  EXPECT_EQ(before.PeerFingerprint(), oldPrint);
  const TAnswer again = before.Send("GET", "/api/health");
  EXPECT_EQ(again.Status, 200) << "the connection opened before the renewal: " << again.Head;
}

// Runs kestrix-server to its end (a bounded wait; killed past it): its
// exit status and what it said on stderr.
std::pair<int, std::string> RunToExit(std::vector<std::string> args, const std::string& log) {
  args.insert(args.begin(), KESTRIX_SERVER_BIN);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  for (int tries = 0; waitpid(pid, &status, WNOHANG) == 0; ++tries) {
    if (tries == 600) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return {-1, "still running after 30 s: " + ReadFile(log)};
    }
    std::this_thread::sleep_for(50ms);
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(log)};
}

// A key others can read has been seen by who knows whom: the server will not
// start on it, and says how to mend it.
TEST_F(Tls, RefusesAKeyOthersCanRead) {
  std::filesystem::permissions(Key, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  const auto [status, said] = RunToExit(Args({"--listen", "127.0.0.1:0", "--quiet"}), Dir / "log");
  EXPECT_EQ(status, 1) << said;
  EXPECT_NE(said.find("the key " + Key + " can be read by others"), std::string::npos) << said;
}

// Plain HTTP on the redirect port: every request sent to the same address
// over HTTPS, on the HTTPS port, its host as the request named it.
TEST_F(Tls, RedirectsPlainHttpToHttps) {
  TServerProcess server(Args({"--redirect-http", "127.0.0.1:0"}));
  ASSERT_GT(server.RedirectPort, 0);
  const std::string port = std::to_string(server.Port),
                    redirect = std::to_string(server.RedirectPort);
  const struct {
    std::string request;
    std::string location;
  } cases[] = {
      {"GET /x?y HTTP/1.1\r\nHost: 127.0.0.1:" + redirect + "\r\n\r\n",
       "https://127.0.0.1:" + port + "/x?y"},
      {"POST /api/runs?name=Ann HTTP/1.1\r\nHost: localhost:" + redirect +
           "\r\nContent-Length: 3\r\n\r\nabc",
       "https://localhost:" + port + "/api/runs?name=Ann"},
      {"GET / HTTP/1.1\r\nHost: [::1]:" + redirect + "\r\n\r\n", "https://[::1]:" + port + "/"},
      {"GET /x HTTP/1.0\r\n\r\n", "https://127.0.0.1:" + port + "/x"},  // no Host: the listen host
  };
  for (const auto& c : cases) {
    TConnection plain(server.RedirectPort);
    ASSERT_TRUE(plain.Connected);
    plain.Write(c.request);
    const TAnswer answer = plain.Read();
    EXPECT_EQ(answer.Status, 308) << c.request << answer.Head;
    EXPECT_EQ(answer.Header("location"), c.location) << c.request << answer.Head;
  }
}

}  // namespace
}  // namespace kestrix::server::test
