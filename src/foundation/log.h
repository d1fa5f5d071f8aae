#pragma once
// Messages: standard output (or the console tests redirect it to) and the
// log file.

#include <cstdio>
#include <string>
#include <vector>

namespace tavik::util {

// printf-style text written to `out` as it is (a report channel: the text
// output of a tool, or the console), nothing else.
void print_to(std::FILE* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Standard output always, and the log when one is open.
void log_and_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The log when one is open, otherwise standard output.
void log_or_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The log when one is open, otherwise nothing.
void log_only(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Where standard-output messages go (tests redirect it); default stdout.
void set_console(std::FILE* f);
std::FILE* console();

// The command line, as written into the log header.
void set_command_line(std::vector<std::string> args);
// Opens (truncates) the log and writes its header; warns and goes on without
// a log when the file cannot be opened.
void set_log_file(const std::string& name);
// Name of the log file last opened ("" when none).
const std::string& log_file_name();
// Writes raw text into the log when one is open (the timing report).
bool log_is_open();
// The open log (nullptr when none).
std::FILE* log_file();
// Writes out what the log holds so far (its writes are buffered).
void flush_log();
void close_log();

}  // namespace tavik::util
