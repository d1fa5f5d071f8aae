// Variables, substitution, values and predicates of running scripts, run as
// library text (a list of actions) in a small game directory.

#include "installer/tp_eval.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <climits>
#include <list>
#include <optional>
#include <sstream>

#include "foundation/log.h"
#include "installer/installer_fixture.h"
#include "installer/tp_run.h"
#include "script/tp2parser.h"

namespace tavik::tp {
namespace {

// Script text is parsed and run in one environment per test, and the outcome is read back as a
// failure text, a variable, or console and log output. The environment is made at the first run
// and kept, so variables and functions from one run are there in the next; several tests build on
// that. Most tests walk a table of inputs and expected texts, with the input as the failure
// message. The helper here splits a table cell at white space, so one cell can hold several names.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Tests call run before var, because the environment does not exist until then.
class EvalTest : public testing::GameDirTest {
 protected:
  // Runs `text` as a library of actions; the failure's text, or "" when it ran.
  std::string run(const std::string& text) {
    // Parsing stands outside the try, so an exception from the parser fails the test instead of
    // being returned. The tree is kept because functions defined in one run are called in later
    // ones, and a list leaves its earlier elements in place when it grows.
    trees_.push_back(tp2parser::parse_tp2_actions("lib.tpa", text));
    // Made once, at the first run, so a test can still prepare the game before it. The script path
    // given here is what makes %MOD_FOLDER% come out as "mod".
    if (!env_) {
      ctx_ = context();
      ctx_.tp2_file = "mod/setup.tp2";
      env_.emplace(ctx_);
    }
    try {
      run_actions(*env_, trees_.back());
    } catch (const util::Failure& f) {
      // Only the failure's text is handed back; variables set before it keep their values and can
      // still be checked.
      return f.what();
    }
    return "";
  }
  // The marker tells a variable that was never set from one holding an empty text.
  std::string var(const std::string& name) {
    const std::string* v = env_->vars().get(name);
    return v ? *v : "<unset>";
  }

