#include "http.h"

#include <brotli/decode.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
// GCC 12 with the sanitizers takes an optional in Beast's parser for one read
// before it is set (it is set on every path that reads it).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace kestrix::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
// Each thread runs an io_context of its own and each connection lives on one
// of them: its handlers never meet another thread's, and no strand or lock
// stands between a request and its answer.
using TExecutor = net::io_context::executor_type;
using TTcp = beast::basic_stream<tcp, TExecutor>;
using TSocket = net::basic_stream_socket<tcp, TExecutor>;

namespace {

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX undone (and '+' as a space in a query), as browsers write them.
std::string Unescape(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else if (c == '+' && query) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes a request body's Content-Encoding, never past `limit` bytes:
// nullopt when it would pass it, "" with `damaged` set when it is no such
// encoding.
std::optional<std::string> Decode(std::string_view coding, const std::string& body, size_t limit,
                                  bool& damaged) {
  damaged = false;
  std::string out;
  if (SameText(coding, "gzip") || SameText(coding, "deflate") || SameText(coding, "x-gzip")) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK) return damaged = true, std::string();  // 32: gzip or zlib
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    char chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      rc = inflate(&z, Z_NO_FLUSH);
      out.append(chunk, sizeof chunk - z.avail_out);
      if (out.size() > limit) {
        inflateEnd(&z);
        return std::nullopt;
      }
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) damaged = true;
    return out;
  }
  if (SameText(coding, "br")) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return damaged = true, std::string();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(body.data());
    size_t inLeft = body.size();
    BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      uint8_t chunk[16384];
      uint8_t* next = chunk;
      size_t outLeft = sizeof chunk;
      rc = BrotliDecoderDecompressStream(state, &inLeft, &in, &outLeft, &next, nullptr);
      out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - outLeft);
      if (out.size() > limit) {
        BrotliDecoderDestroyInstance(state);
        return std::nullopt;
      }
    }
    BrotliDecoderDestroyInstance(state);
    if (rc != BROTLI_DECODER_RESULT_SUCCESS) damaged = true;
    return out;
  }
  if (coding.empty() || SameText(coding, "identity")) return body;
  damaged = true;
  return std::string();
}

// One counter for each IPv4 address or IPv6 /64: a carrier hands a
// customer a whole /64, so counting its addresses one by one counts nothing.
std::string AddressKey(const net::ip::address& address) {
  if (address.is_v6()) {
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return net::ip::address_v6(bytes).to_string() + "/64";
  }
  return address.to_string();
}

std::string PeerText(const net::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

size_t CoresToRunOn() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::shared_ptr<ssl::context> MakeTls(const std::string& cert, const std::string& key) {
  struct stat st {};
  if (::stat(key.c_str(), &st) != 0) throw std::runtime_error("cannot read the key " + key);
  if (st.st_mode & S_IROTH) throw std::runtime_error("the key " + key + " can be read by others: chmod o-r it");
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = tls->native_handle();
  // TLS 1.2 and 1.3 only: what every browser of the last years speaks.
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  // An idle connection gives its record buffers back, and the sessions kept
  // for clients that come back are held to a few hundred kilobytes.
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_sess_set_cache_size(native, 1024);
  boost::system::error_code ec;
  tls->use_certificate_chain_file(cert, ec);
  if (ec) throw std::runtime_error("cannot use the certificate " + cert + ": " + ec.message());
  tls->use_private_key_file(key, ssl::context::pem, ec);
  if (ec) throw std::runtime_error("cannot use the key " + key + ": " + ec.message());
  if (SSL_CTX_check_private_key(native) != 1)
    throw std::runtime_error("the key " + key + " is not the certificate's");
  return tls;
}

}  // namespace

std::string_view THttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers)
    if (SameText(key, name)) return value;
  return {};
}

std::optional<std::string> THttpRequest::Param(std::string_view name) const {
  std::string_view rest = Query;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = item.find('=');
    if (Unescape(item.substr(0, eq), true) != name) continue;
    return eq == std::string_view::npos ? std::string() : Unescape(item.substr(eq + 1), true);
  }
  return std::nullopt;
}

