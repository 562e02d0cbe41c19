#include "shell/facility.h"

#include <map>
#include <string>
#include <utility>

namespace workers::shell {

namespace {

struct Factories {
  std::mutex mutex;
  // By platform, then by interface; registration order is static-initialisation order.
  std::map<std::string, std::vector<std::pair<std::type_index, FacilityFactory>>, std::less<>> by_platform;
};

// Built on first use: the registrars run during static initialisation, in any order.
Factories& factories() {
  static Factories instance;
  return instance;
}

}  // namespace

bool register_facility(std::string_view platform, std::type_index interface, FacilityFactory factory) {
  Factories& f = factories();
  std::lock_guard lock(f.mutex);
  auto& list = f.by_platform[std::string(platform)];
  for (const auto& [type, existing] : list)
    if (type == interface) return false;
  list.emplace_back(interface, factory);
  return true;
}

std::vector<std::pair<std::type_index, FacilityFactory>> facility_factories(std::string_view platform) {
  Factories& f = factories();
  std::lock_guard lock(f.mutex);
  auto it = f.by_platform.find(platform);
  if (it == f.by_platform.end()) return {};
  return it->second;
}

}  // namespace workers::shell