  // The environment is built from this context, so the context is declared first and is destroyed
  // after it.
  InstallContext ctx_;
  std::optional<Env> env_;
  std::list<std::vector<tp2parser::Tp2Action>> trees_;
};

TEST_F(EvalTest, SubstitutionPutsInDefinedNamesOnceAndLeavesTheRest) {
  // x is set while y is still undefined, so it keeps the text %y%. Giving y a value afterwards is
  // what lets the table show that inserted text is not scanned again.
  ASSERT_EQ(run("OUTER_SET i = 3 OUTER_SPRINT x ~%y%~ OUTER_SET y = 1 OUTER_SPRINT e ~~ "
                "OUTER_SPRINT file-exc ~lk~"),
            "");
  // A percent sign that opens no defined name is copied, and scanning goes on right behind it. In
  // "50% of %i%" the piece "% of %" names nothing, yet its second sign still opens %i%, giving
  // "50% of 3".
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a%i%b", "a3b"},
      {"%undefined%", "%undefined%"},
      {"%x%", "%y%"},  // what is put in is not scanned again
      {"%i%%i%", "33"},
      {"50% of %i%", "50% of 3"},
      {"%%i%", "%3"},
      {"%e%|", "|"},
      {"%file-exc%", "lk"},
      {"%MOD_FOLDER%/x", "mod/x"},
      {"[%TAB%]", "[\t]"},
  };
  for (const Case& c : cases) EXPECT_EQ(substitute(*env_, c.text), c.expected) << c.text;
}

TEST_F(EvalTest, ExpressionsAndTheirFailures) {
  ASSERT_EQ(run("OUTER_SET seven = 7 OUTER_SPRINT word ~seven~ OUTER_SPRINT t ~abc~ "
                "OUTER_SPRINT a ~alora~"),
            "");
  // Some results worth knowing: 1 + 2 * 3 << 1 shifts last, so 7 << 1 is 14; 2 ** 3 ** 2 groups
  // from the right, so 2 ** 9 is 512; 7 / -2 drops the fraction towards zero. The regexp
  // comparisons give 0 for a match, like STRING_COMPARE, while STRING_EQUAL gives 1 for equal
  // texts. The divisions by zero in branches that are not needed show that those are never
  // evaluated.
  struct Case {
    const char* expr;
    const char* expected;  // the number, or the failure
  } cases[] = {
      {"1 + 2 * 3 << 1", "14"},
      {"~%seven%~ > 0x6", "1"},
      {"word > 6", "1"},  // a variable's text names another variable
      {"t > 6", "[abc] is not a number or a defined variable"},
      {"nosuch + 1", "[nosuch] is not a number or a defined variable"},
      {"0 ? (1 / 0) : 2", "2"},
      {"1 / 0", "division by zero"},
      {"7 / -2", "-3"},
      {"7 MODULO 3", "1"},
      {"2 ** 3 ** 2", "512"},
      {"BNOT 0", "-1"},
      {"0x7fffffffffffffff + 1", "-9223372036854775808"},  // 64 bits, wrapping
      {"~a~ STRING_COMPARE ~a~", "0"},
      {"~ALORA~ STRING_EQUAL_CASE ~%a%~", "1"},
      {"~ALORA~ STRING_EQUAL ~alora~", "0"},
      {"~x~ STRING_EQUAL ~y~ = 0", "1"},
      {"~abc~ STRING_MATCHES_REGEXP ~A.C~", "0"},
      {"~xabc~ STRING_MATCHES_REGEXP ~a.c~", "1"},
      {"~xabc~ STRING_CONTAINS_REGEXP ~a.c~", "0"},
      {"NOT ~%t%~ STR_EQ ~~", "1"},
      {"1 AND 0 OR 1", "1"},
      {"0 AND (1 / 0)", "0"},
      {"1 OR (1 / 0)", "1"},
      {"STRING_LENGTH ~%t%~", "3"},
      {"INDEX (~b~ ~abc~)", "1"},
      {"INDEX (~z~ ~abc~)", "-1"},
      {"IS_AN_INT ~%t%~", "0"},
      {"IS_AN_INT word", "1"},
      {"VARIABLE_IS_SET t", "1"},
      {"VARIABLE_IS_SET nosuch", "0"},
      {"BIT4 | BIT0", "17"},
      {"(s >> 16) & 0xffff", "[s] is not a number or a defined variable"},
      {"SHORT_AT 0", "SHORT_AT is only known while a file is patched"},
      {"BUFFER_LENGTH", "BUFFER_LENGTH is only known while a file is patched"},
  };
  for (const Case& c : cases) {
    // After a failure r still holds the result of an earlier case, so the failure text is compared
    // in place of the variable.
    const std::string failure = run(std::string("OUTER_SET r = ") + c.expr);
    EXPECT_EQ(failure.empty() ? var("r") : failure, c.expected) << c.expr;
  }
}

TEST_F(EvalTest, AssignmentsAndArrays) {
  // The name on the left of an assignment can be computed: in the last pass i is 10, name_source
  // is bg2_chapter_10, and that variable gets 20. In the associative array, "a, b => 1" gives both
  // keys the value 1, and the later a => 3 replaces the first without adding an element.
  ASSERT_EQ(run("OUTER_SPRINT name_source ~bg2_chapter_%i%~ "
                "OUTER_FOR (i = 1; i <= 10; ++i) BEGIN "
                "  OUTER_SPRINT name_source ~bg2_chapter_%i%~ OUTER_SET EVAL ~%name_source%~ = i * 2 "
                "END "
                "OUTER_SET n = 5 OUTER_SET n += 2 OUTER_SET --n "
                "OUTER_SPRINT x ~w~ OUTER_SPRINT $x(~1~ ~2~) ~v~ OUTER_SPRINT fromx $x(~1~ ~2~) "
                "ACTION_DEFINE_ASSOCIATIVE_ARRAY m BEGIN a, b => 1 c => 2 a => 3 END "
                "OUTER_SPRINT seen ~~ "
                "ACTION_PHP_EACH m AS k => v BEGIN OUTER_SPRINT seen ~%seen%(%k%,%v%)~ END "
                "ACTION_DEFINE_ARRAY list BEGIN p q END "
                "OUTER_SPRINT second $list(~1~)"),
            "");
  // The counter is raised once more after the last pass, so it ends one above the limit of 10.
  EXPECT_EQ(var("i"), "11");
  EXPECT_EQ(var("bg2_chapter_10"), "20");
  // 5 + 2 - 1: the compound assignment and the decrement both change n itself.
  EXPECT_EQ(var("n"), "6");
  EXPECT_EQ(var("fromx"), "v");
  EXPECT_EQ(var("x"), "w");  // arrays and variables are apart
  EXPECT_EQ(var("seen"), "(a,3)(b,1)(c,2)");
  // Elements of a plain array are numbered from 0, so p is 0 and q is 1.
  EXPECT_EQ(var("second"), "q");
  // Reading a missing element is a failure, whereas VARIABLE_IS_SET below answers 0 for one.
  EXPECT_EQ(run("OUTER_SET y = $x(~9~)"), "array x has no element (9)");
  EXPECT_EQ(run("ACTION_CLEAR_ARRAY m OUTER_SET r = VARIABLE_IS_SET $m(~a~)"), "");
  EXPECT_EQ(var("r"), "0");
}

TEST_F(EvalTest, LoopsStopAtTheirLimit) {
  EXPECT_EQ(run("OUTER_SET n = 0 OUTER_WHILE 1 BEGIN OUTER_SET n += 1 END"), "loop limit reached");
  // The body ran exactly a million times before the loop was stopped, and the last count survives
  // the failure.
  EXPECT_EQ(var("n"), "1000000");
  ASSERT_EQ(run("OUTER_SPRINT s ~~ ACTION_FOR_EACH v IN a ~b~ 3 BEGIN OUTER_SPRINT s ~%s%%v%~ END"),
            "");
  EXPECT_EQ(var("s"), "ab3");
}

TEST_F(EvalTest, MatchComparesTextsIgnoringCaseAndNumbersAsNumbers) {
  // 0x10 and 16 are different texts but the same number, so both take the third arm; french fits
  // no arm and falls to DEFAULT.
  struct Case {
    const char* value;
    const char* arm;
  } cases[] = {{"english", "1"}, {"french", "default"}, {"0x10", "16"}, {"16", "16"}};
  for (const Case& c : cases) {
    ASSERT_EQ(run(std::string("OUTER_SPRINT l ~") + c.value +
                  "~ ACTION_MATCH ~%l%~ WITH ~English~ BEGIN OUTER_SPRINT arm 1 END "
                  "~German~ ~Russian~ BEGIN OUTER_SPRINT arm 2 END "
                  "16 BEGIN OUTER_SPRINT arm 16 END DEFAULT OUTER_SPRINT arm default END"),
              "");
    EXPECT_EQ(var("arm"), c.arm) << c.value;
  }
}

TEST_F(EvalTest, FunctionsBindDefaultsReturnValuesAndKeepTheirOwnVariables) {
  // The three calls show where arguments come from. The first uses the defaults, a = 5 and b = 0,
  // so d is 5. The second passes a = 3 and b = 1, so d is 4. The third names b without a value and
  // so takes the caller's b: 5 + 40 is 45, stored under the name d2 while d stays 4.
  ASSERT_EQ(run("DEFINE_ACTION_FUNCTION f INT_VAR a = 5 b STR_VAR s = ~dflt~ RET d RET_ARRAY arr "
                "BEGIN OUTER_SET d = a + b OUTER_SPRINT leak ~x~ OUTER_SPRINT t ~%s%~ "
                "OUTER_SPRINT $arr(~0~) ~%s%~ OUTER_SPRINT $arr(~1~) ~%caller%~ END "
                "OUTER_SPRINT caller ~seen~ "
                "LAF f RET d END OUTER_SET d1 = d "
                "LAF f INT_VAR a = 2 + 1 b = 1 STR_VAR s = ~%caller%!~ RET d RET_ARRAY arr END "
                "OUTER_SET b = 40 LAF f INT_VAR b RET d2 = d END"),
            "");
  EXPECT_EQ(var("d1"), "5");
  EXPECT_EQ(var("d"), "4");
  EXPECT_EQ(var("d2"), "45");
  // Set inside the body but not listed under RET, so it does not reach the caller.
  EXPECT_EQ(var("leak"), "<unset>");
  EXPECT_EQ(*env_->vars().find_array("arr")->find({"0"}), "seen!");
  EXPECT_EQ(*env_->vars().find_array("arr")->find({"1"}), "seen");  // the caller's variables are seen

  // Emptied first, so that the warning found below comes from this call.
  clear_console();
  EXPECT_EQ(run("LAF f INT_VAR nosuch = 1 END"), "");
  EXPECT_NE(console_text().find("WARNING: function f has no parameter nosuch; the argument is "
                                "ignored\n"),
            std::string::npos);
  // A declared return value that the body never sets is a failure, unlike the unknown argument
  // above.
  EXPECT_EQ(run("DEFINE_ACTION_FUNCTION g RET r BEGIN END LAF g RET r END"),
            "function g did not set r");
  EXPECT_EQ(run("LAF unknown_fn END"),
            "[mod/setup.tp2] function unknown_fn is not defined (it may come from a library file "
            "that is not present)");
  EXPECT_EQ(run("DEFINE_PATCH_FUNCTION p BEGIN END LAF p END"), "function p is a patch function");
  // The function's name is put in front of the error, which tells where in nested calls it arose.
  EXPECT_EQ(run("DEFINE_ACTION_FUNCTION h BEGIN OUTER_SET z = 1 / 0 END LAF h END"),
            "in function h: division by zero");
}

TEST_F(EvalTest, MacrosRunInTheCallersVariables) {
  // The macro is defined before n has a value; its body is evaluated at LAM, when n is 1, and
  // changes that same n to 2.
  ASSERT_EQ(run("DEFINE_ACTION_MACRO m BEGIN OUTER_SET n = n + 1 END OUTER_SET n = 1 LAM m"), "");
  EXPECT_EQ(var("n"), "2");
}

TEST_F(EvalTest, InstallerFunctionsAreCalledLikeTheModsOwn) {
  // The braces give the integer parameter n with default 4, the text parameter s with default x,
  // and the returned name out. The body can therefore read s without a null check. The defaults
  // give x and 2 * 4, so x8; the second call gives y and 2 * 1, so y2.
  register_builtin("TEST_TWICE", FunctionKind::Action, {{{"n", 4}}, {{"s", "x"}}, {"out"}, {}},
                   [](Env& env) {
                     env.vars().set("out", *env.vars().get("s") +
                                               std::to_string(2 * eval_int(env, tp2parser::Value{
                                                                                 tp2parser::Var{"n"}})));
                   });
  ASSERT_EQ(run("LAF test_twice RET out END OUTER_SPRINT a ~%out%~ "
                "LAF TEST_TWICE INT_VAR n = 1 STR_VAR s = y RET out END"),
            "");
  EXPECT_EQ(var("a"), "x8");
  EXPECT_EQ(var("out"), "y2");
  // A definition of the mod replaces it for the rest of the run.
  ASSERT_EQ(run("DEFINE_ACTION_FUNCTION test_twice RET out BEGIN OUTER_SPRINT out mine END "
                "LAF test_twice RET out END"),
            "");
  EXPECT_EQ(var("out"), "mine");
}

TEST_F(EvalTest, IncludeRunsLibrariesAndInlinedFiles) {
  // The END left over after the action must not disturb a library.
  write("mod/lib/a.tpa", "OUTER_SET from_lib = 1\nEND\n");
  ASSERT_EQ(run("INCLUDE ~%MOD_FOLDER%/lib/a.tpa~"), "");
  EXPECT_EQ(var("from_lib"), "1");
  // The inlined file is stored under x.tph and asked for as X.tph: its name is found in any letter
  // case.
  ASSERT_EQ(run("<<<<<<<< .../inlined/x.tph\nOUTER_SET inl = 2\n>>>>>>>>\n"
                "INCLUDE ~.../inlined/X.tph~"),
            "");
  EXPECT_EQ(var("inl"), "2");
  EXPECT_EQ(run("INCLUDE ~mod/lib/none.tpa~"), "INCLUDE [mod/lib/none.tpa]: file not found");
  EXPECT_EQ(run("INCLUDE ~../outside.tpa~"),
            "[../outside.tpa] leads outside the game directory: refused");
  // This path starts inside the mod folder but climbs one level too far, so looking for a leading
  // ".." alone would not be enough.
  EXPECT_EQ(run("INCLUDE ~mod/../../outside.tpa~"),
            "[mod/../../outside.tpa] leads outside the game directory: refused");
  EXPECT_EQ(run("INCLUDE ~/etc/passwd~"), "[/etc/passwd] leads outside the game directory: refused");
}

// The game identity: every row of the table, and a game that none fits.
TEST_F(EvalTest, GameIdentityAnswersGameIsIncludesAndEngine) {
  // Names in a cell are asked one by one, so each has to hold by itself. The TOB in the tob row
  // shows that letter case does not matter.
  struct Case {
    const char* identity;
    const char* is;          // names GAME_IS is true for
    const char* not_is;      // ... and false for
    const char* includes;    // GAME_INCLUDES true
    const char* excludes;    // GAME_INCLUDES false
    const char* engine;
  } cases[] = {
      {"eet", "eet", "bg2ee bgee", "totsc sod soa tob", "", "bg2ee"},
      {"bg2ee", "bg2ee", "eet bg2", "soa tob", "sod totsc", "bg2ee"},
      {"bgee", "bgee", "bg2ee", "totsc", "sod tob", "bgee"},
      {"bgt", "bgt", "tob bg2", "totsc soa tob", "sod", "tob"},
      {"tutu_totsc", "tutu_totsc tutu", "bgt", "totsc", "tob", "tob"},
      {"tob", "tob bg2 TOB", "soa bg2ee", "soa tob", "totsc", "tob"},
      {"soa", "soa bg2", "tob", "soa", "tob", "soa"},
      {"totsc", "totsc bg1", "bg2", "totsc", "soa", "bg1"},
  };
  for (const Case& c : cases) {
    // The environment is kept between rows; the new identity is seen because the context refers to
    // the fixture's game.
    game.identity = c.identity;
    const auto ask = [&](const char* what, const std::string& list) {
      EXPECT_EQ(run(std::string("OUTER_SET r = ") + what + " ~" + list + "~"), "");
      return var("r");
    };
    for (const char* kind : {"is", "not_is", "includes", "excludes"}) {
      const std::string list = kind == std::string("is")         ? c.is
                               : kind == std::string("not_is")   ? c.not_is
                               : kind == std::string("includes") ? c.includes
                                                                 : c.excludes;
      // The eet row excludes nothing, so there is no name to ask about.
      if (list.empty()) continue;
      const bool want = kind == std::string("is") || kind == std::string("includes");
      // Maps the column to the predicate: "includes" and "excludes" both ask GAME_INCLUDES, "is"
      // and "not_is" both ask GAME_IS.
      const char* what = kind[0] == 'i' && kind[1] == 'n' ? "GAME_INCLUDES"
                         : kind[0] == 'e'                 ? "GAME_INCLUDES"
                                                          : "GAME_IS";
      // Each name alone.
      for (const std::string& n : words(list))
        EXPECT_EQ(ask(what, n), want ? "1" : "0") << c.identity << " " << what << " " << n;
    }
    // The leading x is no engine; one fitting name in the list is enough.
    EXPECT_EQ(ask("ENGINE_IS", std::string("x ") + c.engine), "1") << c.identity;
  }
  // The bgee row holds sod only with its area.
  game.identity = "bgee";
  // Has to come after the table, whose bgee row expects sod to be absent. The content is a dummy,
  // so the file's presence is what counts.
  write("override/BD0103.ARE", "x");
  EXPECT_EQ(run("OUTER_SET r = GAME_INCLUDES ~sod~"), "");
  EXPECT_EQ(var("r"), "1");

  game.identity = "";
  clear_console();
  // Each part is 0, so OR goes on to the next and all three predicates are asked in one
  // expression.
  EXPECT_EQ(run("OUTER_SET r = GAME_IS ~tob~ OR ENGINE_IS ~tob~ OR GAME_INCLUDES ~tob~"), "");
  EXPECT_EQ(var("r"), "0");
  EXPECT_EQ(run("OUTER_SET r = GAME_IS ~bg2ee~"), "");
  const std::string warning =
      "WARNING: the game could not be identified; GAME_IS, GAME_INCLUDES and ENGINE_IS are false\n";
  const std::string out = console_text();
  ASSERT_NE(out.find(warning), std::string::npos) << out;
  // A second search starting just behind the first hit must find nothing, although four questions
  // were asked in two scripts.
  EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos) << "said once per run";
}

