#include "sitefiles.h"

#include <brotli/encode.h>
#include <httplib.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "store.h"

namespace kestrix::server {

namespace {

// A file's tag: the first 12 bytes of its SHA-256, in the hex runs' hashes use.
std::string TagOf(const std::string& bytes) {
  return HexHash(HashReplay({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}))
      .substr(0, 24);
}

std::string Brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return {};
  out.resize(size);
  return out;
}

std::string Gzip(const std::string& bytes) {
  z_stream z{};
  // 16 above the window's bits: a gzip header and trailer, not zlib's.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
  out.resize(z.total_out);
  deflateEnd(&z);
  return done ? out : std::string();
}

// Whether an Accept-Encoding header takes `coding` (named, and not with q=0).
bool Takes(std::string_view accepted, std::string_view coding) {
  const auto trim = [](std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view()
                                           : s.substr(first, s.find_last_not_of(" \t") - first + 1);
  };
  while (!accepted.empty()) {
    const size_t comma = accepted.find(',');
    const std::string_view item = accepted.substr(0, comma);
    accepted = comma == std::string_view::npos ? std::string_view() : accepted.substr(comma + 1);
    const size_t semicolon = item.find(';');
    if (trim(item.substr(0, semicolon)) != coding) continue;
    if (semicolon == std::string_view::npos) return true;
    const std::string_view param = trim(item.substr(semicolon + 1));
    return !param.starts_with("q=") ||
           std::strtod(std::string(param.substr(2)).c_str(), nullptr) > 0;
  }
  return false;
}

// What httplib compresses itself, as it answers (Debian builds it with zlib
// and brotli): text, JavaScript, JSON and XML. The rest, the WebAssembly
// above all, is compressed here, once a build.
bool LibraryCompresses(std::string_view type) {
  return (type.starts_with("text/") && type != "text/event-stream") || type == "image/svg+xml" ||
         type == "application/javascript" || type == "application/json" ||
         type == "application/xml" || type == "application/protobuf" ||
         type == "application/xhtml+xml";
}

}  // namespace

std::shared_ptr<const TSiteFiles::TPacked> TSiteFiles::Pack(const std::string& bytes,
                                                            bool compress) {
  const std::string tag = TagOf(bytes);
  {
    std::lock_guard lock(Mutex_);
    if (const auto it = ByTag_.find(tag); it != ByTag_.end()) return it->second;
  }
  auto packed = std::make_shared<TPacked>();
  packed->Tag = tag;
  if (compress) {
    packed->Brotli = Brotli(bytes);
    packed->Gzip = Gzip(bytes);
  }
  std::lock_guard lock(Mutex_);
  // A site is a dozen files; builds copied over one another leave theirs
  // behind, so the oldest go all at once.
  if (ByTag_.size() >= 64) ByTag_.clear();
  return ByTag_.emplace(tag, std::move(packed)).first->second;
}

void TSiteFiles::Warm(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error) || entry.path().extension() != ".wasm") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.good() || in.eof()) Pack(bytes, true);
  }
}

void TSiteFiles::Send(const httplib::Request& req, httplib::Response& res) {
  if (res.status != 200) return;  // a range of the file, sent as it is
  const std::string type = res.get_header_value("Content-Type");
  // Pictures are compressed already.
  const bool ours = !type.starts_with("image/") && !LibraryCompresses(type);
  const auto packed = Pack(res.body, ours);
  const std::string accepted = req.get_header_value("Accept-Encoding");
  const std::string* body = nullptr;
  std::string coding;
  if (ours && !packed->Brotli.empty() && Takes(accepted, "br")) {
    body = &packed->Brotli;
    coding = "br";
  } else if (ours && !packed->Gzip.empty() && Takes(accepted, "gzip")) {
    body = &packed->Gzip;
    coding = "gzip";
  }
  const std::string tag = "\"" + packed->Tag + (coding.empty() ? "" : "-" + coding) + "\"";
  res.set_header("ETag", tag);
  if (ours) res.set_header("Vary", "Accept-Encoding");
  if (req.get_header_value("If-None-Match").find(tag) != std::string::npos) {
    res.status = 304;
    res.body.clear();
    return;
  }
  if (body) {
    res.set_header("Content-Encoding", coding);
    res.body = *body;
  }
}

}  // namespace kestrix::server