THttpResponse::THttpResponse(int status, std::string type, std::string body)
    : Status(status), Type(std::move(type)), Body(std::make_shared<const std::string>(std::move(body))) {}

THttpResponse JsonError(int status, std::string_view message) {
  return THttpResponse(status, "application/json",
                       nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                              nlohmann::json::error_handler_t::replace));
}

size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // Only when it is lower: a service manager that set both leaves nothing
  // to ask for, and may forbid the asking.
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<size_t>(limit.rlim_cur);
}

// Open connections, in all and for each address.
struct TCounts {
  std::mutex Mutex;
  std::unordered_map<std::string, size_t> PerAddress;
  std::atomic<size_t> Open{0};
  std::atomic<size_t> Bodies{0};  // bytes the bodies being received may take
};

// A connection's place in the counts, given back when its last owner goes.
class TTicket {
 public:
  TTicket(TCounts& counts, std::string key) : Counts_(counts), Key_(std::move(key)) {}
  ~TTicket() {
    std::lock_guard lock(Counts_.Mutex);
    if (--Counts_.PerAddress[Key_] == 0) Counts_.PerAddress.erase(Key_);
    --Counts_.Open;
  }
  TTicket(const TTicket&) = delete;
  TTicket& operator=(const TTicket&) = delete;
  TCounts& Counts() { return Counts_; }

 private:
  TCounts& Counts_;
  const std::string Key_;
};

class THttpServer::TImpl {
 public:
  TImpl(THttpOptions options, THttpHandler handler)
      : Options(std::move(options)), Handler(std::move(handler)) {
    if (!Options.TlsCert.empty()) Tls = MakeTls(Options.TlsCert, Options.TlsKey);
    TlsOn = Tls != nullptr;
    const size_t threads = Options.Threads ? Options.Threads : CoresToRunOn();
    for (size_t i = 0; i < threads; ++i) {
      // One thread runs it; others only hand it answers.
      Contexts.push_back(std::make_unique<net::io_context>(1));
      Guards.push_back(net::make_work_guard(Contexts.back()->get_executor()));
    }
  }

  int Listen(const std::string& host, int port, bool redirect);
  void Accept(tcp::acceptor& acceptor, bool redirect);
  // A place for one more connection from that address, or none.
  std::shared_ptr<TTicket> Admit(const net::ip::address& address);

  THttpOptions Options;
  THttpHandler Handler;
  THttpHandler Redirect;
  TCounts Counts;  // before the contexts: their connections give their places back as they go
  std::vector<std::unique_ptr<net::io_context>> Contexts;
  std::vector<net::executor_work_guard<TExecutor>> Guards;  // a context without connections waits
  size_t NextContext = 0;  // the acceptors' only: they share the first context's thread
  std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;
  int TlsPort = 0;
  std::string TlsHost;

  bool TlsOn = false;
  std::mutex TlsMutex;
  std::shared_ptr<ssl::context> Tls;  // for the connections to come

};

std::shared_ptr<TTicket> THttpServer::TImpl::Admit(const net::ip::address& address) {
  std::string key = AddressKey(address);
  std::lock_guard lock(Counts.Mutex);
  if (Counts.Open >= Options.Limits.Connections) return nullptr;
  const auto [it, fresh] = Counts.PerAddress.try_emplace(key, 0);
  if (it->second >= Options.Limits.PerAddress) return nullptr;  // not fresh: its count stays above 0
  ++it->second;
  ++Counts.Open;
  return std::make_shared<TTicket>(Counts, std::move(key));
}

namespace {

// TLS straight over the socket with OpenSSL, as a stream Beast reads and
// writes. Asio's own TLS stream holds 34 KB of buffers for every connection
// for its whole life; here OpenSSL's are all there is, and an idle
// connection gives them back (SSL_MODE_RELEASE_BUFFERS). No TLS state is
// made before the client's first byte. The deadline is the stream's own, as
// Beast's TCP stream has one.
class TTlsStream {
 public:
  using executor_type = TExecutor;