TEST_F(EvalTest, ModIsInstalledMatchesBaseNamesWithoutSetup) {
  // The records go straight into the log, without an installation. Folder, letter case and a
  // setup- prefix are ignored when comparing, so setup-foo.tp2 finds FOO/FOO.TP2. The component
  // must match too, and a permanently uninstalled record does not count.
  installer_log().push_back({"FOO/FOO.TP2", 0, 3, RecordState::Installed});
  installer_log().push_back({"bar/setup-bar.tp2", 0, 1, RecordState::Permanently_Uninstalled});
  struct Case {
    const char* call;
    const char* expected;
  } cases[] = {{"~setup-foo.tp2~ 3", "1"}, {"~foo.tp2~ ~4~", "0"}, {"~x/Foo.tp2~ 3", "1"},
               {"~bar.tp2~ 1", "0"}};
  for (const Case& c : cases) {
    EXPECT_EQ(run(std::string("OUTER_SET r = MOD_IS_INSTALLED ") + c.call), "");
    EXPECT_EQ(var("r"), c.expected) << c.call;
  }
}

TEST_F(EvalTest, FilePredicates) {
  write("mod/a.txt", "hello");
  // A missing file makes a predicate 0 instead of failing the script. The checksum of "hello" is
  // given in capitals to show that the case of its digits does not matter.
  struct Case {
    const char* expr;
    const char* expected;
  } cases[] = {
      {"FILE_EXISTS ~mod/a.txt~", "1"},
      {"FILE_EXISTS ~mod/none.txt~", "0"},
      {"FILE_MD5 ~mod/a.txt~ ~5D41402ABC4B2A76B9719D911017C592~", "1"},
      {"FILE_MD5 ~mod/a.txt~ ~00~", "0"},
      {"FILE_MD5 ~mod/none.txt~ ~00~", "0"},
      {"FILE_CONTAINS_EVALUATED (~none.bcs~ ~x~)", "0"},
      {"FILE_SIZE ~mod/a.txt~ 5", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(std::string("OUTER_SET r = ") + c.expr), "") << c.expr;
    EXPECT_EQ(var("r"), c.expected) << c.expr;
  }
}

}  // namespace
}  // namespace tavik::tp

