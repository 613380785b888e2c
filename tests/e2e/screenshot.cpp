// Renders the form's 80 x 43 screen, as the terminal emulator holds it, to an SVG picture in
// the VGA palette: the real program in a pseudo-terminal, part-way through a sample
// application.

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "support/files.hpp"
#include "support/form_copy.hpp"
#include "support/pty_session.hpp"

namespace {

using namespace sqf::test;

constexpr int cell_width = 9;
constexpr int cell_height = 16;

// The terminal palette in ANSI order, coloured as the PC text screen shows those colours.
constexpr std::array<const char*, 16> vga{
    "#000000", "#AA0000", "#00AA00", "#AA5500", "#0000AA", "#AA00AA", "#00AAAA", "#AAAAAA",
    "#555555", "#FF5555", "#55FF55", "#FFFF55", "#5555FF", "#FF55FF", "#55FFFF", "#FFFFFF"};

std::string rgb(const Colour& colour, bool foreground) {
  if (colour.kind == Colour::Kind::indexed && colour.index >= 0 && colour.index < 16)
    return vga[static_cast<std::size_t>(colour.index)];
  if (colour.kind == Colour::Kind::rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
    return text;
  }
  return foreground ? vga[7] : vga[0];
}

std::string escaped(char32_t code) {
  switch (code) {
    case U'&':
      return "&amp;";
    case U'<':
      return "&lt;";
    case U'>':
      return "&gt;";
    default:
      return utf8(code);
  }
}

// Backgrounds as merged rectangles, then each run of one foreground colour as one text.
std::string render(const Session& s) {
  std::ostringstream svg;
  const int width = s.columns() * cell_width, height = s.rows() * cell_height;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << ' ' << height << "\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#000000\"/>\n"
      << "<g font-family=\"DejaVu Sans Mono, monospace\" font-size=\"15\" "
         "xml:space=\"preserve\">\n";
  for (int row = 1; row <= s.rows(); ++row) {
    const int y = (row - 1) * cell_height;
    for (int col = 1; col <= s.columns();) {
      const std::string bg = rgb(s.cell(row, col).bg, false);
      int end = col;
      while (end <= s.columns() && rgb(s.cell(row, end).bg, false) == bg) ++end;
      if (bg != vga[0])
        svg << "<rect x=\"" << (col - 1) * cell_width << "\" y=\"" << y << "\" width=\""
            << (end - col) * cell_width << "\" height=\"" << cell_height << "\" fill=\"" << bg
            << "\"/>\n";
      col = end;
    }
    for (int col = 1; col <= s.columns();) {
      const std::string fg = rgb(s.cell(row, col).fg, true);
      int end = col;
      std::string text;
      bool visible = false;
      while (end <= s.columns() && rgb(s.cell(row, end).fg, true) == fg) {
        const char32_t code = s.cell(row, end).code;
        visible = visible || code != U' ';
        text += escaped(code);
        ++end;
      }
      if (visible)
        svg << "<text x=\"" << (col - 1) * cell_width << "\" y=\"" << y + 12 << "\" fill=\"" << fg
            << "\" textLength=\"" << (end - col) * cell_width << "\">" << text << "</text>\n";
      col = end;
    }
  }
  svg << "</g>\n</svg>\n";
  return svg.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sqf-screenshot OUT.svg\n";
    return 2;
  }
  TempDir folder;
  copy_title_image(folder.path());
  SessionOptions options;
  options.folder = folder.path();
  Session session(options);
  // Keys typed before the program has set up its keyboard would pass the terminal's own
  // line discipline, so the first key waits for the first label.
  if (!session.wait_for_text(question(1).row, "Board Name: ")) {
    std::cerr << "the form did not start:\n" << session.dump();
    return 1;
  }
  const char* answers[] = {"The Ink Well", "1:234/56",         "OmniBBS 2.1", "Ink Ring",
                           "28800 v.34",   "ArtNet, QuillNet", "4 years"};
  for (const char* answer : answers) {
    session.send(answer);
    session.send("\r");
  }
  session.send("60%");
  if (!session.wait_for_text(question(8).row, "Percentage of board dedicated to art: 60%")) {
    std::cerr << "the form did not reach its eighth question:\n" << session.dump();
    return 1;
  }
  std::ofstream(argv[1]) << render(session);
  session.send("\x03");
  session.press_until_exit();
  return 0;
}
