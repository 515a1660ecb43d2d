// The browser's game as the server sends it: each file compressed once
// (brotli where the browser takes it, else gzip) and tagged by its bytes, so
// that a browser that holds a file hears so in a few bytes. A file is read
// again once it changes on the disk: a build copied over the old one is sent
// from its next request on.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http.h"

namespace kestrix::server {

class TSiteFiles {
 public:
  // Throws when the folder is not one.
  explicit TSiteFiles(std::string folder);

  // The file a GET names, or nothing when the folder holds no such file.
  // Nothing outside the folder is ever named.
  std::optional<THttpResponse> Send(const THttpRequest& request);
  // Reads and compresses every file ahead of its first request: at brotli's
  // best the WebAssembly takes a third of a second, which a first visit
  // would otherwise wait.
  void Warm();

 private:
  struct TPacked {
    std::string Tag;  // of the file's own bytes
    std::string Type;
    std::shared_ptr<const std::string> Bytes, Brotli, Gzip;  // null: not worth it
  };
  struct TEntry {
    dev_t Device;
    ino_t Inode;
    off_t Size;
    timespec Modified, Changed;
    std::shared_ptr<const TPacked> Packed;
  };
  std::shared_ptr<const TPacked> Load(const std::string& relative);

  const std::string Folder_;
  std::mutex Mutex_;
  std::unordered_map<std::string, TEntry> ByPath_;
};

}  // namespace kestrix::server
