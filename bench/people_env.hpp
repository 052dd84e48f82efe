#pragma once
// The environment a person runs the program in, made from the tests' one
// (e2e::program_env): the tests turn WebKit's compositing off for steady
// pictures, but people run with it on, which under Xvfb means painting
// through Mesa's software GL. Mesa keeps the shaders it compiles in
// `shader_cache`: a benchmark gives every start of one run the same folder
// and discards a first warm-up start, since a person's cache is warm after
// their first start and a cold one adds the compiling to whatever is timed.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::string> as_people_run(std::vector<std::string> env, const std::filesystem::path& shader_cache) {
  std::erase_if(env, [](const std::string& v) { return v.rfind("WEBKIT_DISABLE_COMPOSITING_MODE=", 0) == 0; });
  env.push_back("MESA_SHADER_CACHE_DIR=" + shader_cache.string());
  return env;
}