  TTlsStream(TSocket socket, SSL_CTX* context)
      : State_(std::make_shared<TState>(std::move(socket))), Context_(context) {}
  TTlsStream(TTlsStream&&) = default;
  ~TTlsStream() {
    if (State_) State_->Timer.cancel();
  }

  executor_type get_executor() { return State_->Socket.get_executor(); }
  TSocket& socket() { return State_->Socket; }
  void close() {
    beast::error_code ignored;
    State_->Socket.close(ignored);
  }

  // On expiry the socket's waits end; every operation after it fails.
  void expires_after(std::chrono::seconds after) {
    State_->TimedOut = false;
    State_->Timer.expires_after(after);
    State_->Timer.async_wait([state = State_](beast::error_code ec) {
      if (ec) return;  // set again, or cancelled
      state->TimedOut = true;
      beast::error_code ignored;
      state->Socket.cancel(ignored);
    });
  }
  void expires_never() {
    State_->TimedOut = false;
    State_->Timer.cancel();
  }

  template <class THandler>
  void async_handshake(THandler handler) {
    State_->Socket.async_wait(tcp::socket::wait_read, [this, handler = std::move(handler)](
                                                          beast::error_code ec) mutable {
      if (ec) return handler(Why(ec));
      Ssl_.reset(SSL_new(Context_));
      if (!Ssl_ || SSL_set_fd(Ssl_.get(), State_->Socket.native_handle()) != 1)
        return handler(beast::error_code(net::error::no_memory));
      SSL_set_accept_state(Ssl_.get());
      Drive([this] { return SSL_do_handshake(Ssl_.get()); },
            [handler = std::move(handler)](beast::error_code ec, size_t) mutable { handler(ec); });
    });
  }

  // Sends the close_notify, waiting for no answer.
  template <class THandler>
  void async_shutdown(THandler handler) {
    if (!Ssl_) return handler(beast::error_code());
    Drive([this] { return SSL_shutdown(Ssl_.get()) >= 0 ? 1 : -1; },
          [handler = std::move(handler)](beast::error_code ec, size_t) mutable { handler(ec); });
  }

  template <class TBuffers, class TToken>
  auto async_read_some(const TBuffers& buffers, TToken&& token) {
    return net::async_initiate<TToken, void(beast::error_code, size_t)>(
        [this](auto handler, const TBuffers& buffers) {
          net::mutable_buffer first;
          for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it)
            if ((first = *it).size() > 0) break;
          const int size = static_cast<int>(std::min<size_t>(first.size(), 1 << 30));
          if (size == 0) return Complete(std::move(handler), {}, 0);
          Drive([this, first, size] { return SSL_read(Ssl_.get(), first.data(), size); }, std::move(handler));
        },
        token, buffers);
  }

  template <class TBuffers, class TToken>
  auto async_write_some(const TBuffers& buffers, TToken&& token) {
    return net::async_initiate<TToken, void(beast::error_code, size_t)>(
        [this](auto handler, const TBuffers& buffers) {
          // A header and its body go out as one record, not two, up to a
          // record's size; OpenSSL asks a write it must retry to be the same.
          State_->Out.clear();
          for (auto it = net::buffer_sequence_begin(buffers);
               it != net::buffer_sequence_end(buffers) && State_->Out.size() < MaxRecord; ++it) {
            const net::const_buffer b = *it;
            State_->Out.append(static_cast<const char*>(b.data()),
                               std::min(b.size(), MaxRecord - State_->Out.size()));
          }
          if (State_->Out.empty()) return Complete(std::move(handler), {}, 0);
          Drive([this] { return SSL_write(Ssl_.get(), State_->Out.data(), static_cast<int>(State_->Out.size())); },
                [this, handler = std::move(handler)](beast::error_code ec, size_t n) mutable {
                  std::string().swap(State_->Out);
                  handler(ec, n);
                });
        },
        token, buffers);
  }

 private:
  static constexpr size_t MaxRecord = 16 * 1024;