namespace tavik::tp {
namespace {

TEST_F(EvalTest, TextSprintKeepsReferencesAndVariablesAreFollowedThirtyTwoTimes) {
  // Each variable holds the name of the one before it: v1 is "v0", v2 is "v1", and so on down to
  // the number 7.
  std::string chain = "OUTER_SET v0 = 7 ";
  for (int i = 1; i <= 33; ++i)
    chain += "OUTER_SPRINT v" + std::to_string(i) + " v" + std::to_string(i - 1) + " ";
  ASSERT_EQ(run(chain + "OUTER_TEXT_SPRINT t @12"), "");
  EXPECT_EQ(var("t"), "@12");
  EXPECT_EQ(run("OUTER_SET r = v31 + 0"), "");  // 32 variables read: v31 ... v0
  EXPECT_EQ(var("r"), "7");
  // One link more: the 32 reads are used up on v32 down to v1, which leaves the text v0 unread,
  // and that is the name in the error.
  EXPECT_EQ(run("OUTER_SET r = v32 + 0"), "[v0] is not a number or a defined variable");
}

TEST_F(EvalTest, WarnAndRedefinitionsAreReported) {
  clear_console();
  // f and F are the same function, since names are compared without letter case. Defining it twice
  // does not fail the script; it leaves a line in the log.
  ASSERT_EQ(run("OUTER_SET i = 3 WARN ~x %i%~ "
                "DEFINE_ACTION_FUNCTION f BEGIN END DEFINE_ACTION_FUNCTION F BEGIN END"),
            "");
  EXPECT_NE(console_text().find("WARNING: x 3\n"), std::string::npos) << console_text();
  EXPECT_NE(log_text().find("function F redefined\n"), std::string::npos);
}

// A library read from disk is parsed once per run; one held in memory is
// parsed at every INCLUDE, since the script may have rewritten it.
TEST_F(EvalTest, IncludedFilesFromDiskAreReadOncePerRun) {
  write("mod/l.tpa", "OUTER_SET n = 1");
  ASSERT_EQ(run("INCLUDE ~mod/l.tpa~"), "");
  // The file is changed between two INCLUDEs, so an n that is still 1 proves the second one did
  // not read it again.
  write("mod/l.tpa", "OUTER_SET n = 2");
  ASSERT_EQ(run("INCLUDE ~mod/l.tpa~\n<<<<<<<< .../m.tpa\nOUTER_SET m = 1\n>>>>>>>>\n"
                "INCLUDE ~.../m.tpa~"),
            "");
  EXPECT_EQ(var("n"), "1");
  // The same name is inlined again with new content, and this time the new text must be the one
  // that runs.
  ASSERT_EQ(run("<<<<<<<< .../m.tpa\nOUTER_SET m = 2\n>>>>>>>>\nINCLUDE ~.../m.tpa~"), "");
  EXPECT_EQ(var("m"), "2");
}

}  // namespace
}  // namespace tavik::tp
