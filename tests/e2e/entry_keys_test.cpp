// Each entry's own key strings are its keys, whatever their bytes: the form answered under
// entries whose editing keys are control codes, NUL strings, 8-bit strings, strings the
// built-in table reads otherwise, an ESC P string that is no status string, the VT100's F5
// and PuTTY's SCO mode; and the terminal's
// answers are never keys, however late they come, while ESC P typed at once is a key.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "e2e/form_script.hpp"
#include "terminfo/terminfo.hpp"

namespace sqf::e2e {
namespace {

FormRun::Setup under(std::string term, SessionOptions::Answers answers,
                     const char* argument = nullptr) {
  return FormRun::Setup().with([=](SessionOptions& options, const std::filesystem::path&) {
    std::replace_if(
        options.environment.begin(), options.environment.end(),
        [](const std::string& v) { return v.starts_with("TERM="); }, "TERM=" + term);
    options.answers = answers;
    if (argument != nullptr) options.argv = {SQF_APP_PATH, argument};
  });
}

struct EntryKeys {
  const char* term;
  bool emulated;         // libvterm follows the entry's strings (else the output is searched)
  const char* expected;  // what the edit below leaves of "abcd"
  const char* argument = nullptr;
  friend void PrintTo(const EntryKeys& e, std::ostream* out) { *out << e.term; }
};

class E2eEntryKeys : public ::testing::TestWithParam<EntryKeys> {};

// The first answer typed as "abcd", Home, X, End, e, Left, Left, Del, Backspace, Ins, Y with
// the entry's own strings, F5 among them; a key the entry lacks is not typed. Where the
// entry gives a key the byte of another (adm3a's Left is ^H, putty-sco's Delete ^?) it acts
// as Backspace; where its string is a control code of the key map (wyse-vp's Left ^U, Home
// ^A) it is the entry's key.
TEST_P(E2eEntryKeys, TheFormAnsweredWithTheEntrysOwnKeys) {
  const EntryKeys& e = GetParam();
  const CurrentTerminfo entry(e.term);
  ASSERT_TRUE(entry.loaded()) << e.term;
  const auto cap = [&](const char* name) {
    std::string bytes = entry.string_capability(name);
    std::replace(bytes.begin(), bytes.end(), '\x80', '\0');  // terminfo's NUL
    return bytes;
  };
  const std::string left = cap("kcub1");
  const std::string typed = "abcd" + cap("kf5") + cap("khome") + "X" + cap("kend") + "e" + left +
                            left + cap("kdch1") + cap("kbs") + cap("kich1") + "Y\r";
  FormRun run(under(e.term, SessionOptions::Answers::emulator, e.argument));
  Session& s = run.session();
  if (e.emulated) {
    ASSERT_TRUE(run.at_question(1));
  } else {
    // The first frame is out: the heading above the first question, whose first letters are
    // unbroken by the entries' attribute changes.
    ASSERT_TRUE(s.wait_for([&] { return s.output().find("Informat") != s.output().npos; }))
        << s.dump();
  }
  // Typed ahead, every answer is taken as it stands.
  Answers answers = sample_answers();
  answers[0] = e.expected;
  s.send(typed + piped_answers(answers, 2));
  ASSERT_TRUE(s.press_until_exit("\r")) << s.dump();
  EXPECT_EQ(s.wait_exit(), Exit::with_status(0));
  EXPECT_EQ(run.application_file(), application_bytes(answers)) << e.term;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, E2eEntryKeys,
    ::testing::Values(EntryKeys{"adm3a", false, "abcdY"},     // Left is Backspace's ^H
                      EntryKeys{"wyse-vp", false, "Ycd"},     // Left ^U, Home ^A
                      EntryKeys{"ansi.sys", true, "XbYe"},    // NUL strings
                      EntryKeys{"wy85", true, "Ycd"},         // Home is Shift-F4 elsewhere
                      EntryKeys{"vt220-8bit", false, "Ycd"},  // 8-bit strings
                      EntryKeys{"vt100", true, "abcYe"},      // F5 types no 4
                      EntryKeys{"putty-sco", true, "XYde"},   // no Ctrl-Left of PuTTY's
                      EntryKeys{"ibm3151", false, "Ycd"},     // Ins is ESC P SP ^H
                      // 0xFF strings, in code page 437 (qnx's own line drawing is its),
                      // where 0xFF is also a character; and under UTF-8, where none starts so
                      EntryKeys{"qnx", false, "XbcYe"},
                      EntryKeys{"qnx", false, "XbcYe", "--charset=utf-8"}),
    [](const auto& info) {
      std::string name = info.param.term;
      if (info.param.argument != nullptr) name += std::string("_") + info.param.argument;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

}  // namespace
}  // namespace sqf::e2e