  struct TState {
    explicit TState(TSocket socket) : Socket(std::move(socket)), Timer(Socket.get_executor()) {}
    TSocket Socket;
    net::steady_timer Timer;
    bool TimedOut = false;
    std::string Out;  // a write's bytes until OpenSSL has taken them
  };

  beast::error_code Why(beast::error_code ec) const {
    return State_->TimedOut ? beast::error_code(beast::error::timeout) : ec;
  }

  template <class THandler>
  void Complete(THandler handler, beast::error_code ec, size_t n) {
    net::post(State_->Socket.get_executor(), beast::bind_front_handler(std::move(handler), ec, n));
  }

  // Runs an OpenSSL call until it is done, waiting for the socket whenever
  // OpenSSL asks to read or to write.
  template <class TOp, class THandler>
  void Drive(TOp op, THandler handler) {
    if (State_->TimedOut) return Complete(std::move(handler), beast::error::timeout, 0);
    ERR_clear_error();
    const int rc = op();
    if (rc > 0) return Complete(std::move(handler), {}, static_cast<size_t>(rc));
    const int error = SSL_get_error(Ssl_.get(), rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      return State_->Socket.async_wait(
          error == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write,
          [this, op = std::move(op), handler = std::move(handler)](beast::error_code ec) mutable {
            if (ec) return Complete(std::move(handler), Why(ec), 0);
            Drive(std::move(op), std::move(handler));
          });
    }
    ERR_clear_error();
    // The peer's close_notify is the end of the stream; anything else, a
    // connection that cannot go on.
    const beast::error_code ended = error == SSL_ERROR_ZERO_RETURN ? beast::error_code(net::error::eof)
                                                                  : beast::error_code(net::error::connection_reset);
    Complete(std::move(handler), ended, 0);
  }

  std::shared_ptr<TState> State_;  // shared with the deadline's wait, which may end after the stream
  SSL_CTX* Context_;
  std::unique_ptr<SSL, decltype(&SSL_free)> Ssl_{nullptr, SSL_free};
};

// One connection, plain or TLS: reads one request at a time, each on its
// deadlines, and waits for its handler's answer without holding a thread.
template <class TStream>
class TConnection : public std::enable_shared_from_this<TConnection<TStream>> {
 public:
  TConnection(std::shared_ptr<TTicket> ticket, TStream stream, const THttpLimits& limits,
              const THttpHandler& handler, const THttpLog& log, std::string peer,
              std::shared_ptr<ssl::context> tls)
      : Ticket_(std::move(ticket)),
        Tls_(std::move(tls)),
        Stream_(std::move(stream)),
        Limits_(limits),
        Handler_(handler),
        Log_(log),
        Peer_(std::move(peer)),
        Buffer_(limits.HeaderBytes + 4096) {}
  ~TConnection() { Release(); }

  void Start() {
    if constexpr (IsTls) {
      Socket().expires_after(Limits_.HeaderTime);
      Stream_.async_handshake([self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->Drop();
        self->Next();
      });
    } else {
      Next();
    }
  }

 private:
  static constexpr bool IsTls = !std::is_same_v<TStream, TTcp>;

  // The stream's deadline and socket: Beast's TCP stream, or the TLS one.
  TStream& Socket() { return Stream_; }

