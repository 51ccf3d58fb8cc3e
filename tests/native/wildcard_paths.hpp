// The wildcard decoder's paths as the tests run them: those this processor
// runs (a path whose kernel it lacks is skipped, not failed), and their names.
#pragma once

#include <vector>

#include "core/wildcard.hpp"

namespace tolvern::testing {

inline std::vector<core::WildcardPath> runnable_wildcard_paths() {
  std::vector<core::WildcardPath> paths;
  for (auto path : core::kWildcardPaths)
    if (core::wildcard_path_available(path)) paths.push_back(path);
  return paths;
}

inline const char* wildcard_path_name(core::WildcardPath path) {
  return path == core::WildcardPath::fastest ? "fastest" : path == core::WildcardPath::avx2 ? "avx2" : "portable";
}

}  // namespace tolvern::testing
