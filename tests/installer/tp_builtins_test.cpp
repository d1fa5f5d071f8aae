// The installer's own functions, called as the mods call them, in a small
// game directory whose identity each test sets.

#include "installer/tp_builtins.h"

#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/backup.h"
#include "foundation/log.h"
#include "installer/installer_fixture.h"
#include "installer/tp_eval.h"
#include "installer/tp_run.h"
#include "script/tp2parser.h"
#include "tools/program_text.h"

namespace tavik::tp_builtins {
namespace {

using testing::contains;

class BuiltinsTest : public testing::GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    register_installer_functions();
  }

  // Runs `text` as a list of actions of the mod "mod/setup.tp2" with the
  // language directory `language`; the failure's text, or "" when it ran.
  std::string run(const std::string& text, const std::string& language = "english") {
    trees_.push_back(tp2parser::parse_tp2_actions("mod/setup.tp2", text));
    if (!env_) {
      ctx_ = context();
      ctx_.tp2_file = "mod/setup.tp2";
      env_.emplace(ctx_);
    }
    env_->vars().set("LANGUAGE", language);
    try {
      tp::run_actions(*env_, trees_.back());
    } catch (const util::Failure& f) {
      return f.what();
    }
    return "";
  }
  std::string var(const std::string& name) {
    const std::string* v = env_->vars().get(name);
    return v ? *v : "<unset>";
  }
  // The translation of @n now, as the mod's texts would use it.
  std::string tra(int n) {
    EXPECT_EQ(run("OUTER_SPRINT shown @" + std::to_string(n)), "");
    return var("shown");
  }
  // The converted copy of a mod file, or "<none>".
  std::string copy_of(const std::string& file) {
    const std::string* t = tp::overlay_file(*env_, file);
    return t ? *t : "<none>";
  }

  tp::InstallContext ctx_;
  std::optional<tp::Env> env_;
  std::list<std::vector<tp2parser::Tp2Action>> trees_;
};

// ---------------------------------------------------------------------------
// HANDLE_CHARSETS

