#pragma once
// What the form's end-to-end tests share: the tests' copy of the form (support/form_copy.hpp),
// sample answers, a run of the real program in a fresh folder.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charset/cp437.hpp"
#include "form/settings.hpp"
#include "support/files.hpp"
#include "support/form_copy.hpp"
#include "support/pc_colours.hpp"
#include "support/pty_session.hpp"

namespace sqf::e2e {

using namespace sqf::test;
// Declared here too, so that e2e::Answers names it where a test has an Answers of its own.
using test::Answers;

inline Answers sample_answers() {
  return {"Quill Point", "1:234/56", "Opus 1.10",  "ANSI Guild", "USR 14400", "FidoNet",
          "3 years",     "40%",      "Mara",       "Mara Penn",  "415",       "555-0199",
          "Oakland, CA", "Inkwell",  "Paper Moon", "",           "Nib",       "Blotter"};
}

// Answers from..to as piped in, each ended by CR.
inline std::string piped_answers(const Answers& answers, int from = 1, int to = question_count) {
  std::string input;
  for (int n = from; n <= to; ++n) input += answers[n - 1] + "\r";
  return input;
}

inline std::size_t answers_length(const Answers& answers) {
  return std::accumulate(answers.begin(), answers.end(), std::size_t{0},
                         [](std::size_t sum, const std::string& a) { return sum + a.size(); });
}

// The lines on standard error that tell the sysop what a run left in the application file,
// written out here rather than taken from form/, as the questions are.
inline std::string question_named(int number) {
  std::string_view label = question(number).screen_label;
  label.remove_suffix(label.ends_with(": ") ? 2 : 1);
  return "question " + std::to_string(number) + " (" + (number >= first_voucher ? "voucher " : "") +
         std::string(label) + ")";
}
inline std::string abandoned_note(int left_empty) {
  return "sqf-app: Application abandoned: " + question_named(left_empty) +
         " was left empty; this run's answers were taken back and SQF-APP.APP is as it was "
         "before the run\n";
}
inline std::string answers_kept(int answers) {
  return answers == 0   ? "no answer yet"
         : answers == 1 ? "its first answer"
                        : "its first " + std::to_string(answers) + " answers";
}
// An error, a break or a signal while the run waits for answer `number`.
inline std::string unfinished_note(int number) {
  return "sqf-app: SQF-APP.APP now ends with an unfinished application (" +
         answers_kept(number - 1) + "); take it out before sending the file\n";
}
inline std::string input_ended_note(int number) {
  return "sqf-app: Standard input ended at " + question_named(number) +
         ": SQF-APP.APP now ends with an unfinished application (" + answers_kept(number - 1) +
         "); take it out before sending the file\n";
}
inline constexpr std::string_view input_ended_at_pause_note =
    "sqf-app: Standard input ended at the closing pause, after this run's application was "
    "written whole: SQF-APP.APP holds it\n";
inline constexpr std::string_view stopped_at_pause_note =
    "sqf-app: Stopped at the closing pause: SQF-APP.APP holds this run's application whole\n";

// The code and attribute bytes that an image file puts into rows 1-13 of a cleared screen.
inline std::vector<std::uint8_t> title_screen(const std::string& image) {
  std::vector<std::uint8_t> screen(2 * 80 * 13);
  for (std::size_t i = 0; i < screen.size(); i += 2) {
    screen[i] = 0x20;
    screen[i + 1] = 0x07;
  }
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<std::uint8_t>(image.at(at)) |
                                    static_cast<std::uint8_t>(image.at(at + 1)) << 8);
  };
  const std::size_t offset = u16(3);
  const std::size_t length = u16(5);
  for (std::size_t i = 0; i < length && 7 + i < image.size(); ++i) {
    if (offset + i < screen.size()) screen[offset + i] = static_cast<std::uint8_t>(image[7 + i]);
  }
  return screen;
}

inline std::string headquarters_line() {
  return std::string(settings::hq_board) + " at " + std::string(settings::hq_phone) + ".";
}