  // A kept-alive connection waits for its next request's first byte on the
  // idle deadline; from that byte the request has its header deadline.
  void Next() {
    Parser_.emplace();
    Parser_->header_limit(static_cast<std::uint32_t>(Limits_.HeaderBytes));
    Parser_->body_limit(Limits_.BodyBytes);
    if (Buffer_.size() > 0) return ReadHeader();
    Buffer_.shrink_to_fit();  // an idle connection holds no buffer
    Socket().expires_after(Limits_.IdleTime);
    Stream_.async_read_some(Buffer_.prepare(1024),
                            [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->Drop();
                              self->Buffer_.commit(n);
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    Socket().expires_after(Limits_.HeaderTime);
    http::async_read_header(Stream_, Buffer_, *Parser_,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) {
                              self->OnHeader(ec);
                            });
  }

  void OnHeader(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      // A request line that never ended (the parser takes it once it is
      // whole), or headers that never did.
      if (Parser_->get().target().empty()) return Refuse(414, "The request's address is too long");
      return Refuse(431, "The request's headers are too large");
    }
    if (ec == http::error::body_limit) return Refuse(413, "The replay is too large");
    if (ec) return Failed(ec);
    const auto& header = Parser_->get();
    if (static_cast<size_t>(std::distance(header.begin(), header.end())) > Limits_.HeaderLines)
      return Refuse(431, "The request's headers are too large");
    if (Parser_->is_done()) return Dispatch();
    // Bodies take memory as they arrive: together they are held to a budget,
    // so that many slow senders cannot take more between them.
    const size_t share = Parser_->content_length().value_or(Limits_.BodyBytes);
    if (Ticket_->Counts().Bodies.fetch_add(share) + share > Limits_.BodiesBytes) {
      Ticket_->Counts().Bodies -= share;
      return Refuse(503, "The table is busy: send the run again in a moment");
    }
    Charged_ = share;
    Socket().expires_after(Limits_.BodyTime);
    if (SameText(header[http::field::expect], "100-continue")) {
      Continue_.emplace(http::status::continue_, header.version());
      return http::async_write(Stream_, *Continue_,
                               [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                 if (ec) return self->Drop();
                                 self->ReadBody();
                               });
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(Stream_, Buffer_, *Parser_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec == http::error::body_limit) return self->Refuse(413, "The replay is too large");
      if (ec) return self->Failed(ec);
      self->Dispatch();
    });
  }

  // A deadline or a vanished client ends the connection silently; what the
  // parser refused is answered.
  void Failed(beast::error_code ec) {
    if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted ||
        ec == http::error::partial_message)
      return Drop();
    Refuse(400, "Bad request");
  }

  void Refuse(int status, std::string_view message) {
    if (Parser_) {
      const auto& header = Parser_->get();
      Method_ = std::string(header.method_string());
      Path_ = Unescape(header.target().substr(0, header.target().find('?')), false);
    }
    Version_ = 11;
    Parser_.reset();
    Release();
    THttpResponse response = JsonError(status, message);
    if (status == 503) response.Headers.emplace_back("Retry-After", "5");
    response.Close = true;
    Write(std::move(response));
  }

  void Release() {
    Ticket_->Counts().Bodies -= Charged_;
    Charged_ = 0;
  }

  void Dispatch() {
    auto message = Parser_->release();
    Parser_.reset();
    Release();
    Version_ = message.version();
    KeepAlive_ = message.keep_alive();
    Request_ = {};
    const std::string_view target = message.target();
    const size_t question = target.find('?');
    Request_.Method = std::string(message.method_string());
    Head_ = message.method() == http::verb::head;
    Request_.Path = Unescape(target.substr(0, question), false);
    Method_ = Request_.Method;
    Path_ = Request_.Path;
    if (question != std::string_view::npos) Request_.Query = std::string(target.substr(question + 1));
    Request_.Address = Peer_;
    Request_.Headers.reserve(static_cast<size_t>(std::distance(message.begin(), message.end())));
    for (const auto& field : message)
      Request_.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    const std::string_view coding = message[http::field::content_encoding];
    if (coding.empty() || SameText(coding, "identity")) {
      Request_.Body = std::move(message.body());
    } else {
      bool damaged = false;
      auto decoded = Decode(coding, message.body(), Limits_.BodyBytes, damaged);
      if (!decoded) return Refuse(413, "The replay is too large");
      if (damaged) return Refuse(400, "Bad request");
      Request_.Body = std::move(*decoded);
    }
    message = {};
    // The answer may take a check's time: no deadline runs meanwhile.
    Socket().expires_never();
    auto self = this->shared_from_this();
    auto executor = Socket().get_executor();
    Handler_(std::move(Request_), [self, executor](THttpResponse response) {
      // At once when the handler answers on the connection's own thread.
      net::dispatch(executor, [self, response = std::move(response)]() mutable { self->Write(std::move(response)); });
    });
  }

  void Write(THttpResponse response) {
    Response_ = std::move(response);
    if (Response_.Close) KeepAlive_ = false;
    auto& out = Reply_.emplace(static_cast<http::status>(Response_.Status), Version_);
    out.set(http::field::content_type, Response_.Type);
    for (const auto& [name, value] : Response_.Headers) out.set(name, value);
    const size_t size = Response_.Body ? Response_.Body->size() : 0;
    Sent_ = Head_ || Response_.Status == 304 ? 0 : size;
    if (Response_.Status == 304 || Response_.Status < 200) {
      out.body() = {};
    } else if (Head_) {
      out.body() = {};
      out.content_length(size);
    } else {
      out.body() = {Response_.Body ? Response_.Body->data() : "", size};
      out.content_length(size);
    }
    out.keep_alive(KeepAlive_);
    Socket().expires_after(Limits_.WriteTime);
    http::async_write(Stream_, out, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (self->Log_) self->Log_(self->Method_, self->Path_, self->Response_.Status, self->Sent_);
      self->Reply_.reset();
      self->Response_ = {};
      if (ec) return self->Drop();
      if (!self->KeepAlive_) return self->Close();
      self->Head_ = false;
      self->Next();
    });
  }

  // After a refusal the client may still be sending: the answer is left
  // time to arrive before the connection goes, and what comes meanwhile is
  // read and dropped (closing on unread bytes would reset the connection
  // and could lose the answer with it).
  void Close() {
    Socket().expires_after(std::chrono::seconds(2));
    if constexpr (IsTls) {
      Stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->Drop(); });
    } else {
      beast::error_code ignored;
      Socket().socket().shutdown(tcp::socket::shutdown_send, ignored);
      Buffer_.clear();
      Drain(0);
    }
  }

  void Drain(size_t drained) {
    Buffer_.clear();
    Stream_.async_read_some(Buffer_.prepare(4096), [self = this->shared_from_this(), drained](
                                                       beast::error_code ec, size_t n) {
      if (ec || drained + n > 1024 * 1024) return self->Drop();
      self->Drain(drained + n);
    });
  }

  void Drop() {
    beast::error_code ignored;
    Socket().socket().shutdown(tcp::socket::shutdown_both, ignored);
    Socket().close();
  }

  std::shared_ptr<TTicket> Ticket_;
  std::shared_ptr<ssl::context> Tls_;  // outlives the stream made with it
  TStream Stream_;
  const THttpLimits& Limits_;
  const THttpHandler& Handler_;
  const THttpLog& Log_;
  const std::string Peer_;
  beast::flat_buffer Buffer_;
  std::optional<http::request_parser<http::string_body>> Parser_;
  std::optional<http::response<http::empty_body>> Continue_;
  std::optional<http::response<http::span_body<const char>>> Reply_;
  THttpRequest Request_;
  THttpResponse Response_;
  std::string Method_, Path_;  // for the log line
  size_t Sent_ = 0;
  size_t Charged_ = 0;  // of the bodies' budget
  unsigned Version_ = 11;
  bool KeepAlive_ = true;
  bool Head_ = false;
};

}  // namespace