// One call on a fixture mod whose mod/tra/<language>/setup.tra holds @1; the
// outcome, and what @1 shows after the call reloaded setup.tra (or the
// older text from other.tra when nothing was loaded).
TEST_F(BuiltinsTest, HandleCharsetsConvertsWhereTheGameReadsUtf8) {
  struct Case {
    const char* what;
    const char* identity;
    const char* language;
    const char* setup_tra;
    const char* call_args;  // besides tra_path and reload_array
    const char* error;      // part of the failure, or "" when it runs
    const char* at1;        // @1 afterwards (when it ran)
  } cases[] = {
      {"classic game: nothing to do", "tob", "english", "@1 = ~caf\xE9~", "", "", "older"},
      {"EE: from 1252", "bg2ee", "english", "@1 = ~caf\xE9~", "", "", "caf\xC3\xA9"},
      {"EE: 1250", "bg2ee", "polski", "@1 = ~\xB3\xF3\x64\xBF~", "", "", "\xC5\x82\xC3\xB3\x64\xC5\xBC"},
      {"EE: 1251", "bg2ee", "russian", "@1 = ~\xC4\xE0~", "", "", "\xD0\x94\xD0\xB0"},
      {"EE: directory names in any case", "bg2ee", "English", "@1 = ~caf\xE9~", "", "", "caf\xC3\xA9"},
      {"EE: left alone", "bg2ee", "english", "@1 = ~caf\xE9~", "STR_VAR noconvert_array = keep", "",
       "caf\xE9"},
      {"EE: already UTF-8", "bg2ee", "english", "@1 = ~caf\xC3\xA9~", "", "", "caf\xC3\xA9"},
      {"EE: byte order mark", "bg2ee", "english", "\xEF\xBB\xBF@1 = ~caf\xC3\xA9~", "", "", "caf\xC3\xA9"},
      {"EE: a byte 1252 leaves undefined", "bg2ee", "english", "@1 = ~caf\x81~", "",
       "HANDLE_CHARSETS: [mod/tra/english/setup.tra] byte 0x81 at offset 9 is not a character of "
       "code page 1252",
       ""},
      {"EE: unknown language", "bg2ee", "klingon", "@1 = ~x~", "",
       "HANDLE_CHARSETS: no code page is known for the language directory [klingon]", ""},
      {"EE: double-byte language", "bg2ee", "schinese", "@1 = ~x~", "",
       "converting the 936 code page is not supported yet", ""},
      {"EE: no code page to infer", "bg2ee", "english", "@1 = ~x~",
       "INT_VAR infer_charsets = 0 infer_charset = 0",
       "HANDLE_CHARSETS: no code page given and infer_charsets is 0", ""},
      {"classic game from UTF-8", "tob", "english", "@1 = ~caf\xC3\xA9 \xE2\x82\xAC~", "INT_VAR from_utf8 = 1",
       "", "caf\xE9 \x80"},
      {"classic game from UTF-8: no such character", "tob", "english", "@1 = ~\xC5\x82~",
       "INT_VAR from_utf8 = 1",
       "HANDLE_CHARSETS: [mod/tra/english/setup.tra] byte 0xc5 at offset 6 is not a character of code "
       "page 1252",
       ""},
      {"EE asked to convert from UTF-8: nothing to do", "bg2ee", "english", "@1 = ~caf\xE9~",
       "INT_VAR from_utf8 = 1", "", "older"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trees_.clear();
    env_.reset();
    game.identity = c.identity;
    const std::string file = std::string("mod/tra/") + c.language + "/setup.tra";
    write(file, c.setup_tra);
    write("mod/other.tra", "@1 = ~older~");
    ASSERT_EQ(run("LOAD_TRA ~mod/other.tra~ ACTION_DEFINE_ARRAY keep BEGIN setup END "
                  "ACTION_DEFINE_ARRAY r BEGIN setup END",
                  c.language),
              "");
    const std::string call = std::string("LAF HANDLE_CHARSETS ") + c.call_args +
                             (contains(c.call_args, "STR_VAR") ? " " : " STR_VAR ") +
                             "tra_path = ~mod/tra~ reload_array = r END";
    const std::string error = run(call, c.language);
    if (*c.error) {
      EXPECT_TRUE(contains(error, c.error)) << error;
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(tra(1), c.at1);
    }
    // The mod's own file is never changed.
    EXPECT_EQ(testing::read_file(file), c.setup_tra);
    std::filesystem::remove_all("mod");
  }
}

TEST_F(BuiltinsTest, HandleCharsetsKeepsConvertedCopiesApartFromTheFilesOnDisk) {
  game.identity = "bg2ee";
  write("mod/tra/english/setup.tra", "@1 = ~caf\xE9~");
  write("mod/tra/english/game.tra", "@2 = ~na\xC3\xAFve~");
  write("mod/tra/english/plain.TRA", "@3 = ~plain~");
  write("mod/tra/english/notes.txt", "caf\xE9");
  write("mod/tra/english/Some Friend/banter.tra", "@4 = ~\xE9t\xE9~");
  const std::string call = "LAF HANDLE_CHARSETS STR_VAR tra_path = ~mod/tra/~ END";
  ASSERT_EQ(run(call), "");
  EXPECT_EQ(copy_of("mod/tra/english/setup.tra"), "@1 = ~caf\xC3\xA9~");
  // Already UTF-8, or nothing beyond ASCII: read from disk as they are.
  EXPECT_EQ(copy_of("mod/tra/english/game.tra"), "<none>");
  EXPECT_EQ(copy_of("mod/tra/english/plain.tra"), "<none>");
  EXPECT_EQ(copy_of("mod/tra/english/notes.txt"), "<none>");
  // Folders below the language directory hold translations too.
  EXPECT_EQ(copy_of("mod/tra/english/some friend/BANTER.tra"), "@4 = ~\xC3\xA9t\xC3\xA9~");
  EXPECT_TRUE(contains(log_text(), "HANDLE_CHARSETS: [mod/tra/english/game.tra] is already UTF-8\n"));
  // Run again (ALWAYS runs before every component): converted from the disk
  // once more, not a second time.
  ASSERT_EQ(run(call), "");
  EXPECT_EQ(copy_of("mod/tra/english/setup.tra"), "@1 = ~caf\xC3\xA9~");
  // Later reads of the file see the copy.
  ASSERT_EQ(run("LOAD_TRA ~mod/tra/english/setup.tra~"), "");
  EXPECT_EQ(tra(1), "caf\xC3\xA9");
  EXPECT_EQ(testing::read_file("mod/tra/english/setup.tra"), "@1 = ~caf\xE9~");

  EXPECT_EQ(run("LAF HANDLE_CHARSETS STR_VAR tra_path = ~../tra~ END"),
            "in function HANDLE_CHARSETS: [../tra] leads outside the game directory: refused");
  // No tra_path: nothing to convert in.
  EXPECT_TRUE(contains(run("LAF HANDLE_CHARSETS END"), "HANDLE_CHARSETS: no tra_path given"));
}

TEST_F(BuiltinsTest, HandleCharsetsReloadsTheDefaultLanguageFirst) {
  game.identity = "bg2ee";
  write("mod/tra/english/setup.tra", "@1 = ~caf\xE9~ @3 = ~only english~");
  write("mod/tra/french/setup.tra", "@1 = ~fran\xE7" "ais~");
  clear_console();
  ASSERT_EQ(run("ACTION_DEFINE_ARRAY r BEGIN setup game-mod.tp2 END "
                "LAF HANDLE_CHARSETS STR_VAR tra_path = ~mod/tra~ reload_array = r "
                "default_language = ~english~ END",
                "french"),
            "");
  EXPECT_EQ(tra(1), "fran\xC3\xA7" "ais");
  EXPECT_EQ(tra(3), "only english");
  EXPECT_EQ(copy_of("mod/tra/english/setup.tra"), "@1 = ~caf\xC3\xA9~ @3 = ~only english~");
  // A name of the list that is no file of the chosen language is shown.
  EXPECT_TRUE(contains(console_text(),
                       "WARNING: HANDLE_CHARSETS: reload_array names [game-mod.tp2], which is not a file\n"))
      << console_text();
}

// ---------------------------------------------------------------------------
// HANDLE_AUDIO

TEST_F(BuiltinsTest, HandleAudioCopiesTheWaveFilesForUninstalling) {
  write("mod/audio/a.wav", "RIFF a");
  write("mod/audio/B.WAV", "RIFF b");
  write("mod/audio/readme.txt", "not a sound");
  util::set_backup_dir("backup", 0);
  ASSERT_EQ(run("LAF HANDLE_AUDIO END"), "");  // audio_path: %MOD_FOLDER%/audio
  EXPECT_EQ(testing::read_file("override/a.wav"), "RIFF a");
  EXPECT_EQ(testing::read_file("override/B.WAV"), "RIFF b");
  EXPECT_FALSE(std::filesystem::exists("override/readme.txt"));
  EXPECT_EQ(util::recorded_names(), (std::vector<std::string>{"override/B.WAV", "override/a.wav"}));
  util::clear_backup_dir();

  // Another folder, created when missing.
  ASSERT_EQ(run("LAF HANDLE_AUDIO STR_VAR audio_path = ~mod/audio~ output_path = ~sounds/x~ END"), "");
  EXPECT_EQ(testing::read_file("sounds/x/a.wav"), "RIFF a");
}

TEST_F(BuiltinsTest, HandleAudioRefusesWhatItCannotCopy) {
  write("mod/audio/a.wav", "RIFF a");
  write("mod/audio/c.ogg", "OggS");
  EXPECT_EQ(run("LAF HANDLE_AUDIO END"),
            "in function HANDLE_AUDIO: HANDLE_AUDIO: [mod/audio/c.ogg] is compressed; decoding is not "
            "supported yet");
  EXPECT_FALSE(std::filesystem::exists("override/a.wav"));  // nothing copied before the check
  EXPECT_EQ(run("LAF HANDLE_AUDIO STR_VAR audio_path = ~../x~ END"),
            "in function HANDLE_AUDIO: [../x] leads outside the game directory: refused");
  EXPECT_EQ(run("LAF HANDLE_AUDIO STR_VAR output_path = ~/tmp~ END"),
            "in function HANDLE_AUDIO: [/tmp] leads outside the game directory: refused");
  // The mods ship without their sounds: a warning, and the component goes on.
  clear_console();
  EXPECT_EQ(run("LAF HANDLE_AUDIO STR_VAR audio_path = ~mod/none~ END"), "");
  EXPECT_TRUE(contains(console_text(), "WARNING: HANDLE_AUDIO: [mod/none] holds no audio files; nothing copied\n"));
}

// ---------------------------------------------------------------------------
// SUBSTRING and the functions not run yet

TEST(Substring, TakesTheBytesInRangeAndRefusesOthers) {
  struct Case {
    const char* text;
    long long start, length;
    const char* result;  // nullptr: the failure
  } cases[] = {
      {"abcdef", 0, 3, "abc"}, {"abcdef", 3, 3, "def"}, {"abc", 3, 0, ""},  {"abc", 0, 3, "abc"},
      {"abc", 2, 2, nullptr},  {"abc", -1, 1, nullptr}, {"abc", 0, -1, nullptr}, {"abc", 4, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.start) + " " + std::to_string(c.length));
    if (c.result) {
      EXPECT_EQ(substring(c.text, c.start, c.length), c.result);
    } else {
      try {
        substring(c.text, c.start, c.length);
        ADD_FAILURE() << "no failure";
      } catch (const util::Failure& f) {
        EXPECT_EQ(std::string(f.what()),
                  util::format("SUBSTRING: %lld bytes from %lld are outside [%s]", c.length, c.start, c.text));
      }
    }
  }
}

