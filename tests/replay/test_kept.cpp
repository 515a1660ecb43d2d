// The keeping rules' contract against the desktop's folder of kept replays.
#include <unistd.h>

#include <filesystem>

#include "../core/kept_contract.h"
#include "replayfolder.h"

namespace {

namespace fs = std::filesystem;

struct TFolderWorld {
  TFolderWorld() {
    // A folder left by an earlier process with the same id would upset Count.
    fs::remove_all(Path);
    fs::create_directories(Path);
  }
  ~TFolderWorld() { fs::remove_all(Path); }
  kestrix::TReplayShelf& Shelf() { return Folder; }
  size_t Count() {
    size_t n = 0;
    // Bypasses the shelf: two files and a subfolder count as 2.
    for (const auto& e : fs::directory_iterator(Path)) n += e.is_regular_file();
    return n;
  }
  fs::path Path = fs::temp_directory_path() / ("kestrix-kept-" + std::to_string(::getpid()));
  // Must stay declared after Path, which initialises it; both exist before the constructor's body
  // empties the directory.
  kestrix::TReplayFolder Folder{Path.string()};
};

}  // namespace

namespace kestrix::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Folder, KeptContract, TFolderWorld);
}  // namespace kestrix::testing
