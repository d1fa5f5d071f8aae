#pragma once
// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavik::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(std::string_view name) const;
  // Writes `bytes` to path()/name, creating parent directories.
  std::string write(std::string_view name, std::string_view bytes) const;
  // The bytes of path()/name ("" when missing).
  std::string read(std::string_view name) const;

 private:
  std::string path_;
};

// Reads a file whole; "" when missing.
std::string read_file(const std::string& path);

// The shared game data beside the project, or "" when it is absent.
std::string shared_dir();

}  // namespace tavik::testing