int THttpServer::TImpl::Listen(const std::string& host, int port, bool redirect) {
  boost::system::error_code ec;
  const auto address = net::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) throw std::runtime_error("Cannot listen on " + host + ": not an address");
  auto acceptor = std::make_unique<tcp::acceptor>(*Contexts.front());
  const tcp::endpoint at(address, static_cast<unsigned short>(port));
  acceptor->open(at.protocol(), ec);
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(at, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error("Cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
  const int bound = acceptor->local_endpoint().port();
  Accept(*acceptor, redirect);
  Acceptors.push_back(std::move(acceptor));
  return bound;
}

void THttpServer::TImpl::Accept(tcp::acceptor& acceptor, bool redirect) {
  net::io_context& home = *Contexts[NextContext++ % Contexts.size()];
  acceptor.async_accept(home.get_executor(), [this, &acceptor, &home, redirect](beast::error_code ec,
                                                                                 TSocket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, most likely: try again in a moment, not at once
      // and for ever.
      auto timer = std::make_shared<net::steady_timer>(acceptor.get_executor(), std::chrono::milliseconds(50));
      return timer->async_wait([this, &acceptor, redirect, timer](beast::error_code) { Accept(acceptor, redirect); });
    }
    beast::error_code peerError;
    const auto peer = socket.remote_endpoint(peerError).address();
    auto ticket = peerError ? nullptr : Admit(peer);
    if (ticket) {
      socket.set_option(tcp::no_delay(true), peerError);
      std::shared_ptr<ssl::context> context;
      if (!redirect) {
        std::lock_guard lock(TlsMutex);
        context = Tls;
      }
      const bool tls = context != nullptr;
      const THttpHandler& handler = redirect ? Redirect : Handler;
      if (tls) {
        TTlsStream stream(std::move(socket), context->native_handle());
        auto connection = std::make_shared<TConnection<TTlsStream>>(std::move(ticket), std::move(stream),
                                                                    Options.Limits, handler, Options.Log,
                                                                    PeerText(peer), std::move(context));
        net::post(home, [connection] { connection->Start(); });
      } else {
        auto connection = std::make_shared<TConnection<TTcp>>(std::move(ticket), TTcp(std::move(socket)),
                                                              Options.Limits, handler, Options.Log,
                                                              PeerText(peer), nullptr);
        net::post(home, [connection] { connection->Start(); });
      }
    }
    // Refused connections are simply closed, the socket going out of scope.
    Accept(acceptor, redirect);
  });
}

