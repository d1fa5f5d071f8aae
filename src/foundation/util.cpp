#include "foundation/util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

namespace tavik::util {

namespace {

std::FILE* console_stream = stdout;
std::FILE* log_channel = nullptr;
std::string log_name;
std::vector<std::string> command_line;

std::string backup_directory;
std::FILE* uninstall_record = nullptr;
std::set<std::string> recorded_files;
std::set<std::string> backup_copies;  // copies made since the directory was set

LexContext lexing;
std::list<std::string> exit_commands;

void emit(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

std::string base_name(const std::string& name) {
  auto pos = name.find_last_of("/\\:");
  return pos == std::string::npos ? name : name.substr(pos + 1);
}

void backup_if_needed(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = c == '/' ? '\\' : to_upper(c);
  if (!recorded_files.insert(key).second) return;
  if (uninstall_record) {
    std::fprintf(uninstall_record, "%s\n", name.c_str());
    std::fflush(uninstall_record);
  }
  if (!backup_directory.empty() && file_size(name) > 0) {
    std::string bytes = load_file(name);
    std::string copy = backup_directory + "/" + base_name(name);
    // Two files of one base name in one component: the first keeps its copy,
    // since a second copy would hide what the first file held before.
    if (!backup_copies.insert(copy).second) return;
    write_file_raw(copy, bytes);
    log_or_print("[%s] backed up to [%s]\n", name.c_str(), copy.c_str());
  }
}

std::string temp_name_for(const std::string& name) {
  return name + ".tavik-new";
}

}  // namespace

std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return fmt;
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

void set_console(std::FILE* f) { console_stream = f ? f : stdout; }
std::FILE* console() { return console_stream; }

void log_and_print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  emit(console_stream, s);
  if (log_channel) emit(log_channel, s);
}

void log_or_print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  emit(log_channel ? log_channel : console_stream, s);
}

void log_only(const char* fmt, ...) {
  if (!log_channel) return;
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  emit(log_channel, s);
}

void set_command_line(std::vector<std::string> args) { command_line = std::move(args); }

void set_log_file(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "w");
  if (!f) {
    emit(console_stream, format("WARNING: unable to open log file [%s]: %s", name.c_str(),
                                std::strerror(errno)));
    return;
  }
  if (log_channel) std::fclose(log_channel);
  log_channel = f;
  log_name = name;
  log_only("Tavik v %s Log\n\n", version.c_str());
  for (const auto& a : command_line) log_only(" %s", a.c_str());
  log_only("\n");
}

const std::string& log_file_name() { return log_name; }
bool log_is_open() { return log_channel != nullptr; }

void close_log() {
  if (log_channel) std::fclose(log_channel);
  log_channel = nullptr;
}

long long file_size(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::pair<std::string, std::string> split_ext(const std::string& name) {
  auto pos = name.rfind('.');
  if (pos == std::string::npos) return {name, ""};
  return {name.substr(0, pos), name.substr(pos + 1)};
}

void read_exactly(std::size_t count, std::FILE* f, char* buffer, const std::string& name) {
  std::size_t done = 0;
  while (done < count) {
    std::size_t n = std::fread(buffer + done, 1, count - done, f);
    if (n == 0)
      throw Failure(format("read %zu of %zu bytes from [%s]", done, count, name.c_str()));
    done += n;
  }
}

std::string load_file(const std::string& name) {
  try {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0)
      throw Failure(format("[%s]: %s", name.c_str(), std::strerror(errno)));
    if (S_ISDIR(st.st_mode)) throw Failure(format("[%s] is a directory", name.c_str()));
    long long size = st.st_size;
    if (size == 0) log_and_print("WARNING: [%s] is a 0 byte file\n", name.c_str());
    if (size < 0) {
      log_and_print("ERROR: [%s] has reported size %lld\n", name.c_str(), size);
      throw Failure("error loading " + name);
    }
    if (size > max_file_size) {
      log_and_print("ERROR: [%s] has size %lld: TOO BIG FOR TAVIK (max %lld)\n", name.c_str(),
                    size, max_file_size);
      throw Failure("error loading " + name);
    }
    std::string buffer(static_cast<std::size_t>(size), '\0');
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(name.c_str(), "rb"), std::fclose);
    if (!f) throw Failure(format("[%s]: %s", name.c_str(), std::strerror(errno)));
    read_exactly(buffer.size(), f.get(), buffer.data(), name);
    log_or_print("[%s] loaded, %lld bytes\n", name.c_str(), size);
    return buffer;
  } catch (const Failure&) {
    log_and_print("ERROR: error loading [%s]\n", name.c_str());
    throw;
  }
}

OutFile& OutFile::operator=(OutFile&& o) noexcept {
  if (this != &o) {
    if (f_) std::fclose(f_);
    f_ = o.f_;
    o.f_ = nullptr;
  }
  return *this;
}

OutFile::~OutFile() {
  if (f_) std::fclose(f_);
}

void OutFile::write(std::string_view bytes) {
  if (!f_) throw Failure("write to a closed file");
  if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size())
    throw Failure(format("write failed: %s", std::strerror(errno)));
}

void OutFile::close() {
  if (!f_) return;
  bool ok = std::fflush(f_) == 0;
  ok = std::fclose(f_) == 0 && ok;
  f_ = nullptr;
  if (!ok) throw Failure(format("close failed: %s", std::strerror(errno)));
}

