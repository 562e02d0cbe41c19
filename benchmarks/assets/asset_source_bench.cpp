// How long the whole embedded interface takes to serve, file by file, beside
// handing out the same files uncompressed from memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asset_table_gen.h"
#include "config/app_config.h"
#include "config/asset_table.h"
#include "config/serve.h"

namespace {

using workers::config::EmbeddedAssets;

const std::vector<workers::tools::AssetFile>& dist_files() {
  static const auto files = workers::tools::read_assets(DIST_DIR);
  return files;
}

int64_t total_bytes() {
  int64_t total = 0;
  for (const auto& f : dist_files()) total += int64_t(f.bytes.size());
  return total;
}

void DecodeEveryAsset(benchmark::State& state) {
  const EmbeddedAssets assets(workers::config::embedded_asset_table());
  for (auto _ : state) {
    for (const auto& f : dist_files()) {
      auto bytes = assets.get(f.key);
      benchmark::DoNotOptimize(bytes);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
  state.counters["files"] = double(dist_files().size());
}
BENCHMARK(DecodeEveryAsset)->Unit(benchmark::kMillisecond);

void ServeEveryAsset(benchmark::State& state) {
  const EmbeddedAssets assets(workers::config::embedded_asset_table());
  const auto config = workers::config::make_app_config();
  for (auto _ : state) {
    for (const auto& f : dist_files()) {
      auto response = workers::config::serve_app_request(assets, config, "workers-app://localhost" + f.key);
      benchmark::DoNotOptimize(response);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(ServeEveryAsset)->Unit(benchmark::kMillisecond);

void CopyEveryFileFromMemory(benchmark::State& state) {
  const auto& files = dist_files();
  for (auto _ : state) {
    for (const auto& f : files) {
      std::vector<uint8_t> copy(f.bytes);
      benchmark::DoNotOptimize(copy);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(CopyEveryFileFromMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