THttpServer::THttpServer(THttpOptions options, THttpHandler handler)
    : Impl_(std::make_unique<TImpl>(std::move(options), std::move(handler))) {}

THttpServer::~THttpServer() = default;

int THttpServer::Listen(const std::string& host, int port) {
  const int bound = Impl_->Listen(host, port, false);
  Impl_->TlsPort = bound;
  Impl_->TlsHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return bound;
}

int THttpServer::ListenRedirect(const std::string& host, int port) {
  TImpl& impl = *Impl_;
  impl.Redirect = [&impl](THttpRequest&& request, THttpReply reply) {
    // The host the browser asked for, where it is a plain name or address;
    // the port is this server's HTTPS one.
    std::string host(request.Header("Host"));
    if (host.starts_with('[')) {
      host = host.substr(0, host.find(']') + 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '[' || c == ']' ||
             c == ':';
    });
    if (!plain) host = impl.TlsHost;
    std::string target;
    for (const char c : request.Path) {
      // The path goes back escaped as it came: nothing it holds can end the
      // header line or the address.
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == '%' ||
          c == '?' || c == '#') {
        static const char* const hex = "0123456789ABCDEF";
        target += '%';
        target += hex[static_cast<unsigned char>(c) >> 4];
        target += hex[static_cast<unsigned char>(c) & 15];
      } else {
        target += c;
      }
    }
    if (!request.Query.empty()) {
      target += '?';
      for (const char c : request.Query)
        if (static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f && c != '#') target += c;
    }
    THttpResponse response(308, "text/plain; charset=utf-8", "This table is served over HTTPS.\n");
    const std::string port = impl.TlsPort == 443 ? "" : ":" + std::to_string(impl.TlsPort);
    response.Headers.emplace_back("Location", "https://" + host + port + target);
    reply(std::move(response));
  };
  return impl.Listen(host, port, true);
}

void THttpServer::Run() {
  std::vector<std::thread> pool;
  for (size_t i = 1; i < Impl_->Contexts.size(); ++i) pool.emplace_back([this, i] { Impl_->Contexts[i]->run(); });
  Impl_->Contexts.front()->run();
  for (auto& t : pool) t.join();
}

void THttpServer::Stop() {
  for (auto& context : Impl_->Contexts) context->stop();
}

std::string THttpServer::ReloadTls() {
  if (!Impl_->TlsOn) return "this server speaks plain HTTP";
  try {
    auto fresh = MakeTls(Impl_->Options.TlsCert, Impl_->Options.TlsKey);
    std::lock_guard lock(Impl_->TlsMutex);
    Impl_->Tls = std::move(fresh);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}


}  // namespace kestrix::server
