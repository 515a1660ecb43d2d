// What a run costs the world table before it is stored: the check of its
// player's signature beside the replay's check (the game played again).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "server.h"
#include "signature.h"

namespace {

using namespace kestrix::server;

std::vector<uint8_t> Drive() {
  std::ifstream in(KESTRIX_REPLAYS "/drive.kxr", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A player's key and a signature over the run, made once.
struct TSigned {
  std::string Player, Signature, Message;
  TSigned() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    uint8_t raw[PlayerKeyBytes];
    size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &size);
    Player = EncodeBase64Url({raw, size});
    Message = SignedMessage("Bench", HashReplay(Drive()));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    uint8_t sig[SignatureBytes];
    size = sizeof sig;
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(md, sig, &size, reinterpret_cast<const uint8_t*>(Message.data()), Message.size());
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    Signature = EncodeBase64Url({sig, size});
  }
};

void BM_SignatureCheck(benchmark::State& state) {
  static const TSigned run;
  for (auto _ : state) benchmark::DoNotOptimize(SignatureHolds(run.Player, run.Signature, run.Message));
}
BENCHMARK(BM_SignatureCheck);

// drive.kxr is a game of 17 seconds; a check scales with the frames played.
void BM_ReplayCheck(benchmark::State& state) {
  static const std::vector<uint8_t> drive = Drive();
  for (auto _ : state) benchmark::DoNotOptimize(CheckRun(drive));
}
BENCHMARK(BM_ReplayCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
