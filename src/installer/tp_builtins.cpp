#include "installer/tp_builtins.h"

#include <string>
#include <vector>

#include "compiler/script_sources.h"
#include "foundation/backup.h"
#include "foundation/codepage.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "installer/tp_edits.h"
#include "installer/tp_eval.h"
#include "installer/tp_run.h"

namespace tavik::tp_builtins {
namespace {

using tp::Env;
using util::format;

// A parameter's value, as the call bound it.
long long int_param(const Env& env, const char* name) {
  const std::string* v = env.vars().get(name);
  return v ? tp::integer_text(*v).value_or(0) : 0;
}
std::string str_param(const Env& env, const char* name) {
  const std::string* v = env.vars().get(name);
  return v ? *v : std::string();
}

bool is_tra_name(std::string_view name) {
  return name.size() > 4 && util::lower(name.substr(name.size() - 4)) == ".tra";
}

// `path` without the separators it ends with.
std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// ---------------------------------------------------------------------------
// HANDLE_CHARSETS

// Whether the array `name` holds `file` (ignoring case, with or without its
// ".tra"). An array the mod never defined holds nothing.
bool listed(const Env& env, const std::string& array, const std::string& file) {
  const tp::Array* a = env.vars().find_array(array);
  if (!a) return false;
  const std::string name = util::lower(file);
  for (const auto& [key, value] : a->entries()) {
    const std::string v = util::lower(value);
    if (v == name || v + ".tra" == name) return true;
  }
  return false;
}

// Loads a translation file into the current table, from the converted copy
// when there is one.
void load_translation(Env& env, const std::string& file) {
  if (const std::string* text = tp::overlay_file(env, file))
    script_sources::load_tra_text(file, *text);
  else
    script_sources::load_tra_file(file);
}

// How the translations of one language directory are converted.
struct Conversion {
  bool to_utf8 = true;
  int code_page = 0;
  std::string noconvert;  // the array of files left as they are
};

// Mods keep translations in folders below the language directory too
// (SmilingImpCrossBanterMod: tra/english/Jastey's Ajantis/*.tra, compiled
// with USING), and the game must get all of them in its encoding.
constexpr int deepest_folder = 8;

// Converts the .tra files of `dir` (on disk) and of the folders below it,
// keeping each copy under `written`, the name the mod reads the folder by.
void convert_directory(Env& env, const Conversion& c, const std::string& dir, const std::string& written,
                       int depth) {
  for (const std::string& name : util::list_directory(dir)) {
    const std::string path = dir + "/" + name;
    const std::string file = written + "/" + name;
    if (util::is_directory(path)) {
      if (depth < deepest_folder) convert_directory(env, c, path, file, depth + 1);
      continue;
    }
    if (!is_tra_name(name) || !util::is_regular_file(path)) continue;
    if (listed(env, c.noconvert, name)) {
      util::log_only("HANDLE_CHARSETS: [%s] is left as it is (%s)\n", file.c_str(), c.noconvert.c_str());
      continue;
    }
    // Always from the bytes on disk, so that running again (as ALWAYS does
    // before every component) gives the same texts.
    const std::string bytes = util::load_file(path);
    Converted converted = convert_translation(bytes, file, c.to_utf8, c.code_page);
    if (converted.already_utf8) util::log_only("HANDLE_CHARSETS: [%s] is already UTF-8\n", file.c_str());
    if (converted.text == bytes) {
      tp::drop_overlay_file(env, file);
      continue;
    }
    if (!converted.already_utf8)
      util::log_only(c.to_utf8 ? "HANDLE_CHARSETS: [%s] converted from code page %d to UTF-8\n"
                               : "HANDLE_CHARSETS: [%s] converted from UTF-8 to code page %d\n",
                     file.c_str(), c.code_page);
    tp::set_overlay_file(env, file, std::move(converted.text));
  }
}

void handle_charsets(Env& env) {
  // Enhanced Editions read UTF-8; the classic games read the code page.
  const bool ee = tp::engine_is(env, "bgee bg2ee");
  const bool from_utf8 = int_param(env, "from_utf8") != 0;
  if (ee == from_utf8) {
    util::log_only("HANDLE_CHARSETS: nothing to convert for this game\n");
    return;
  }
  const bool to_utf8 = ee;
  // No call names a code page: the language directory decides it.
  if (int_param(env, "infer_charsets") == 0 && int_param(env, "infer_charset") == 0)
    throw util::Failure("HANDLE_CHARSETS: no code page given and infer_charsets is 0");
  const std::string root = without_trailing_slash(str_param(env, "tra_path"));
  if (root.empty()) throw util::Failure("HANDLE_CHARSETS: no tra_path given");
  tp::check_mod_path(env, root);

  // The default language (when given and another one) first, then the
  // chosen one: the order the translations are loaded again in.
  const std::string language = str_param(env, "LANGUAGE");
  const std::string fallback = str_param(env, "default_language");
  std::vector<std::string> languages;
  if (!fallback.empty() && util::lower(fallback) != util::lower(language)) languages.push_back(fallback);
  if (!language.empty()) languages.push_back(language);

  const std::string noconvert = str_param(env, "noconvert_array");
  for (const std::string& d : languages) {
    const std::string dir = util::resolve_path(root + "/" + d);
    if (!util::is_directory(dir)) {
      util::log_only("HANDLE_CHARSETS: [%s/%s] is not a directory; skipped\n", root.c_str(), d.c_str());
      continue;
    }
    const Conversion conversion{to_utf8, code_page_of_language(d), noconvert};
    convert_directory(env, conversion, dir, root + "/" + d, 0);
  }

  const tp::Array* reload = env.vars().find_array(str_param(env, "reload_array"));
  if (!reload) return;
  for (const auto& [key, value] : reload->entries()) {
    const std::string name = is_tra_name(value) ? value : value + ".tra";
    for (const std::string& d : languages) {
      const std::string file = root + "/" + d + "/" + name;
      if (tp::overlay_file(env, file) || util::resolve(file).exists)
        load_translation(env, file);
      else if (&d == &languages.back())
        util::log_and_print("WARNING: HANDLE_CHARSETS: reload_array names [%s], which is not a file\n",
                            value.c_str());
    }
  }
}

// ---------------------------------------------------------------------------
// HANDLE_AUDIO

void handle_audio(Env& env) {
  const std::string from = without_trailing_slash(str_param(env, "audio_path"));
  const std::string to = without_trailing_slash(str_param(env, "output_path"));
  tp::check_mod_path(env, from);
  tp::check_mod_path(env, to);
  // The folders of decoders that mods ship (oggdec_path, sox_path) are not
  // used: no program is run, so compressed sounds cannot be decoded.
  const std::string dir = util::resolve_path(from);
  std::vector<std::string> sounds;
  if (util::is_directory(dir)) {
    for (const std::string& name : util::list_directory(dir)) {
      if (!util::is_regular_file(dir + "/" + name)) continue;
      const std::string ext = util::lower(util::split_ext(name).second);
      // Checked for every file before anything is copied.
      if (ext == "ogg" || ext == "wavc")
        throw util::Failure(format("HANDLE_AUDIO: [%s/%s] is compressed; decoding is not supported yet",
                                   from.c_str(), name.c_str()));
      if (ext == "wav")
        sounds.push_back(name);
      else
        util::log_only("HANDLE_AUDIO: [%s/%s] is not a sound; not copied\n", from.c_str(), name.c_str());
    }
  }
  // The sounds may simply not be there (a mod packed without them): the
  // components that use them still install, and the warning says so.
  if (sounds.empty()) {
    util::log_and_print("WARNING: HANDLE_AUDIO: [%s] holds no audio files; nothing copied\n", from.c_str());
    return;
  }
  util::make_directories(to);
  for (const std::string& name : sounds) {
    const std::string target = to + "/" + name;
    util::write_whole_file(target, util::load_file(dir + "/" + name), true);
    util::log_only("Copied [%s/%s] to [%s]\n", from.c_str(), name.c_str(), target.c_str());
  }
}

}  // namespace

int code_page_of_language(std::string_view directory) {
  const std::string d = util::lower(directory);
  for (const char* name : {"english", "french", "german", "deutsch", "italian", "spanish"})
    if (d == name) return 1252;
  for (const char* name : {"polish", "polski", "czech"})
    if (d == name) return 1250;
  if (d == "russian") return 1251;
  const std::pair<const char*, int> double_byte[] = {{"schinese", 936}, {"korean", 949}, {"japanese", 932}};
  for (const auto& [name, page] : double_byte)
    if (d == name) throw util::Failure(format("converting the %d code page is not supported yet", page));
  throw util::Failure(format("HANDLE_CHARSETS: no code page is known for the language directory [%s]",
                             std::string(directory).c_str()));
}

Converted convert_translation(std::string_view bytes, const std::string& file, bool to_utf8,
                              int code_page) {
  const bool bom = bytes.substr(0, codepage::utf8_bom.size()) == codepage::utf8_bom;
  const std::string_view text = bytes.substr(bom ? codepage::utf8_bom.size() : 0);
  const std::size_t skipped = bytes.size() - text.size();
  try {
    if (!to_utf8) return {codepage::from_utf8(text, code_page), false};
    bool beyond_ascii = false;
    for (char c : text) beyond_ascii = beyond_ascii || static_cast<unsigned char>(c) >= 0x80;
    // Converting a UTF-8 file again would garble every accented letter.
    if (bom || (beyond_ascii && codepage::is_utf8(text))) return {std::string(text), true};
    return {codepage::to_utf8(text, code_page), false};
  } catch (const codepage::Unconvertible& e) {
    throw util::Failure(format("HANDLE_CHARSETS: [%s] byte 0x%02x at offset %d is not a character of "
                               "code page %d",
                               file.c_str(), e.byte, static_cast<int>(e.offset + skipped), code_page));
  }
}

std::string substring(std::string_view text, long long start, long long length) {
  if (start < 0 || length < 0 || start > static_cast<long long>(text.size()) ||
      length > static_cast<long long>(text.size()) - start)
    throw util::Failure(format("SUBSTRING: %lld bytes from %lld are outside [%s]", length, start,
                               std::string(text).c_str()));
  return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
}

void register_installer_functions() {
  static bool done = false;
  if (done) return;
  done = true;
  using tp::BuiltinParams;
  using tp::FunctionKind;

  tp::register_builtin("HANDLE_CHARSETS", FunctionKind::Action,
                       BuiltinParams{{{"infer_charsets", 1}, {"infer_charset", 1}, {"from_utf8", 0}},
                                     {{"tra_path", ""},
                                      {"noconvert_array", ""},
                                      {"reload_array", ""},
                                      {"default_language", ""}},
                                     {},
                                     {}},
                       handle_charsets);
  tp::register_builtin("HANDLE_AUDIO", FunctionKind::Action,
                       BuiltinParams{{},
                                     {{"audio_path", "%MOD_FOLDER%/audio"},
                                      {"output_path", "override"},
                                      {"oggdec_path", ""},
                                      {"sox_path", ""}},
                                     {},
                                     {}},
                       handle_audio);
  tp::register_builtin("SUBSTRING", FunctionKind::Patch,
                       BuiltinParams{{{"start", 0}, {"length", 0}}, {{"string", ""}}, {"substring"}, {}},
                       [](Env& env) {
                         env.vars().set("substring", substring(str_param(env, "string"),
                                                               int_param(env, "start"),
                                                               int_param(env, "length")));
                       });

  // The area and effect functions edit the file being patched.
  tp_edits::register_edits();
}

}  // namespace tavik::tp_builtins
