// The whole form drawn on entries whose bytes other terminals would take for something else:
// cursor addresses that hold 0x0A or a 0 (%c), padding in strings that hold a %, an erase
// that resets the pen, terminals that speak no ANSI, and the entries that cannot draw the
// form at all. Each run answers every question once the screen shows it (read by libvterm,
// or outside the ANSI family by a terminal that follows the entry's own strings) and is
// audited against its entry: every control sequence on the wire is the entry's own, with no
// padding text, no NUL, and no question to a terminal that does not speak ANSI.

#include <gtest/gtest.h>

#include "e2e/form_script.hpp"
#include "support/entry_audit.hpp"
#include "support/entry_terminal.hpp"
#include "terminfo/description.hpp"
#include "terminfo/entry.hpp"

namespace sqf::e2e {
namespace {

struct DrawingCause {
  const char* term;
  const char* cause;
  bool refused;     // cannot place the cursor: the error exit, the terminal untouched
  bool asked;       // speaks ANSI: the start-up questions are sent
  bool shown_here;  // libvterm follows its sequences, so the screen can be read back
  friend void PrintTo(const DrawingCause& c, std::ostream* out) { *out << c.term; }
};

const DrawingCause causes[] = {
    {"vt52", "no ANSI: no question is sent", false, false, false},
    {"swtp", "%c addresses of 0x0A and 0, no ESC at all", false, false, false},
    {"qdss", "%c addresses of 0 after ESC =", false, false, false},
    {"tek4107", "padding and ESC % in strings that hold a %", false, false, false},
    {"scoansi", "el and ed reset the pen", false, true, true},
    {"att610", "ANSI, identified by DECID (u9 ESC Z)", false, true, true},
    {"unknown", "a generic entry", true, false, false},
    {"ibm327x", "a generic entry without cup", true, false, false},
};

FormRun::Setup under(const char* term) {
  return FormRun::Setup().with([term](SessionOptions& options, const auto&) {
    options.environment = {std::string("TERM=") + term, "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
  });
}

class E2eEntryDrawing : public ::testing::TestWithParam<DrawingCause> {};

TEST_P(E2eEntryDrawing, TheFormIsAnsweredThroughInTheEntrysOwnBytesOrRefused) {
  const DrawingCause& c = GetParam();
  SCOPED_TRACE(c.cause);
  FormRun run(under(c.term));
  Session& s = run.session();
  const TerminalDescription entry = read_entry(c.term, nullptr).description;
  if (c.refused) {
    ASSERT_TRUE(run.ended_with(Exit::with_status(1)));
    EXPECT_EQ(s.output(), "");
    EXPECT_EQ(s.stderr_text(), std::string("sqf-app: Illegal function call: the terminal (TERM=") +
                                   c.term + ") cannot place the cursor\n");
    EXPECT_FALSE(run.application_file_exists());
    EXPECT_TRUE(run.termios_as_found());
    return;
  }
  // Where libvterm can read the screen, the script waits at each question on it.
  const Answers answers = sample_answers();
  if (c.shown_here) {
    ASSERT_TRUE(run.answer_range(answers, 1, question_count));
    ASSERT_TRUE(run.at_pause());
    EXPECT_TRUE(shows_runs(s, pause_row, 1, pause_label, pause_runs, entry.colours)) << s.dump();
    s.send("\r");
  } else {
    // The screen read by a terminal that follows the entry's own strings: each question
    // waits after its label on the label's row before its answer is typed.
    test::EntryTerminal shown(entry, std::make_shared<const test::EntryStrings>(entry), 80, 43);
    std::size_t read = 0;
    const auto rows = [&] {
      std::string all = "cursor " + std::to_string(shown.cursor().row) + "," +
                        std::to_string(shown.cursor().column) + " " + shown.fault() + "\n";
      for (int r = 1; r <= shown.rows(); ++r) all += shown.row_text(r) + "\n";
      return all;
    };
    const auto at_label = [&](std::string_view label) {
      const int after = static_cast<int>(label.size()) + 1;
      return s.wait_for([&] {
        shown.feed(std::string_view(s.output()).substr(read), true);
        read = s.output().size();
        const test::Position at = shown.cursor();
        return !shown.fault().empty() ||
               (at.column == after && shown.text(at.row, 1, after - 1) == label);
      });
    };
    for (int n = 1; n <= question_count; ++n) {
      ASSERT_TRUE(at_label(question(n).screen_label)) << "question " << n << "\n" << rows();
      ASSERT_EQ(shown.fault(), "");
      s.send(answers[static_cast<std::size_t>(n - 1)]);
      s.send("\r");
    }
    ASSERT_TRUE(at_label(pause_label));
    ASSERT_EQ(shown.fault(), "");
    EXPECT_EQ(shown.cursor().row, pause_row);
    s.send("\r");
  }
  ASSERT_TRUE(run.ended_with(Exit::with_status(0)));
  EXPECT_EQ(run.application_file(), application_bytes(answers));
  EXPECT_EQ(s.stderr_text(), "");
  EXPECT_TRUE(run.termios_as_found());

  const std::string& out = s.output();
  std::vector<std::string> questions;
  if (c.asked) {
    EXPECT_NE(out.find("\x1b[>c"), std::string::npos);
    questions = {"\x1b[>c", entry.identify.empty() ? "\x1b[c" : entry.identify};
    // The entry's own request for identification is the last question, in place of CSI c.
    EXPECT_NE(out.find(questions.back()), std::string::npos);
    if (!entry.identify.empty() && entry.identify != "\x1b[c") {
      EXPECT_EQ(out.find("\x1b[c"), std::string::npos);
    }
  } else {
    EXPECT_EQ(out.find("\x1b[>c"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[c"), std::string::npos);
    if (!entry.identify.empty()) {
      EXPECT_EQ(out.find(entry.identify), std::string::npos);
    }
  }
  // An entry that holds no CSI is sent none.
  bool entry_has_csi = false;
  for (const std::string& str : entry.strings)
    entry_has_csi = entry_has_csi || str.find("\x1b[") != std::string::npos;
  if (!entry_has_csi) {
    EXPECT_EQ(out.find("\x1b["), std::string::npos);
  }
  EXPECT_EQ(EntryAudit(entry, questions).fault(out), "");
}

INSTANTIATE_TEST_SUITE_P(Causes, E2eEntryDrawing, ::testing::ValuesIn(causes),
                         [](const auto& info) {
                           std::string name = info.param.term;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The audit itself catches what these runs must not send.
TEST(E2eEntryDrawingAudit, FindsPaddingNulsQuestionsAndModesLeftOn) {
  const TerminalDescription vt52 = read_entry("vt52", nullptr).description;
  const EntryAudit audit(vt52);
  EXPECT_EQ(audit.fault("\x1bH\x1bJ"
                        "Board\x1bY  x"),
            "");
  EXPECT_NE(audit.fault("\x1b[>c\x1bH"), "");                    // a question vt52 does not hold
  EXPECT_NE(audit.fault(std::string_view("\x1bY\0 x", 5)), "");  // NUL
  EXPECT_NE(audit.fault("\x1bH$<2>"), "");                       // padding
  EXPECT_NE(audit.fault("\x1b=text"), "");                       // keypad mode left on
  EXPECT_EQ(audit.fault("\x1b=text\x1b>"), "");
}

}  // namespace
}  // namespace sqf::e2e