// How a colour number shows on black on a terminal whose entry has `colours` colours: the 16
// of its palette; eight, the bright ones bold; or none, the bright ones bold on the
// terminal's own colours.
struct Shown {
  Colour fg;
  Colour bg;
  bool bold = false;
};
inline Shown shown_as(int colour, int colours = 16) {
  const int base = terminal_index[static_cast<std::size_t>(colour & 7)];
  if (colours >= 16) return {Colour::palette((colour & 8) + base), Colour::palette(0), false};
  if (colours >= 8) return {Colour::palette(base), Colour::palette(0), colour >= 8};
  return {Colour{}, Colour{}, colour >= 8};
}

inline ::testing::AssertionResult cell_shows(const Session& s, int row, int column, char32_t want,
                                             int colour, int colours) {
  const TermCell cell = s.cell(row, column);
  const Shown look = shown_as(colour, colours);
  if (cell.code == want && cell.fg == look.fg && cell.bg == look.bg && cell.bold == look.bold)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "row " << row << " column " << column << ": want '" << utf8(want) << "' in " << look.fg
         << (look.bold ? " bold" : "") << " on " << look.bg << ", shows '" << utf8(cell.code)
         << "' in " << cell.fg << (cell.bold ? " bold" : "") << " on " << cell.bg << "\n"
         << s.dump();
}

// Checks that row `row` from `column` shows `text` drawn in the colours of `runs` on black.
inline ::testing::AssertionResult shows_runs(const Session& s, int row, int column,
                                             std::string_view text, const Runs& runs,
                                             int colours = 16) {
  int c = column;
  std::size_t i = 0;
  for (const Run& run : runs) {
    for (int k = 0; k < run.count; ++k, ++c, ++i) {
      const char32_t want = i < text.size() ? static_cast<unsigned char>(text[i]) : U'?';
      if (auto shown = cell_shows(s, row, c, want, run.colour, colours); !shown) return shown;
    }
  }
  if (i != text.size())
    return ::testing::AssertionFailure() << "runs do not cover '" << text << "'";
  return ::testing::AssertionSuccess();
}

// Every cell from `column` shows the UTF-8 text in one colour on black.
inline ::testing::AssertionResult shows_in_colour(const Session& s, int row, int column,
                                                  std::u32string_view text, int colour,
                                                  int colours = 16) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (auto shown = cell_shows(s, row, column + static_cast<int>(i), text[i], colour, colours);
        !shown)
      return shown;
  return ::testing::AssertionSuccess();
}

// As a terminal row reads: blanks at the right end do not show.
inline std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

inline std::u32string ascii32(std::string_view text) {
  return {text.begin(), text.end()};
}

inline ::testing::AssertionResult rule_at(const Session& s, int row, int colours = 16) {
  return shows_in_colour(s, row, 1, std::u32string(80, U'\u2500'), 8, colours);
}

inline ::testing::AssertionResult rows_blank(const Session& s, int from, int to) {
  for (int row = from; row <= to; ++row) {
    if (!s.row_text(row).empty())
      return ::testing::AssertionFailure() << "row " << row << " is not blank\n" << s.dump();
  }
  return ::testing::AssertionSuccess();
}

// The real program in a fresh folder of its own, holding the title image unless told not to;
// without it, the program's test copy, whose data folder is one that nothing installs into,
// so that no installed title image stands in for the missing one.
class FormRun {
 public:
  using Adjust = std::function<void(SessionOptions&, const std::filesystem::path& folder)>;
  struct Setup {
    int columns = 80;
    int rows = 43;
    bool title_image = true;
    std::filesystem::path folder;      // a folder that outlives the run; empty: a fresh one
    Adjust adjust;                     // changes to the session, made in the folder
    std::optional<std::string> piped;  // standard input from these bytes, no terminal at all

