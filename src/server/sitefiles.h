// The browser's game as the server sends it: each file compressed once
// (brotli where the browser takes it, else gzip) and tagged by its bytes, so
// that a browser that holds a file hears so in a few bytes. Files are known
// by their bytes, not their names: a build copied over the old one is sent
// from its next request on.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace kestrix::server {

class TSiteFiles {
 public:
  // Rewrites the response httplib made of a file of the site: its tag, and
  // then a 304, or the bytes compressed as the request allows.
  void Send(const httplib::Request& req, httplib::Response& res);
  // Compresses the folder's WebAssembly ahead of its first request: at
  // brotli's best it takes a third of a second, which a first visit would
  // otherwise wait.
  void Warm(const std::string& folder);

 private:
  struct TPacked {
    std::string Tag;  // of the file's own bytes
    std::string Brotli, Gzip;
  };
  std::shared_ptr<const TPacked> Pack(const std::string& bytes, bool compress);

  std::mutex Mutex_;
  std::unordered_map<std::string, std::shared_ptr<const TPacked>> ByTag_;
};

}  // namespace kestrix::server
