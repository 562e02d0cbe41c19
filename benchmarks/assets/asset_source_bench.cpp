// How long the whole embedded interface takes to serve, file by file, beside
// handing out the same files uncompressed from memory; ends with the ratios.
//   asset_source_bench [--benchmark_min_time=0.01]   (the short run is CTest's)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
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

// Prints as usual and keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds_[run.run_name.function_name] = run.real_accumulated_time / double(run.iterations);
  }
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double copy = reporter.seconds("CopyEveryFileFromMemory");
  if (copy > 0) {
    std::printf("all of dist (%zu files, %.1f KiB), against copying it from memory:\n", dist_files().size(),
                double(total_bytes()) / 1024.0);
    for (const char* name : {"DecodeEveryAsset", "ServeEveryAsset"})
      if (double t = reporter.seconds(name); t > 0) std::printf("  %-18s %6.2f x\n", name, t / copy);
  }
  return 0;
}
