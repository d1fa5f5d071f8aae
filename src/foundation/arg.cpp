#include "foundation/arg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "foundation/files.h"
#include "foundation/text.h"

namespace tavik::arg {

namespace {

std::size_t current_word = 0;
std::FILE* error_stream = nullptr;  // stderr unless a test sets one
std::FILE* input_stream = nullptr;  // stdin unless a test sets one
std::function<void(int)> exit_program = [](int status) { std::exit(status); };
std::optional<bool> console_override;

std::string& terminal() {
  static std::string name = [] {
    const char* t = std::getenv("TERM");
    return std::string(t ? t : "");
  }();
  return name;
}
// Read before anything else runs.
const bool terminal_read = (terminal(), true);

std::FILE* err() { return error_stream ? error_stream : stderr; }

// Pausing makes sense only where someone reads the listing and can press
// Enter: with the input at the end of a file or a pipe, a pause would cut
// the listing short.
bool on_console() {
  if (console_override) return *console_override;
  return util::is_terminal(stdin) && util::is_terminal(stdout);
}

// Letters added, dropped, changed, or two neighbours swapped, to turn `a`
// into `b`.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}
std::FILE* in() { return input_stream ? input_stream : stdin; }

void put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), err()); }

bool has_option(const std::vector<Option>& table, const std::string& name) {
  for (const auto& o : table)
    if (o.name == name) return true;
  return false;
}

// Waits for Enter; fails when the input has ended.
void wait_for_enter() {
  int c = std::fgetc(in());
  if (c == EOF) throw util::Failure("end of input while waiting for Enter");
  while (c != '\n' && c != EOF) c = std::fgetc(in());
}

std::optional<double> real_of_text(const std::string& text) {
  if (text.empty() || std::strchr(" \t\n\r\f\v", text[0])) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

struct Parser {
  const std::vector<std::string>& words;
  const std::vector<Option>& table;
  const std::string& header;
  std::size_t start;

  [[noreturn]] void stop(const std::string& message, int status,
                         const std::string& suggestion = "") {
    const std::string program = start < words.size() ? words[start] : "(?)";
    put(util::format(message.c_str(), program.c_str()));
    // The listing may be cut short by the end of the input at a pause; the
    // program still ends here, with the status the error calls for, instead
    // of a failure that nobody above the parser would catch.
    try {
      usage(table, header);
      if (!suggestion.empty()) put("did you mean " + suggestion + "?\n");
    } catch (const util::Failure&) {
    }
    std::fflush(nullptr);
    exit_program(status);
    throw util::Failure("the option parser could not end the program");
  }

  // "%s" in `fmt` stands first for the program name, which stop() fills.
  [[noreturn]] void unknown(const std::string& s) {
    if (s == "-help" || s == "--help") stop("", 0);
    stop("%s: unknown option `" + escaped(s) + "'.\n", 2, closest_option(table, s));
  }
  [[noreturn]] void missing(const std::string& s) {
    stop("%s: option `" + escaped(s) + "' needs an argument.\n", 2);
  }
  [[noreturn]] void wrong(const std::string& s, const std::string& a, const char* expected) {
    stop("%s: wrong argument `" + escaped(a) + "'; option `" + escaped(s) + "' expects " +
             expected + ".\n",
         2);
  }
  [[noreturn]] void message(const std::string& m) { stop("%s: " + escaped(m) + ".\n", 2); }

  // Texts from the command line go into a format: their "%" must stay "%".
  static std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
      out += c;
      if (c == '%') out += '%';
    }
    return out;
  }

  bool has_next() const { return current_word + 1 < words.size(); }
  const std::string& next() const { return words[current_word + 1]; }

  void perform(const std::string& s, const Action& action) {
    if (auto* a = std::get_if<RunAction>(&action)) {
      if (a->run) a->run();
    } else if (auto* f = std::get_if<SetFlag>(&action)) {
      *f->flag = true;
    } else if (auto* f = std::get_if<ClearFlag>(&action)) {
      *f->flag = false;
    } else if (auto* t = std::get_if<TextValue>(&action)) {
      if (!has_next()) missing(s);
      t->run(next());
      ++current_word;
    } else if (auto* i = std::get_if<IntValue>(&action)) {
      if (!has_next()) missing(s);
      auto v = util::int_of_text(next());
      if (!v) wrong(s, next(), "an integer");
      i->run(*v);
      ++current_word;
    } else if (auto* r = std::get_if<RealValue>(&action)) {
      if (!has_next()) missing(s);
      auto v = real_of_text(next());
      if (!v) wrong(s, next(), "a float");
      r->run(*v);
      ++current_word;
    } else if (auto* rest = std::get_if<RestValues>(&action)) {
      while (has_next()) {
        rest->run(next());
        ++current_word;
      }
    }
  }

  void run(const std::function<void(const std::string&)>& plain) {
    ++current_word;
    while (current_word < words.size()) {
      const std::string s = words[current_word];
      try {
        if (!s.empty() && s[0] == '-') {
          const Option* found = nullptr;
          for (const auto& o : table)
            if (o.name == s) {
              found = &o;
              break;
            }
          if (!found) unknown(s);
          perform(s, found->action);
        } else {
          plain(s);
        }
      } catch (const Bad& b) {
        message(b.what());
      }
      ++current_word;
    }
  }
};

}  // namespace

void parse(const std::vector<std::string>& words, const std::vector<Option>& table,
           const std::function<void(const std::string&)>& plain, const std::string& header) {
  Parser p{words, table, header, current_word};
  p.run(plain);
}

void usage(const std::vector<Option>& table, const std::string& header) {
  put(header + "\n");
  const bool paging = on_console();
  int counter = 0;
  for (const auto& o : table) {
    if (++counter > 10 && terminal() != "xterm" && paging) {
      put("\n\t\tPress Enter For More Options\n");
      std::fflush(nullptr);
      wait_for_enter();
      counter = 0;
    }
    put("  " + o.name + " " + o.help + "\n");
  }
  if (!has_option(table, "-help")) {
    put("  -help\t\tdisplay this list of options\n");
    if (!has_option(table, "--help")) put("  --help\tdisplay this list of options\n");
  }
  std::fflush(err());
}

std::size_t current() { return current_word; }
void set_current(std::size_t index) { current_word = index; }
const std::string& terminal_name() { return terminal(); }

std::string closest_option(const std::vector<Option>& table, const std::string& word) {
  std::vector<std::string> names;
  for (const auto& o : table)
    if (!o.name.empty()) names.push_back(o.name);
  if (!has_option(table, "-help")) {
    names.push_back("-help");
    if (!has_option(table, "--help")) names.push_back("--help");
  }
  const std::string folded = util::lower(word);
  std::string best;
  std::size_t best_distance = 0;
  for (const std::string& name : names) {
    const std::size_t d = edit_distance(folded, util::lower(name));
    // Close enough: one slip in a short name, one in every three letters
    // of a longer one (the leading dashes not counted).
    const std::size_t letters = name.size() - std::min(name.find_first_not_of('-'), name.size());
    if (d > std::max<std::size_t>(1, letters / 3)) continue;
    if (best.empty() || d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  return best;
}

void set_error_stream(std::FILE* f) { error_stream = f; }
void set_input_stream(std::FILE* f) { input_stream = f; }
void set_terminal_name(const std::string& name) { terminal() = name; }
void set_console(std::optional<bool> on) { console_override = on; }
void set_exit(std::function<void(int)> exit_fn) {
  exit_program = exit_fn ? std::move(exit_fn) : [](int status) { std::exit(status); };
}

}  // namespace tavik::arg