// Each function has every argument the mods pass among its parameters, and
// edits only the file being patched.
TEST_F(BuiltinsTest, AreaAndEffectFunctionsKnowTheModsArguments) {
  struct Case {
    const char* name;
    const char* args;  // the names the mods' calls pass
  } cases[] = {
      {"FJ_ARE_STRUCTURE",
       "fj_type fj_box_left fj_box_top fj_box_right fj_box_bottom fj_loc_x fj_loc_y fj_vertex_0 "
       "fj_vertex_1 fj_vertex_2 fj_vertex_3 fj_vertex_4 fj_cursor_idx fj_orientation fj_flags "
       "fj_con_itm_idx fj_trap_loc_x fj_trap_loc_y fj_structure_type fj_name fj_reg_script "
       "fj_destination_area fj_destination_name fj_trap_detect fj_trap_active fj_trap_status"},
      {"ADD_SPELL_EFFECT", "opcode target parameter1 parameter2 timing power resist_dispel insert_point resource"},
      {"ADD_CRE_EFFECT", "opcode target timing resist_dispel"},
      {"ALTER_EFFECT", "check_globals match_opcode special"},
      {"DELETE_EFFECT", "check_globals match_opcode"},
  };
  ASSERT_EQ(run(""), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto it = tp::builtin_functions().find(c.name);
    ASSERT_NE(it, tp::builtin_functions().end());
    const tp::Function& f = it->second;
    EXPECT_EQ(f.kind, tp::FunctionKind::Patch);
    std::istringstream names(c.args);
    for (std::string n; names >> n;) {
      bool known = false;
      for (const auto* params : {&f.int_vars, &f.str_vars})
        for (const tp2parser::Binding& b : *params) known = known || b.name == n;
      EXPECT_TRUE(known) << n;
    }
    std::string error;
    try {
      f.builtin(*env_);
    } catch (const util::Failure& e) {
      error = e.what();
    }
    EXPECT_EQ(error, util::format("%s: there is no file being patched", c.name));
  }
}

}  // namespace
}  // namespace tavik::tp_builtins