    Setup& size(int c, int r) { return columns = c, rows = r, *this; }
    Setup& piping(std::string input) { return piped = std::move(input), *this; }
    Setup& without_title_image() { return title_image = false, *this; }
    Setup& in(std::filesystem::path f) { return folder = std::move(f), *this; }
    Setup& with(Adjust a) { return adjust = std::move(a), *this; }
  };

  FormRun() : FormRun(Setup{}) {}
  explicit FormRun(const Setup& setup)
      : folder_(setup.folder.empty() ? dir_.path() : setup.folder) {
    SessionOptions options;
    if (setup.title_image) {
      copy_title_image(folder_);
    } else {
      EXPECT_FALSE(std::filesystem::exists(SQF_TEST_DATA_FOLDER));
      options.argv = {SQF_APP_TEST_PATH};
    }
    options.folder = folder_;
    options.columns = setup.columns;
    options.rows = setup.rows;
    if (setup.piped) {
      write_file(folder_ / "answers.txt", *setup.piped);
      options.stdin_file = folder_ / "answers.txt";
      options.no_terminal = true;
    }
    if (setup.adjust) setup.adjust(options, folder_);
    session_ = std::make_unique<Session>(options);
  }

  Session& session() { return *session_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::optional<std::string> application_file() const { return read_file(folder_ / "SQF-APP.APP"); }
  bool application_file_exists() const { return std::filesystem::exists(folder_ / "SQF-APP.APP"); }

  // The program waits at the label: the cursor stands right after it on the label's row.
  ::testing::AssertionResult at_label(std::string_view label) {
    Session& s = *session_;
    const int after = static_cast<int>(label.size()) + 1;
    const bool ok = s.wait_for([&] {
      const Position at = s.cursor();
      return at.column == after && s.text(at.row, 1, after - 1) == label;
    });
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not waiting after '" << label << "'\n" << s.dump();
  }
  ::testing::AssertionResult at_question(int number) {
    return at_label(question(number).screen_label);
  }
  ::testing::AssertionResult at_pause() { return at_label(pause_label); }

  // Waits for the question, then types the answer and Enter.
  ::testing::AssertionResult answer(int number, std::string_view typed) {
    auto waiting = at_question(number);
    if (waiting) {
      session_->send(typed);
      session_->send("\r");
    }
    return waiting;
  }

  // Answers questions from..to with the given answers.
  ::testing::AssertionResult answer_range(const Answers& answers, int from, int to) {
    for (int n = from; n <= to; ++n) {
      if (auto ok = answer(n, answers[n - 1]); !ok) return ok;
    }
    return ::testing::AssertionSuccess();
  }

  // Every question and the pause, then the end of the program.
  ::testing::AssertionResult complete(const Answers& answers, std::string_view pause_input = "") {
    return complete_from(1, answers, pause_input);
  }
  // The same from question `first` on, the earlier ones answered by the test itself.
  ::testing::AssertionResult complete_from(int first, const Answers& answers,
                                           std::string_view pause_input = "") {
    if (auto ok = answer_range(answers, first, question_count); !ok) return ok;
    if (auto ok = at_pause(); !ok) return ok;
    session_->send(pause_input);
    session_->send("\r");
    return ended_with(Exit::with_status(0));
  }

  ::testing::AssertionResult ended_with(Exit expected) {
    const auto exit = session_->wait_exit();
    if (!exit)
      return ::testing::AssertionFailure() << "the program did not end\n" << session_->dump();
    if (*exit != expected)
      return ::testing::AssertionFailure() << "ended with " << *exit << ", want " << expected;
    return ::testing::AssertionSuccess();
  }

  // The terminal's settings are exactly those found at start.
  ::testing::AssertionResult termios_as_found() {
    const std::string difference =
        termios_difference(session_->termios_before(), session_->termios_now());
    if (difference.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "termios changed: " << difference;
  }

 private:
  TempDir dir_;
  std::filesystem::path folder_;
  std::unique_ptr<Session> session_;
};

}  // namespace sqf::e2e
