// The program's one JSON reader (shell/json_text.h) on one object of many keys: the
// seconds it takes per million keys, beside the library's own parser building its sorted
// object from the same text (no checks), and, for the smaller sizes, the library's parser
// building the ordered object the reader hands out, which searches the keys before each
// new one.
//
//   json_benchmark [--quick]   --quick: one small object, for CTest; it judges behaviour only
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/json_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// {"key0":0,"key1":1,...}
std::string object_of(std::size_t keys) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

double median_seconds(int runs, const std::function<void()>& body) {
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const std::vector<std::size_t> sizes = quick ? std::vector<std::size_t>{10000}
                                               : std::vector<std::size_t>{100000, 300000, 1000000};
  // Above this the ordered build takes minutes.
  const std::size_t ordered_up_to = quick ? 0 : 100000;
  const int runs = quick ? 1 : 5;
  bool sound = true;

  std::printf("one object of N keys, median of %d run(s); seconds, and seconds per million keys\n", runs);
  std::printf("%10s %9s | %10s %8s | %12s %8s %6s | %12s %8s\n", "keys", "KiB", "reader", "s/Mkey", "sorted build",
              "s/Mkey", "ratio", "ordered build", "s/Mkey");
  for (std::size_t keys : sizes) {
    const std::string text = object_of(keys);
    bool read_all = true;
    const double reader = median_seconds(runs, [&] {
      auto read = workers::shell::read_json_text(text);
      const auto* value = std::get_if<workers::shell::Json>(&read);
      read_all = read_all && value && value->size() == keys && value->begin().key() == "key0";
    });
    const double sorted =
        median_seconds(runs, [&] { read_all = read_all && nlohmann::json::parse(text).size() == keys; });
    const double per_million = 1e6 / double(keys);
    std::printf("%10zu %9.0f | %10.3f %8.3f | %12.3f %8.3f %6.2f |", keys, double(text.size()) / 1024.0, reader,
                reader * per_million, sorted, sorted * per_million, reader / sorted);
    if (keys <= ordered_up_to) {
      const double ordered =
          median_seconds(1, [&] { read_all = read_all && nlohmann::ordered_json::parse(text).size() == keys; });
      std::printf(" %12.3f %8.3f\n", ordered, ordered * per_million);
    } else {
      std::printf(" %12s %8s\n", "-", "-");
    }
    if (!read_all) std::fprintf(stderr, "json_benchmark: keys of the %zu-key object were lost\n", keys);
    sound = sound && read_all;
  }
  return sound ? 0 : 1;
}
