#include "foundation/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "foundation/paths.h"
#include "foundation/text.h"

namespace tavik::util {

namespace {

std::FILE* console_stream = stdout;
std::FILE* log_channel = nullptr;
std::string log_name;
std::vector<std::string> command_line;

// Set once the console is a pipe that nobody reads any more: printing to it
// stops, the log goes on.
bool console_gone = false;

// The console is flushed at once (a prompt, or the order with a command's
// own output); the log is buffered and flushed by flush_log, at the end of
// each component and before another program runs.
void emit(std::FILE* f, const std::string& text) {
  if (f == console_stream && console_gone) return;
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), f);
  if (f != log_channel) std::fflush(f);
  if (std::ferror(f)) {
    if (f == console_stream && errno == EPIPE) console_gone = true;
    std::clearerr(f);
  }
}

}  // namespace

void print_to(std::FILE* out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = vformat(fmt, ap);
  va_end(ap);
  std::fwrite(text.data(), 1, text.size(), out);
}

void set_console(std::FILE* f) {
  console_stream = f ? f : stdout;
  console_gone = false;
}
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
  std::FILE* f = std::fopen(resolve_path(name).c_str(), "w");
  if (!f) {
    emit(console_stream, format("WARNING: unable to open log file [%s]: %s", name.c_str(),
                                std::strerror(errno)));
    return;
  }
  if (log_channel) std::fclose(log_channel);
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  log_channel = f;
  log_name = name;
  log_only("Tavik v %s Log\n\n", version.c_str());
  for (const auto& a : command_line) log_only(" %s", a.c_str());
  log_only("\n");
}

const std::string& log_file_name() { return log_name; }
bool log_is_open() { return log_channel != nullptr; }
std::FILE* log_file() { return log_channel; }

void flush_log() {
  if (log_channel) std::fflush(log_channel);
}

void close_log() {
  if (log_channel) std::fclose(log_channel);
  log_channel = nullptr;
}

}  // namespace tavik::util
