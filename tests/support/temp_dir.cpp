/*
 * Gives a test its own directory, made by the constructor and deleted by the destructor, and finds
 * the shared game data. write and read both resolve names through file, so a name written can be
 * read back unchanged.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tavik::testing {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so path_ is set only after the call.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavik-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
  std::string p = file(name);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::string TempDir::read(std::string_view name) const { return read_file(file(name)); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string shared_dir() {
#ifdef TAVIK_SHARED_DIR
  std::string dir = TAVIK_SHARED_DIR;
#else
  std::string dir = "../shared";
#endif
  // The environment variable overrides the built-in path; either counts only if it holds a games
  // directory.
  if (const char* env = std::getenv("TAVIK_SHARED")) dir = env;
  return std::filesystem::is_directory(dir + "/games") ? dir : "";
}

}  // namespace tavik::testing
