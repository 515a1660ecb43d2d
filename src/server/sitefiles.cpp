/*
 * Maps a request's path to a file in one folder and answers with its bytes, packed by brotli or
 * gzip where the browser accepts it. Send checks the path with Relative, gets the packed file from
 * Load, then picks coding and tag by the request's headers. Load asks the disk about the file on
 * each call, but reads and compresses it only when the entry in ByPath_ no longer matches. Mutex_
 * guards that map alone; packed contents are shared by pointer and not changed once stored, so a
 * response can outlive its entry.
 */
#include "sitefiles.h"

#include <brotli/encode.h>
#include <sys/stat.h>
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

// The buffer starts at brotli's worst case and is cut to the size written. A failure gives an
// empty string, which Load takes as having no brotli form.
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
  // Room for the worst case lets one deflate call with Z_FINISH do the whole job; any result but
  // Z_STREAM_END gives an empty string.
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
  // The first item naming the coding decides. With "gzip;q=0, br", gzip is refused because its q
  // is 0, while br has no parameter and is taken.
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

std::string TypeOf(std::string_view path) {
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html; charset=utf-8"}, {"js", "text/javascript"},
      {"mjs", "text/javascript"},           {"wasm", "application/wasm"},
      {"png", "image/png"},                 {"webmanifest", "application/manifest+json"},
      {"json", "application/json"},         {"css", "text/css"},
      {"txt", "text/plain; charset=utf-8"}, {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},              {"kxr", "application/octet-stream"}};
  const size_t dot = path.rfind('.');
  // A dot counts only in the last part of the path: "v1.2/readme" has a slash after its dot and
  // gets the general type below.
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos)
    for (const auto& [ext, type] : types)
      if (path.substr(dot + 1) == ext) return type;
  return "application/octet-stream";
}

// The folder's file a request path names: no "." or ".." part, no empty
// part, no NUL; a folder's own name stands for its index.html.
std::optional<std::string> Relative(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  std::string relative = path.substr(1);
  // "/" becomes "index.html" and "/maps/" becomes "maps/index.html", so the loop below does not
  // see an empty part at the end; "//x" still fails on its empty first part.
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t slash = std::min(relative.find('/', start), relative.size());
    const std::string_view part(relative.data() + start, slash - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = slash + 1;
  }
  return relative;
}

}  // namespace

TSiteFiles::TSiteFiles(std::string folder) : Folder_(std::move(folder)) {
  std::error_code error;
  if (!std::filesystem::is_directory(Folder_, error))
    throw std::runtime_error("Cannot serve " + Folder_ + ": no such folder");
}

std::shared_ptr<const TSiteFiles::TPacked> TSiteFiles::Load(const std::string& relative) {
  std::string full = Folder_ + "/" + relative;
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) return nullptr;
  // A folder asked for without the final slash gives its index.html. The second stat overwrites
  // st, so the comparison below is about the file really sent.
  if (S_ISDIR(st.st_mode)) {
    full += "/index.html";
    if (::stat(full.c_str(), &st) != 0) return nullptr;
  }
  if (!S_ISREG(st.st_mode)) return nullptr;
  // Size and modification time alone would miss a file replaced by one with both the same; the
  // inode and the change time tell those apart.
  const auto same = [&st](const TEntry& e) {
    return e.Device == st.st_dev && e.Inode == st.st_ino && e.Size == st.st_size &&
           e.Modified.tv_sec == st.st_mtim.tv_sec && e.Modified.tv_nsec == st.st_mtim.tv_nsec &&
           e.Changed.tv_sec == st.st_ctim.tv_sec && e.Changed.tv_nsec == st.st_ctim.tv_nsec;
  };
  {
    // The lock is dropped again before reading and compressing, so a slow file does not hold up
    // requests for others. Two first requests may both pack the same file; the later one's entry
    // stays.
    std::lock_guard lock(Mutex_);
    if (const auto it = ByPath_.find(relative); it != ByPath_.end() && same(it->second))
      return it->second.Packed;
  }
  std::ifstream in(full, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return nullptr;
  auto packed = std::make_shared<TPacked>();
  packed->Tag = TagOf(bytes);
  packed->Type = TypeOf(full);
  // Pictures are compressed already; the rest is packed once a build.
  if (!packed->Type.starts_with("image/") || packed->Type == "image/svg+xml") {
    std::string brotli = Brotli(bytes);
    std::string gzip = Gzip(bytes);
    // A form no smaller than the file is left null, and Send then passes over it.
    if (!brotli.empty() && brotli.size() < bytes.size())
      packed->Brotli = std::make_shared<const std::string>(std::move(brotli));
    if (!gzip.empty() && gzip.size() < bytes.size())
      packed->Gzip = std::make_shared<const std::string>(std::move(gzip));
  }
  // Moved only now, since the tag, both codings and the size comparisons above need the bytes.
  packed->Bytes = std::make_shared<const std::string>(std::move(bytes));
  std::lock_guard lock(Mutex_);
  // Only the folder's own files get here, a dozen of them; should it hold
  // many more, the oldest go all at once.
  if (ByPath_.size() >= 256) ByPath_.clear();
  // st was taken before the file was read, so a write that lands in between shows as a difference
  // at the next request, and the file is read again.
  ByPath_[relative] = TEntry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, packed};
  return packed;
}

void TSiteFiles::Warm() {
  std::error_code error;
  // Only files directly in the folder are loaded ahead; those in subfolders wait for their first
  // request. The bare file name is the same key Relative makes from "/name", so Send finds these
  // entries.
  for (const auto& entry : std::filesystem::directory_iterator(Folder_, error))
    if (entry.is_regular_file(error)) Load(entry.path().filename().string());
}

std::optional<THttpResponse> TSiteFiles::Send(const THttpRequest& request) {
  const auto relative = Relative(request.Path);
  if (!relative) return std::nullopt;
  const auto packed = Load(*relative);
  if (!packed) return std::nullopt;
  const std::string_view accepted = request.Header("Accept-Encoding");
  THttpResponse response;
  response.Type = packed->Type;
  response.Body = packed->Bytes;
  std::string coding;
  // Brotli is tried first, even where the browser gives gzip a higher q.
  if (packed->Brotli && Takes(accepted, "br")) {
    response.Body = packed->Brotli;
    coding = "br";
  } else if (packed->Gzip && Takes(accepted, "gzip")) {
    response.Body = packed->Gzip;
    coding = "gzip";
  }
  // Each coding has a tag of its own, 24 hex digits and then "-br" or "-gzip" inside the quotes.
  // As the quotes are part of the search below, the plain file's tag does not match within a
  // packed one's.
  const std::string tag = "\"" + packed->Tag + (coding.empty() ? "" : "-" + coding) + "\"";
  // The page checks for a new version itself (its service worker).
  response.Headers.emplace_back("Cache-Control", "no-cache");
  response.Headers.emplace_back("ETag", tag);
  // Sent with the plain form too, as a cache must not hand that one to every browser when the
  // choice hung on Accept-Encoding.
  if (packed->Brotli || packed->Gzip) response.Headers.emplace_back("Vary", "Accept-Encoding");
  if (request.Header("If-None-Match").find(tag) != std::string_view::npos) {
    response.Status = 304;
    response.Body = nullptr;
    return response;
  }
  if (!coding.empty()) response.Headers.emplace_back("Content-Encoding", coding);
  return response;
}

}  // namespace kestrix::server
