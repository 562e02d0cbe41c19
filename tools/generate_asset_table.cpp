// generate_asset_table <dist folder> <output folder> <function name>
// Turns the built web interface into the program's embedded asset table.
#include <cstdio>
#include <exception>

#include "asset_table_gen.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <dist folder> <output folder> <function name>\n", argv[0]);
    return 2;
  }
  try {
    auto files = workers::tools::read_assets(argv[1]);
    const std::size_t count = files.size();
    const auto data = workers::tools::build_asset_table(std::move(files));
    workers::tools::write_asset_table(data, argv[2], argv[3]);
    std::printf("embedded %zu files from %s\n", count, argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_asset_table: %s\n", e.what());
    return 1;
  }
  return 0;
}
