#pragma once
// The form's one description: its screen, and its lines and questions in order, each with
// the colours it is drawn in and the text it leaves in the application file.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "screen/screen.hpp"

namespace sqf::form {

// The form's screen: the title image on its top rows, the questions below them.
inline constexpr ScreenSize form_size = tall_size;
inline constexpr int title_rows = 13;
inline constexpr int first_question_row = title_rows + 1;

inline constexpr int white = 15;
inline constexpr int light_grey = 7;
inline constexpr int dark_grey = 8;

// A stretch of a shaded text drawn in one colour.
struct Run {
  int colour;
  int count;
};

// A text drawn as consecutive runs, each in its own colour.
class ShadedText {
 public:
  static constexpr std::size_t max_runs = 6;

  constexpr ShadedText() = default;
  // More than max_runs runs fail to compile where the text is a constant.
  constexpr ShadedText(std::string_view label, std::initializer_list<Run> runs) : text(label) {
    for (const Run& run : runs) runs_[count_++] = run;
  }

  constexpr std::span<const Run> runs() const { return {runs_.data(), count_}; }
  // Every run holds at least one character, and together they hold the text exactly.
  constexpr bool runs_cover_text() const {
    std::size_t covered = 0;
    for (const Run& run : runs()) {
      if (run.count <= 0) return false;
      covered += static_cast<std::size_t>(run.count);
    }
    return covered == text.size();
  }

  std::string_view text;

 private:
  std::array<Run, max_runs> runs_{};
  std::size_t count_ = 0;
};

enum class Section { board, sysop, vouchers };

struct Question {
  Section section;
  ShadedText label;                  // drawn before the answer is read
  bool required;                     // an empty answer abandons the application
  std::string_view file_label = {};  // when the file's label differs from the screen's

  constexpr std::string_view file_text() const {
    return file_label.empty() ? label.text : file_label;
  }
};

// A line of the form besides the questions, on the screen and in the file alike: a text (its
// runs, then a new line), a rule across the screen (no new line: a text after it follows it
// on the screen's next row and in the file on the same line), or an empty line.
struct Line {
  enum class Kind { text, rule, empty } kind;
  ShadedText label = {};
  std::string_view file_label = {};  // when the file's text differs from the screen's
  bool screen_only = false;          // spacing that the file does not have

  constexpr std::string_view file_text() const {
    return file_label.empty() ? label.text : file_label;
  }
};

constexpr Line text_line(ShadedText label, std::string_view file_label = {}) {
  return {Line::Kind::text, label, file_label};
}
inline constexpr Line rule_line{Line::Kind::rule};
inline constexpr Line empty_line{Line::Kind::empty};
inline constexpr Line screen_gap{Line::Kind::empty, {}, {}, true};

// The rule character: a single horizontal line in code page 437.
inline constexpr char rule_code = static_cast<char>(0xC4);
inline constexpr int rule_length = form_size.columns;

// The usual shading of a question's label "Name: ": the first three and the last three
// letters lighter, the middle and the ": " dark grey.
constexpr ShadedText shaded_label(std::string_view text) {
  const int middle = static_cast<int>(text.size()) - 8;
  return {text,
          {{white, 1},
           {light_grey, 2},
           {dark_grey, middle},
           {light_grey, 2},
           {white, 1},
           {dark_grey, 2}}};
}

// The headings above the board questions; the board part then ends with an empty line.
inline constexpr std::array board_heading{
    text_line({"-SQF", {{white, 2}, {light_grey, 2}}}),
    text_line({"-Silver Quill Federation",
               {{white, 2}, {light_grey, 2}, {dark_grey, 17}, {light_grey, 2}, {white, 1}}}),
    empty_line,
    screen_gap,
    text_line({"Application Form",
               {{white, 1}, {light_grey, 2}, {dark_grey, 10}, {light_grey, 2}, {white, 1}}}),
    empty_line,
    rule_line,
    text_line({"Board Information",
               {{white, 1}, {light_grey, 2}, {dark_grey, 11}, {light_grey, 2}, {white, 1}}}),
    rule_line,
    empty_line,
    screen_gap,
};
inline constexpr std::array board_ending{empty_line};

// The sysop part starts on a cleared area below the title.
inline constexpr std::array sysop_heading{
    rule_line,
    text_line({"Sysop Information",
               {{white, 1}, {light_grey, 2}, {dark_grey, 11}, {light_grey, 2}, {white, 1}}}),
    rule_line,
    empty_line,
    empty_line,
};

inline constexpr std::array voucher_heading{
    empty_line,
    text_line({"List Five Art Vouchers:",
               {{white, 1},
                {light_grey, 2},
                {dark_grey, 16},
                {light_grey, 2},
                {white, 1},
                {dark_grey, 1}}},
              "List Five Art Vouchers: "),
    empty_line,
};
inline constexpr std::array voucher_ending{empty_line};

inline constexpr std::array questions{
    Question{Section::board, shaded_label("Board Name: "), true},
    Question{Section::board, shaded_label("Board Number: "), true},
    Question{Section::board, shaded_label("Software: "), true},
    Question{Section::board, shaded_label("Affiliations: "), false},
    Question{Section::board, shaded_label("Modem Specs: "), true},
    Question{Section::board, shaded_label("Networks: "), false},
    Question{Section::board,
             {"How long has your board been up? ",
              {{white, 1}, {light_grey, 2}, {dark_grey, 24}, {light_grey, 3}, {white, 3}}},
             true},
    Question{Section::board, shaded_label("Percentage of board dedicated to art: "), true},
    Question{Section::sysop, shaded_label("Sysop Name: "), true},
    Question{Section::sysop, shaded_label("Real Name: "), true},
    Question{Section::sysop, shaded_label("Area Code: "), true},
    Question{Section::sysop, shaded_label("Voice Number: "), true},
    Question{Section::sysop, shaded_label("Location: "), true},
    Question{Section::vouchers, {"1: ", {{white, 1}, {dark_grey, 2}}}, false},
    Question{Section::vouchers, {"2: ", {{white, 1}, {dark_grey, 2}}}, false},
    Question{Section::vouchers, {"3: ", {{white, 1}, {dark_grey, 2}}}, false},
    Question{Section::vouchers, {"4: ", {{white, 1}, {dark_grey, 2}}}, false},
    Question{Section::vouchers, {"5: ", {{white, 1}, {dark_grey, 2}}}, false},
};

// After the vouchers; the echo of what is typed stays dark grey.
inline constexpr ShadedText pause_prompt{"Hit [ENTER]...",
                                         {{white, 1}, {light_grey, 3}, {dark_grey, 10}}};

// Every row's label, whether a line's or a question's.
constexpr bool runs_cover_labels(const auto& rows) {
  for (const auto& row : rows)
    if (!row.label.runs_cover_text()) return false;
  return true;
}
static_assert(runs_cover_labels(board_heading) && runs_cover_labels(board_ending) &&
                  runs_cover_labels(sysop_heading) && runs_cover_labels(voucher_heading) &&
                  runs_cover_labels(voucher_ending) && runs_cover_labels(questions) &&
                  pause_prompt.runs_cover_text(),
              "each label's colour runs must add up to its length");

}  // namespace sqf::form
