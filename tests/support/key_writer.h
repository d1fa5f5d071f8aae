#pragma once
// Builds KEY V1 resource indexes byte by byte for tests.

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::testing {

class KeyWriter {
 public:
  // Adds an archive; gives its BIFF index.
  int add_biff(const std::string& file_name, std::uint32_t length = 0,
               std::uint16_t locations = 1);
  // Adds a resource (name stored as given, at most 8 bytes).
  void add_resource(const std::string& name, std::uint16_t type, std::uint32_t biff_index,
                    std::uint32_t file_index, std::uint32_t tileset_index = 0);
  // The KEY V1 file: header, BIFF table, resource table, then the names.
  std::string bytes() const;

 private:
  struct Biff {
    std::string file_name;
    std::uint32_t length;
    std::uint16_t locations;
  };
  struct Resource {
    std::string name;
    std::uint16_t type;
    std::uint32_t locator;
  };
  std::vector<Biff> biffs_;
  std::vector<Resource> resources_;
};

}  // namespace tavik::testing