OutFile prepare_to_write(const std::string& name, bool binary) {
  backup_if_needed(name);
  if (file_size(name) > 0 && ::chmod(name.c_str(), 0777) != 0)
    log_or_print("WARNING: chmod %s : %s\n", name.c_str(), std::strerror(errno));
  std::FILE* f = std::fopen(name.c_str(), binary ? "wb" : "w");
  if (!f) throw Failure(format("unable to open [%s] for writing: %s", name.c_str(),
                               std::strerror(errno)));
  return OutFile(f);
}

void write_whole_file(const std::string& name, std::string_view bytes, bool binary) {
  // Built whole in memory by the caller: written beside the target first and
  // renamed over it, so a failed write never leaves a half-written file.
  backup_if_needed(name);
  if (file_size(name) > 0 && ::chmod(name.c_str(), 0777) != 0)
    log_or_print("WARNING: chmod %s : %s\n", name.c_str(), std::strerror(errno));
  std::string tmp = temp_name_for(name);
  {
    std::FILE* f = std::fopen(tmp.c_str(), binary ? "wb" : "w");
    if (!f) throw Failure(format("unable to open [%s] for writing: %s", name.c_str(),
                                 std::strerror(errno)));
    OutFile out(f);
    try {
      out.write(bytes);
      out.close();
    } catch (const Failure& e) {
      std::remove(tmp.c_str());
      throw Failure(format("[%s]: %s", name.c_str(), e.what()));
    }
  }
  if (std::rename(tmp.c_str(), name.c_str()) != 0) {
    int err = errno;
    std::remove(tmp.c_str());
    throw Failure(format("unable to write [%s]: %s", name.c_str(), std::strerror(err)));
  }
}

void write_file_raw(const std::string& name, std::string_view bytes) {
  std::string tmp = temp_name_for(name);
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) throw Failure(format("unable to open [%s] for writing: %s", name.c_str(),
                               std::strerror(errno)));
  OutFile out(f);
  try {
    out.write(bytes);
    out.close();
  } catch (const Failure& e) {
    std::remove(tmp.c_str());
    throw Failure(format("[%s]: %s", name.c_str(), e.what()));
  }
  if (std::rename(tmp.c_str(), name.c_str()) != 0) {
    int err = errno;
    std::remove(tmp.c_str());
    throw Failure(format("unable to write [%s]: %s", name.c_str(), std::strerror(err)));
  }
}

void set_backup_dir(const std::string& dir, int n) {
  std::string path = dir + "/" + std::to_string(n);
  ::mkdir(path.c_str(), 0777);
  backup_directory = path;
  close_uninstall_record();
  recorded_files.clear();
  backup_copies.clear();
  std::string record = format("%s/UNINSTALL.%d", path.c_str(), n);
  uninstall_record = std::fopen(record.c_str(), "wb");
  if (!uninstall_record)
    log_and_print("WARNING: unable to open [%s]: %s\nWill be unable to UNINSTALL later.\n",
                  record.c_str(), std::strerror(errno));
}

void set_backup_dir_only(const std::string& path) {
  backup_directory = path;
  recorded_files.clear();
  backup_copies.clear();
}

void clear_backup_dir() {
  close_uninstall_record();
  backup_directory.clear();
}

void close_uninstall_record() {
  if (uninstall_record) std::fclose(uninstall_record);
  uninstall_record = nullptr;
}

const std::string& backup_dir() { return backup_directory; }

char to_upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
    return static_cast<char>(u - 0x20);
  return c;
}

char to_lower(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
    return static_cast<char>(u + 0x20);
  return c;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_upper(c);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

void need(std::string_view bytes, std::size_t off, std::size_t n) {
  if (off > bytes.size() || bytes.size() - off < n)
    throw Failure(format("read of %zu bytes at offset 0x%zx runs past the end of the data "
                         "(%zu bytes)", n, off, bytes.size()));
}

std::uint8_t byte_at(std::string_view bytes, std::size_t off) {
  need(bytes, off, 1);
  return static_cast<std::uint8_t>(bytes[off]);
}

std::uint16_t short_at(std::string_view bytes, std::size_t off) {
  need(bytes, off, 2);
  return static_cast<std::uint16_t>(std::uint8_t(bytes[off]) | std::uint8_t(bytes[off + 1]) << 8);
}

std::uint32_t int32_at(std::string_view bytes, std::size_t off) {
  need(bytes, off, 4);
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(bytes[off + i]);
  return v;
}

std::int32_t int_at(std::string_view bytes, std::size_t off) {
  return static_cast<std::int32_t>(int32_at(bytes, off));
}

std::string int32_to_bytes(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string int_to_bytes(std::int32_t v) { return int32_to_bytes(static_cast<std::uint32_t>(v)); }

std::string short_to_bytes(int v) {
  std::string out(2, '\0');
  out[0] = static_cast<char>(v & 0xFF);
  out[1] = static_cast<char>((v >> 8) & 0xFF);
  return out;
}

std::string fixed_size_text(std::string_view text, std::size_t n) {
  std::string out(text.substr(0, n));
  out.resize(n, '\0');
  return out;
}

std::string text_at(std::string_view bytes, std::size_t off, std::size_t len) {
  need(bytes, off, len);
  std::string_view field = bytes.substr(off, len);
  auto nul = field.find('\0');
  return std::string(nul == std::string_view::npos ? field : field.substr(0, nul));
}

LexContext& lex_context() { return lexing; }
std::list<std::string>& at_exit_commands() { return exit_commands; }

}  // namespace tavik::util
