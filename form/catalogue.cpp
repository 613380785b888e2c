/*
 * Holds the form's questions, headings and prompt as constant data, with no logic of its own. Each
 * run table gives colours and character counts from left to right, and is paired further down with
 * one label. A run carries no start position, so a changed count shifts every colour after it. The
 * counts in a table must therefore add up to its label's full length, spaces and punctuation
 * included, and a reworded label needs its table changed with it.
 */
#include "form/catalogue.hpp"

namespace sqf::form {

namespace {

// "Board Name: " has 12 characters: B white, "oa" light grey, "rd N" dark grey, "am" light grey,
// "e" white, ": " dark grey, so 1+2+4+2+1+2 = 12. In tables of this six-run shape the outer runs
// take 8 characters, and the middle count is the label's length minus 8.
constexpr Run q1_runs[] = {{white, 1},      {light_grey, 2}, {dark_grey, 4},
                           {light_grey, 2}, {white, 1},      {dark_grey, 2}};
constexpr Run q2_runs[] = {{white, 1},      {light_grey, 2}, {dark_grey, 6},
                           {light_grey, 2}, {white, 1},      {dark_grey, 2}};
constexpr Run q3_runs[] = {{white, 1},      {light_grey, 2}, {dark_grey, 2},
                           {light_grey, 2}, {white, 1},      {dark_grey, 2}};
constexpr Run q4_runs[] = {{white, 1},      {light_grey, 2}, {dark_grey, 6},
                           {light_grey, 2}, {white, 1},      {dark_grey, 2}};
constexpr Run q5_runs[] = {{white, 1},      {light_grey, 2}, {dark_grey, 5},
                           {light_grey, 2}, {white, 1},      {dark_grey, 2}};
constexpr Run q6_runs[] = {{white, 1},      {light_grey, 2}, {dark_grey, 2},
                           {light_grey, 2}, {white, 1},      {dark_grey, 2}};
// This label ends in "? " instead of ": ", so it has no dark grey tail: "n u" is light grey and
// "p? " white, with 1+2+24+3+3 = 33.
constexpr Run q7_runs[] = {
    {white, 1}, {light_grey, 2}, {dark_grey, 24}, {light_grey, 3}, {white, 3}};
// The label is 38 characters long, which leaves 30 for the middle.
constexpr Run q8_runs[] = {{white, 1},      {light_grey, 2}, {dark_grey, 30},
                           {light_grey, 2}, {white, 1},      {dark_grey, 2}};
constexpr Run q9_runs[] = {{white, 1},      {light_grey, 2}, {dark_grey, 4},
                           {light_grey, 2}, {white, 1},      {dark_grey, 2}};
constexpr Run q10_runs[] = {{white, 1},      {light_grey, 2}, {dark_grey, 3},
                            {light_grey, 2}, {white, 1},      {dark_grey, 2}};
constexpr Run q11_runs[] = {{white, 1},      {light_grey, 2}, {dark_grey, 3},
                            {light_grey, 2}, {white, 1},      {dark_grey, 2}};
constexpr Run q12_runs[] = {{white, 1},      {light_grey, 2}, {dark_grey, 6},
                            {light_grey, 2}, {white, 1},      {dark_grey, 2}};
constexpr Run q13_runs[] = {{white, 1},      {light_grey, 2}, {dark_grey, 2},
                            {light_grey, 2}, {white, 1},      {dark_grey, 2}};
// "1: " is too short for the six-run shape, whose outer runs alone need 8 characters, so the digit
// is white and ": " dark grey.
constexpr Run q14_runs[] = {{white, 1}, {dark_grey, 2}};
constexpr Run q15_runs[] = {{white, 1}, {dark_grey, 2}};
constexpr Run q16_runs[] = {{white, 1}, {dark_grey, 2}};
constexpr Run q17_runs[] = {{white, 1}, {dark_grey, 2}};
constexpr Run q18_runs[] = {{white, 1}, {dark_grey, 2}};
constexpr Run title_sqf_runs[] = {{white, 2}, {light_grey, 2}};
// The leading hyphen counts as a character: "-S" is white, "il" light grey, the next 17 dark grey,
// "io" light grey and "n" white, 24 in all.
constexpr Run title_federation_runs[] = {
    {white, 2}, {light_grey, 2}, {dark_grey, 17}, {light_grey, 2}, {white, 1}};
constexpr Run heading_form_runs[] = {
    {white, 1}, {light_grey, 2}, {dark_grey, 10}, {light_grey, 2}, {white, 1}};
constexpr Run heading_board_runs[] = {
    {white, 1}, {light_grey, 2}, {dark_grey, 11}, {light_grey, 2}, {white, 1}};
constexpr Run heading_sysop_runs[] = {
    {white, 1}, {light_grey, 2}, {dark_grey, 11}, {light_grey, 2}, {white, 1}};
// The text ends at its colon with no space after it, so the last run is 1 and the sum is
// 1+2+16+2+1+1 = 23.
constexpr Run heading_vouchers_runs[] = {{white, 1},      {light_grey, 2}, {dark_grey, 16},
                                         {light_grey, 2}, {white, 1},      {dark_grey, 1}};
// The light grey run covers "it" and the space, so the dark grey starts exactly at the bracket:
// 1+3+10 = 14.
constexpr Run pause_prompt_runs[] = {{white, 1}, {light_grey, 3}, {dark_grey, 10}};

}  // namespace

// Number, section, screen label with its runs, required, file label.
const std::array<Question, 18> questions{{
    {1, Section::board, {"Board Name: ", q1_runs}, true, "Board Name: "},
    {2, Section::board, {"Board Number: ", q2_runs}, true, "Board Number: "},
    {3, Section::board, {"Software: ", q3_runs}, true, "Software: "},
    {4, Section::board, {"Affiliations: ", q4_runs}, false, "Affiliations: "},
    {5, Section::board, {"Modem Specs: ", q5_runs}, true, "Modem Specs: "},
    {6, Section::board, {"Networks: ", q6_runs}, false, "Networks: "},
    {7,
     Section::board,
     {"How long has your board been up? ", q7_runs},
     true,
     "How long has your board been up? "},
    {8,
     Section::board,
     {"Percentage of board dedicated to art: ", q8_runs},
     true,
     "Percentage of board dedicated to art: "},
    {9, Section::sysop, {"Sysop Name: ", q9_runs}, true, "Sysop Name: "},
    {10, Section::sysop, {"Real Name: ", q10_runs}, true, "Real Name: "},
    {11, Section::sysop, {"Area Code: ", q11_runs}, true, "Area Code: "},
    {12, Section::sysop, {"Voice Number: ", q12_runs}, true, "Voice Number: "},
    {13, Section::sysop, {"Location: ", q13_runs}, true, "Location: "},
    {14, Section::vouchers, {"1: ", q14_runs}, false, "1: "},
    {15, Section::vouchers, {"2: ", q15_runs}, false, "2: "},
    {16, Section::vouchers, {"3: ", q16_runs}, false, "3: "},
    {17, Section::vouchers, {"4: ", q17_runs}, false, "4: "},
    {18, Section::vouchers, {"5: ", q18_runs}, false, "5: "},
}};

const ShadedText title_sqf{"-SQF", title_sqf_runs};
const ShadedText title_federation{"-Silver Quill Federation", title_federation_runs};
const ShadedText heading_form{"Application Form", heading_form_runs};
const ShadedText heading_board{"Board Information", heading_board_runs};
const ShadedText heading_sysop{"Sysop Information", heading_sysop_runs};
const ShadedText heading_vouchers{"List Five Art Vouchers:", heading_vouchers_runs};
const ShadedText pause_prompt{"Hit [ENTER]...", pause_prompt_runs};

}  // namespace sqf::form
