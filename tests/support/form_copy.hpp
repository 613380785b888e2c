#pragma once
// The tests' own copy of the form: its questions as the user sees them, their rows, the
// parts, and the application file one run should leave. Written out here rather than read
// from form/catalogue.hpp: the tests check the catalogue, so they must not be built from it.
// The form's unit tests and its end-to-end tests share this one copy.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sqf::test {

// A shaded text: colour:count runs from the left.
struct Run {
  int colour;
  int count;
};
using Runs = std::vector<Run>;

// The form as the user should see it.
struct Question {
  std::string_view screen_label;
  Runs runs;
  bool required;
  std::string_view file_label;
  int row;  // its row when every earlier answer fits on one row
};

// The form's parts by question number, and the lines of one application: the tests below
// count with these, so that a question added to the form is added here and in the table.
inline constexpr int last_board_question = 8;
inline constexpr int first_sysop_question = 9;
inline constexpr int last_sysop_question = 13;
inline constexpr int first_voucher = 14;
inline constexpr int question_count = 18;
inline constexpr int application_lines = 33;
inline constexpr std::size_t application_bytes_besides_answers = 705;

inline const std::array<Question, question_count> questions = {{
    {"Board Name: ", {{15, 1}, {7, 2}, {8, 4}, {7, 2}, {15, 1}, {8, 2}}, true, "Board Name: ", 24},
    {"Board Number: ",
     {{15, 1}, {7, 2}, {8, 6}, {7, 2}, {15, 1}, {8, 2}},
     true,
     "Board Number: ",
     25},
    {"Software: ", {{15, 1}, {7, 2}, {8, 2}, {7, 2}, {15, 1}, {8, 2}}, true, "Software: ", 26},
    {"Affiliations: ",
     {{15, 1}, {7, 2}, {8, 6}, {7, 2}, {15, 1}, {8, 2}},
     false,
     "Affiliations: ",
     27},
    {"Modem Specs: ",
     {{15, 1}, {7, 2}, {8, 5}, {7, 2}, {15, 1}, {8, 2}},
     true,
     "Modem Specs: ",
     28},
    {"Networks: ", {{15, 1}, {7, 2}, {8, 2}, {7, 2}, {15, 1}, {8, 2}}, false, "Networks: ", 29},
    {"How long has your board been up? ",
     {{15, 1}, {7, 2}, {8, 24}, {7, 3}, {15, 3}},
     true,
     "How long has your board been up? ",
     30},
    {"Percentage of board dedicated to art: ",
     {{15, 1}, {7, 2}, {8, 30}, {7, 2}, {15, 1}, {8, 2}},
     true,
     "Percentage of board dedicated to art: ",
     31},
    {"Sysop Name: ", {{15, 1}, {7, 2}, {8, 4}, {7, 2}, {15, 1}, {8, 2}}, true, "Sysop Name: ", 18},
    {"Real Name: ", {{15, 1}, {7, 2}, {8, 3}, {7, 2}, {15, 1}, {8, 2}}, true, "Real Name: ", 19},
    {"Area Code: ", {{15, 1}, {7, 2}, {8, 3}, {7, 2}, {15, 1}, {8, 2}}, true, "Area Code: ", 20},
    {"Voice Number: ",
     {{15, 1}, {7, 2}, {8, 6}, {7, 2}, {15, 1}, {8, 2}},
     true,
     "Voice Number: ",
     21},
    {"Location: ", {{15, 1}, {7, 2}, {8, 2}, {7, 2}, {15, 1}, {8, 2}}, true, "Location: ", 22},
    {"1: ", {{15, 1}, {8, 2}}, false, "1: ", 26},
    {"2: ", {{15, 1}, {8, 2}}, false, "2: ", 27},
    {"3: ", {{15, 1}, {8, 2}}, false, "3: ", 28},
    {"4: ", {{15, 1}, {8, 2}}, false, "4: ", 29},
    {"5: ", {{15, 1}, {8, 2}}, false, "5: ", 30},
}};

inline constexpr std::string_view pause_label = "Hit [ENTER]...";
inline const Runs pause_runs = {{15, 1}, {7, 3}, {8, 10}};
inline constexpr int pause_row = 32;

inline const Question& question(int number) {
  return questions.at(static_cast<std::size_t>(number - 1));
}

// Answers as typed (ASCII) and as stored (CP437 bytes): the same for ASCII.
using Answers = std::array<std::string, question_count>;

// One complete application as the file should hold it, and how much of it a run has
// written while it waits for each answer (a voucher's label follows its answer).
struct Application {
  std::string bytes;
  std::array<std::size_t, question_count> written_at_question{};
};

inline Application application_layout(const Answers& answers) {
  const std::string rule(80, '\xC4');
  Application app;
  std::string& out = app.bytes;
  auto line = [&](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  auto ask = [&](int from, int to) {
    for (int n = from; n <= to; ++n) {
      if (n < first_voucher) out += question(n).file_label;
      app.written_at_question[n - 1] = out.size();
      if (n >= first_voucher) out += question(n).file_label;
      line(answers[n - 1]);
    }
  };
  line("-SQF");
  line("-Silver Quill Federation");
  line("");
  line("Application Form");
  line("");
  line(rule + "Board Information");
  line(rule);
  ask(1, last_board_question);
  line("");
  line(rule + "Sysop Information");
  line(rule);
  line("");
  ask(first_sysop_question, last_sysop_question);
  line("");
  line("List Five Art Vouchers: ");
  line("");
  ask(first_voucher, question_count);
  line("");
  return app;
}

inline std::string application_bytes(const Answers& answers) {
  return application_layout(answers).bytes;
}

// What the file holds when a run ends while it waits for answer `number`.
inline std::string written_before_answer(const Answers& answers, int number) {
  const Application app = application_layout(answers);
  return app.bytes.substr(0, app.written_at_question.at(static_cast<std::size_t>(number - 1)));
}

}  // namespace sqf::test
