// The world table's HTTP layer, made to stand on the open internet by
// itself: event-driven (a few threads serve every connection), every byte a
// client sends bounded, every wait on a deadline that trickled bytes do not
// extend, and TLS of its own. A handler may answer later from any thread:
// its connection waits meanwhile and holds no thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix::server {

struct THttpLimits {
  size_t HeaderBytes = 16 * 1024;  // the request line and headers together
  size_t HeaderLines = 100;
  size_t BodyBytes = 256 * 1024;   // as it arrives, and again once decoded
  size_t BodiesBytes = 32 * 1024 * 1024;  // all the bodies being received at once
  std::chrono::seconds HeaderTime{10};  // from a request's first byte
  std::chrono::seconds BodyTime{30};    // from the end of its headers
  std::chrono::seconds IdleTime{15};    // a kept-alive connection's wait for a request
  std::chrono::seconds WriteTime{30};   // for the client to take an answer
  size_t PerAddress = 64;  // connections from one IPv4 address or IPv6 /64
  size_t Connections = 10000;
};

struct THttpRequest {
  std::string Method;  // HEAD is served as GET, without the body
  std::string Path;    // percent-decoded
  std::string Query;   // as sent
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;     // with its Content-Encoding undone
  std::string Address;  // the peer's

  // The first header of that name (any case), or "".
  std::string_view Header(std::string_view name) const;
  // The first query parameter of that name, decoded.
  std::optional<std::string> Param(std::string_view name) const;
};

struct THttpResponse {
  int Status = 200;
  std::string Type = "application/json";
  std::vector<std::pair<std::string, std::string>> Headers;
  std::shared_ptr<const std::string> Body;  // shared: a table page goes out to many
  bool Close = false;

  THttpResponse() = default;
  THttpResponse(int status, std::string type, std::string body);
};

// {"error": message} with that status: the table's every refusal.
THttpResponse JsonError(int status, std::string_view message);

// Hands a handler's answer to its connection; callable once, from any thread.
using THttpReply = std::function<void(THttpResponse)>;
using THttpHandler = std::function<void(THttpRequest&&, THttpReply)>;
// One line a request, once its answer is sent (or the client is gone).
using THttpLog = std::function<void(std::string_view method, std::string_view path, int status, size_t bytes)>;

struct THttpOptions {
  THttpLimits Limits;
  size_t Threads = 0;  // 0: one a core this process may run on
  std::string TlsCert, TlsKey;  // PEM files; none: plain HTTP
  THttpLog Log;
};

class THttpServer {
 public:
  // Throws when the certificate or its key cannot be used.
  THttpServer(THttpOptions options, THttpHandler handler);
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Binds the address (port 0: any free one) and returns the port. Throws.
  int Listen(const std::string& host, int port);
  // Plain HTTP there that sends every request to the same target over HTTPS.
  int ListenRedirect(const std::string& host, int port);
  // Serves on the calling thread and the pool's until Stop.
  void Run();
  void Stop();
  // Reads the certificate and key again for the connections to come (a
  // renewal); open ones keep theirs. "" when taken, else why not.
  std::string ReloadTls();

 private:
  class TImpl;
  std::unique_ptr<TImpl> Impl_;
};

// Raises the open-file limit as far as the system lets this process, so
// that the connection limit can be reached; returns the limit now.
size_t RaiseOpenFileLimit();

}  // namespace kestrix::server
