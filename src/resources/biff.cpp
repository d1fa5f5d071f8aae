/*
 * Opens game archives and hands out the bytes of single entries. load_biff looks at the signature:
 * a BIFF is used where it lies, while a BIFC is inflated block by block into a temporary BIFF that
 * takes its place. Either way parse fills the entry tables once, and extract_file and
 * extract_tileset later read just the range an entry names. The size and place of an entry are
 * tested against the length of the archive before memory is set aside. Temporary archives are kept
 * in a list for the whole run, so remove_temp_files can delete them before the exit handlers do.
 */
#include "resources/biff.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/arch.h"
#include "foundation/fields.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stats.h"
#include "foundation/text.h"

namespace tavik::biff {

namespace {

constexpr std::string_view biff_signature = "BIFFV1  ";
constexpr std::string_view bifc_signature = "BIFCV1.0";
constexpr std::size_t signature_size = 8;
// No block of a game archive comes near this; past it a stream that keeps
// asking for room is treated as damaged instead of growing without end.
constexpr std::size_t max_block_size = std::size_t(1) << 30;

// The deleter closes the stream when the last copy of the pointer goes, so copies of a Biff can
// share one handle.
std::shared_ptr<std::FILE> open_read(const std::string& path) {
  std::FILE* f = std::fopen(util::resolve_path(path).c_str(), "rb");
  if (!f) throw util::Failure(util::format("%s: %s", path.c_str(), std::strerror(errno)));
  return std::shared_ptr<std::FILE>(f, [](std::FILE* p) { std::fclose(p); });
}

// `size` bytes at `at` of the archive, after checking they lie within it (so
// a damaged entry never makes us allocate more than the file holds).
std::string read_at(const Biff& biff, long long at, long long size) {
  if (!util::table_fits(biff.file_size, at, size, 1))
    throw util::Failure(util::format(
        "[%s]: %lld bytes at 0x%llx run past the end of the archive (%lld bytes)",
        biff.path.c_str(), size, at, biff.file_size));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // Read at the offset, without the stream's buffer: an archive is read at
  // scattered places, a resource at a time.
  util::read_exactly_at(bytes.size(), biff.handle.get(), at, bytes.data(), biff.path);
  return bytes;
}

// The first (up to) 20 bytes of an open archive.
std::string read_header(std::FILE* f, long long size, const std::string& path) {
  // A file under 20 bytes gives a shorter header here instead of an error. load_biff then asks for
  // the 8 bytes of the signature, and parse for all 20.
  std::string header(static_cast<std::size_t>(std::min<long long>(size, header_size)), '\0');
  util::read_exactly(header.size(), f, header.data(), path);
  return header;
}

// Reads the two entry tables of a BIFF V1 archive open in `biff.handle`.
void parse(Biff& biff, std::string_view header) {
  stats::time("unmarshal BIFF", [&] {
    if (header.size() < header_size)
      throw util::Failure(util::format("[%s]: header cut short (%zu bytes)", biff.path.c_str(),
                                       header.size()));
    const std::int32_t file_count = util::int_at(header, 8);
    const std::int32_t tileset_count = util::int_at(header, 12);
    const std::int32_t table = util::int_at(header, 16);
    // Formed in 64 bits, as the counts have 32: 3 files and 2 tilesets make 16 * 3 + 20 * 2 = 88
    // bytes. The counts are also tested singly, because a negative one could cancel against the
    // other and leave a plausible sum.
    const long long table_size = static_cast<long long>(file_entry_size) * file_count +
                                 static_cast<long long>(tileset_entry_size) * tileset_count;
    if (file_count < 0 || tileset_count < 0 || !util::table_fits(biff.file_size, table, table_size, 1))
      throw util::Failure(util::format(
          "[%s]: entry tables (%d files and %d tilesets at 0x%x) run past the end of the file "
          "(%lld bytes)",
          biff.path.c_str(), file_count, tileset_count, static_cast<unsigned>(table),
          biff.file_size));
    const std::string tables = read_at(biff, table, table_size);
    biff.files.resize(static_cast<std::size_t>(file_count));
    // Positions count from the start of the tables, not of the archive. The last 4 of the 16 bytes
    // of an entry are not used.
    for (std::size_t i = 0; i < biff.files.size(); ++i) {
      const std::size_t at = file_entry_size * i;
      biff.files[i] = BiffFile{util::int32_at(tables, at), util::int32_at(tables, at + 4),
                               util::int32_at(tables, at + 8)};
    }
    // The tileset table follows the file table directly.
    const std::size_t tilesets_at = file_entry_size * biff.files.size();
    biff.tilesets.resize(static_cast<std::size_t>(tileset_count));
    // After 3 file entries the tilesets start at byte 48, and the second one at 68.
    for (std::size_t i = 0; i < biff.tilesets.size(); ++i) {
      const std::size_t at = tilesets_at + tileset_entry_size * i;
      biff.tilesets[i] = BiffTileset{util::int32_at(tables, at), util::int32_at(tables, at + 4),
                                     util::int32_at(tables, at + 8),
                                     util::int32_at(tables, at + 12)};
    }
    util::log_or_print("[%s] %lld bytes, %d file entries, %d tileset entries\n",
                       biff.path.c_str(), biff.file_size, file_count, tileset_count);
    return 0;
  });
}

// Temporary files of inflated archives, removed at exit (or earlier through
// remove_temp_files), each once.
struct TempArchive {
  std::string path;
  std::shared_ptr<std::FILE> handle;
  bool removed = false;
};

// Records stay in the list after their file is deleted; the removed flag makes a second pass over
// them do nothing.
std::vector<std::shared_ptr<TempArchive>>& temp_archives() {
  static std::vector<std::shared_ptr<TempArchive>> list;
  return list;
}

void remove_temp(TempArchive& t) {
  // The flag is set before the work, so the exit handler and remove_temp_files never both do it.
  // An error while logging is swallowed so that the deletion still happens.
  if (t.removed) return;
  t.removed = true;
  try {
    util::log_or_print("[%s] removing temp file\n", t.path.c_str());
  } catch (...) {
  }
  // Let go before the deletion, because Windows can refuse to delete a file that is still open.
  t.handle.reset();
  std::remove(t.path.c_str());
}

std::shared_ptr<TempArchive> register_temp(const std::string& path) {
  auto t = std::make_shared<TempArchive>();
  t->path = path;
  temp_archives().push_back(t);
  // The handler holds its own share of the record, so it does not need the list to exist at exit.
  arch::at_program_exit([t] { remove_temp(*t); });
  return t;
}

// Inflates the BIFC at `path` into a new temporary BIFF and opens that.
Biff decompress(const std::string& path) {
  return stats::time("uncompress BIFC", [&] {
    arch::TempFile out = arch::make_temp_file("Tavik_", ".BIFF");
    // Deleted at exit whatever happens next, so a failure leaves no litter.
    const std::shared_ptr<TempArchive> temp = register_temp(out.path);
    // Closes the output when something below throws. On success the stream is released and closed
    // by hand, so that the result of fclose can be checked.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> writing(out.file, std::fclose);
    util::log_or_print("[%s] creating temp file\n", out.path.c_str());
    util::log_only("[%s] Decompressing compressed BIFF\n", path.c_str());

    const std::string data = util::load_file(path);
    std::size_t p = bifc_header_size;
    // Blocks follow one another after the 12-byte header: if the first packs 300 bytes, its two
    // sizes are at 12, its data at 20 and the next block at 320.
    while (p < data.size()) {
      const std::int32_t expanded = util::int_at(data, p);
      const std::int32_t packed = util::int_at(data, p + 4);
      p += block_header_size;
      // Tested before the cast, which would turn a negative length into a huge one.
      if (packed < 0) throw util::Failure("Gz.uncompress");
      const std::string block = inflate_block(data, p, static_cast<std::size_t>(packed));
      if (expanded < 0 || block.size() != static_cast<std::size_t>(expanded)) {
        util::log_and_print(
            "ERROR: [%s] chunk at offset %d was supposed to have %d bytes of compressed data "
            "that expanded to %d, but in reality they expanded to %d",
            path.c_str(), static_cast<int>(p), packed, expanded, static_cast<int>(block.size()));
        throw util::Failure("BIFC decompression error");
      }
      if (std::fwrite(block.data(), 1, block.size(), writing.get()) != block.size())
        throw util::Failure(util::format("[%s]: write failed: %s", out.path.c_str(),
                                         std::strerror(errno)));
      p += static_cast<std::size_t>(packed);
    }
    util::log_only("[%s] Decompression BIFC complete\n", path.c_str());
    // The stream is closed even when the flush failed, and both results count, since buffered
    // bytes may fail to reach the disk only at this point.
    const bool flushed = std::fflush(writing.get()) == 0;
    if (std::fclose(writing.release()) != 0 || !flushed)
      throw util::Failure(util::format("[%s]: write failed: %s", out.path.c_str(),
                                       std::strerror(errno)));

    Biff biff;
    // The Biff names the temporary file, so later messages show that path. It is opened and
    // measured only after the writer is closed, when the file is complete.
    biff.path = out.path;
    biff.handle = open_read(out.path);
    temp->handle = biff.handle;
    biff.file_size = util::file_size(out.path);
    parse(biff, read_header(biff.handle.get(), biff.file_size, biff.path));
    return biff;
  });
}

}  // namespace

Biff load_biff(const std::string& path) {
  try {
    Biff biff;
    biff.path = path;
    biff.file_size = util::file_size(path);
    biff.handle = open_read(path);
    const std::string header = read_header(biff.handle.get(), biff.file_size, path);
    if (header.size() < signature_size) throw util::Failure("not a valid BIFF file (wrong sig)");
    const std::string_view sig = std::string_view(header).substr(0, signature_size);
    if (sig == bifc_signature) {
      // decompress reads the packed file again by its path and returns a Biff over the temporary
      // one, so this handle is no longer needed.
      biff.handle.reset();
      return decompress(path);
    }
    if (sig != biff_signature)
      throw util::Failure("BIFF file signature unsupported: " + std::string(sig));
    parse(biff, header);
    return biff;
  } catch (const util::Failure& f) {
    util::log_and_print("ERROR: BIFF [%s] cannot be loaded: %s\n", path.c_str(), f.what());
    throw;
  }
}

std::string extract_file(const Biff& biff, int i) {
  try {
    if (i < 0 || static_cast<std::size_t>(i) >= biff.files.size())
      throw util::Failure(util::format("[%s]: no file entry %d (%zu entries)", biff.path.c_str(),
                                       i, biff.files.size()));
    const BiffFile& f = biff.files[static_cast<std::size_t>(i)];
    return read_at(biff, f.offset, f.size);
  } catch (const util::Failure&) {
    util::log_and_print("ERROR: BIFF [%s]: unable to extract file %d\n", biff.path.c_str(), i);
    throw;
  }
}

std::string extract_tileset(const Biff& biff, int i) {
  try {
    if (i < 0 || static_cast<std::size_t>(i) >= biff.tilesets.size())
      throw util::Failure(util::format("[%s]: no tileset entry %d (%zu entries)",
                                       biff.path.c_str(), i, biff.tilesets.size()));
    const BiffTileset& t = biff.tilesets[static_cast<std::size_t>(i)];
    // Both counts come from the file: their product is formed without
    // overflow (at most 2^64 - 2^33 + 1) and checked before anything is read.
    const std::uint64_t size = std::uint64_t{t.tile_count} * std::uint64_t{t.tile_size};
    // 100 tiles of 5120 bytes need 512000 bytes. The limit also keeps the size within the signed
    // type that read_at takes.
    if (size > static_cast<std::uint64_t>(biff.file_size))
      throw util::Failure(util::format(
          "[%s]: tileset %d (%u tiles of %u bytes) runs past the end of the archive (%lld bytes)",
          biff.path.c_str(), i, t.tile_count, t.tile_size, biff.file_size));
    return read_at(biff, t.offset, static_cast<long long>(size));
  } catch (const util::Failure&) {
    util::log_and_print("ERROR: BIFF [%s]: unable to extract tileset %d\n", biff.path.c_str(),
                        i);
    throw;
  }
}

std::string inflate_block(std::string_view data, std::size_t position, std::size_t length) {
  // position is tested first, so the subtraction cannot wrap. The last test matters where uLong
  // has 32 bits, as on Windows.
  if (position > data.size() || length > data.size() - position ||
      length > std::numeric_limits<uLong>::max())
    throw util::Failure("Gz.uncompress");
  const Bytef* source = reinterpret_cast<const Bytef*>(data.data() + position);
  // 100 packed bytes get room for 200, then 400, then 800, until the output fits. The minimum of 1
  // is there because doubling 0 would never grow.
  std::size_t room = std::max<std::size_t>(2 * length, 1);
  for (;;) {
    std::string out(room, '\0');
    // uncompress takes the room from this variable and leaves the number of bytes written in it.
    // Each pass starts again from the first packed byte.
    uLongf produced = static_cast<uLongf>(room);
    const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &produced, source,
                              static_cast<uLong>(length));
    if (rc == Z_OK) {
      out.resize(produced);
      return out;
    }
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    // zlib says "buffer error" both when the output does not fit and when the
    // stream stops before its end; only a full output buffer means the first.
    if (rc != Z_BUF_ERROR || produced < room || room >= max_block_size)
      throw util::Failure("uncompress");
    room *= 2;
  }
}

void remove_temp_files() {
  for (const std::shared_ptr<TempArchive>& t : temp_archives()) remove_temp(*t);
}

}  // namespace tavik::biff
