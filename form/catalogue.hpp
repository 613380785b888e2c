#pragma once
// The form's fixed texts: questions, shaded labels and their colour runs.

#include <array>
#include <span>
#include <string_view>

namespace sqf::form {

inline constexpr int white = 15;
inline constexpr int light_grey = 7;
inline constexpr int dark_grey = 8;

// A stretch of a shaded text drawn in one colour.
struct Run {
  int colour;
  int count;
};

// A text drawn as consecutive runs, each in its own colour.
struct ShadedText {
  std::string_view text;
  std::span<const Run> runs;
};

enum class Section { board, sysop, vouchers };

struct Question {
  int number;
  Section section;
  ShadedText label;
  bool required;
  std::string_view file_label;
};

extern const std::array<Question, 18> questions;

extern const ShadedText title_sqf;         // "-SQF"
extern const ShadedText title_federation;  // "-Silver Quill Federation"
extern const ShadedText heading_form;      // "Application Form"
extern const ShadedText heading_board;     // "Board Information"
extern const ShadedText heading_sysop;     // "Sysop Information"
extern const ShadedText heading_vouchers;  // "List Five Art Vouchers:"
extern const ShadedText pause_prompt;      // "Hit [ENTER]..."

// The rule character: a single horizontal line in code page 437.
inline constexpr char rule_code = static_cast<char>(0xC4);
inline constexpr int rule_length = 80;

}  // namespace sqf::form
