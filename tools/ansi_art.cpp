/*
 * Converts between ANSI art, the cells of an 80-column text screen and the image file that stores
 * those cells. Reading goes through the art once: ansi_to_cells passes escape sequences to
 * read_sequence and run, which change the Canvas or the Pen, and writes other characters to the
 * canvas with the pen's attribute. A Place follows the input position, and the first thing that
 * cannot be drawn throws ArtError, so no partial result is returned. The image functions copy
 * pairs of code and attribute behind a checked header. cells_to_ansi is the way back and uses only
 * sequences that the reader accepts. The reader does not call strip_sauce; that is a step for its
 * caller.
 */
#include "tools/ansi_art.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "charset/cp437.hpp"
#include "image/image_format.hpp"

namespace sqf {

namespace {

constexpr std::size_t sauce_size = 128;
constexpr std::size_t sauce_comments_at = 104;  // count of 64-byte comment lines
constexpr std::size_t comment_line_size = 64;
constexpr std::string_view sauce_id = "SAUCE00";
constexpr std::string_view comment_id = "COMNT";

constexpr char esc = 0x1B;
constexpr char end_of_file = 0x1A;
constexpr std::size_t row_bytes = 2 * art_columns;
constexpr int max_parameter = 9999;  // larger counts mean nothing on an 80 x 43 canvas

// Two digits in every case, so 01h gives "01".
std::string hex_byte(std::uint8_t byte) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  return {digits[byte >> 4], digits[byte & 15]};
}

// Where a byte of the input lies, for messages.
struct Place {
  int line = 1;
  int column = 1;
};

// The colour state that SGR sequences set.
struct Pen {
  int colour = 7;  // 0-15; 90-97 choose the bright half directly
  int background = 0;
  bool bold = false;  // shown as the bright half of the foreground
  bool blink = false;

  std::uint8_t attribute() const {
    // The bright bit is ORed in, not added: bold with colour 1 gives 9, while bold with the
    // already bright 10 stays 10.
    return attribute_of(colour | (bold ? 8 : 0), background, blink);
  }
};

// One parsed control sequence: ESC [ parameters final.
struct Sequence {
  std::string_view text;  // from the ESC to the final byte
  std::string_view parameters;
  char final = 0;
  Place place;
};

// The grid being drawn, with rows and columns counted from 0. The cursor may stand below the last
// allowed row; only a write there is refused, so line ends and moves past the end do no harm by
// themselves.
class Canvas {
 public:
  Canvas() : cells_(static_cast<std::size_t>(art_max_rows * art_columns)) {}

  // The place is needed only for the error. It is the position in the input, which cursor moves
  // can take far from the row and column drawn.
  void write(std::uint8_t code, std::uint8_t attribute, Place place) {
    // The wrap waits for the next character. If it were made right after the 80th, a line end
    // following a full row would leave a blank row.
    if (column_ == art_columns) {  // pending wrap: the 81st character starts the next row
      ++row_;
      column_ = 0;
    }
    if (row_ >= art_max_rows)
      throw ArtError("the art reaches row " + std::to_string(row_ + 1) + "; at most " +
                         std::to_string(art_max_rows) + " rows fit on the screen",
                     place.line, place.column);
    cells_[static_cast<std::size_t>(row_ * art_columns + column_)] = {code, attribute};
    // Only writes raise this, so trailing line ends add no rows, and a cursor that moves up does
    // not lower it.
    rows_used_ = std::max(rows_used_, row_ + 1);
    ++column_;
  }

  void carriage_return() { column_ = 0; }
  // LF also returns to column 1, so "B\nC" puts C under B. After a full row it replaces the
  // pending wrap: the cursor goes down one row, not two. The cap keeps endless line ends from
  // overflowing the row.
  void line_feed() {
    row_ = std::min(row_ + 1, max_parameter);
    column_ = 0;
  }
  // Cursor moves as terminals make them: a pending wrap counts as the last column.
  void move_rows(int by) { row_ = std::clamp(row_ + by, 0, max_parameter); }
  // With 80 characters written, column_ is 80 but the cursor counts as standing at 79, so one step
  // back leads to 78. Clamping also removes a pending wrap.
  void move_columns(int by) { column_ = std::clamp(visible_column() + by, 0, art_columns - 1); }
  void move_to(int row, int column) {
    row_ = std::clamp(row, 0, max_parameter);
    column_ = std::clamp(column, 0, art_columns - 1);
  }
  // Keeps the raw column, so a pending wrap is restored along with the position.
  void save() { saved_ = {row_, column_}; }
  void restore() { std::tie(row_, column_) = saved_; }
  // Resets the used rows too, so art drawn before the wipe adds no height. The pen and the saved
  // position stay as they are.
  void clear() {
    std::fill(cells_.begin(), cells_.end(), Cell{});
    rows_used_ = 0;
    move_to(0, 0);
  }

  // Cuts the canvas down to the rows used and moves the cells out. It can be called only on an
  // expiring Canvas, since the object is of no use afterwards.
  std::vector<Cell> take() && {
    cells_.resize(static_cast<std::size_t>(rows_used_ * art_columns));
    return std::move(cells_);
  }

 private:
  int visible_column() const { return std::min(column_, art_columns - 1); }

  std::vector<Cell> cells_;
  int row_ = 0;
  int column_ = 0;  // art_columns: the row is full and a wrap is pending
  int rows_used_ = 0;
  // A restore without an earlier save goes to the top left cell.
  std::pair<int, int> saved_{0, 0};
};

// Ends every refusal of a sequence: the reason, then the sequence in readable form. The text must
// already be set and begin with the ESC, which substr(1) drops because "ESC" is spelled out.
[[noreturn]] void refuse(const Sequence& sequence, const std::string& why) {
  std::string shown = "ESC";
  for (char c : sequence.text.substr(1)) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "<" + string.
      shown.append("<").append(hex_byte(byte)).append(">");
    }
  }
  throw ArtError(why + ": " + shown, sequence.place.line, sequence.place.column);
}

// The numbers of a parameter string; an empty field is nullopt (the default).
std::vector<std::optional<int>> numbers_of(const Sequence& sequence) {
  // Gets one entry more than there are semicolons: "" gives one empty entry and "1;" gives 1 and
  // an empty one. Callers rely on this when they read numbers[0] without a check.
  std::vector<std::optional<int>> numbers;
  std::optional<int> current;
  for (char c : sequence.parameters) {
    if (c == ';') {
      numbers.push_back(current);
      current.reset();
    } else if (c >= '0' && c <= '9') {
      // Capped after every digit, so a long run of digits cannot overflow: the largest value
      // before the cap is 9999 * 10 + 9.
      current = std::min(current.value_or(0) * 10 + (c - '0'), max_parameter);
    } else {
      refuse(sequence, "unsupported parameter in escape sequence");
    }
  }
  numbers.push_back(current);
  return numbers;
}

// The distance of a cursor move. A missing number and 0 both mean 1, so ESC[C and ESC[0C move one
// cell.
int count_of(const Sequence& sequence) {
  const auto numbers = numbers_of(sequence);
  if (numbers.size() > 1) refuse(sequence, "too many parameters in escape sequence");
  return std::max(numbers[0].value_or(1), 1);
}

// An inclusive range of codes that share one action. The action gets the code itself and subtracts
// the start of the range where it needs an index.
struct SgrRange {
  int first;
  int last;
  void (*apply)(Pen&, int);
};

// Every SGR code the art may use. Codes 100-107 (bright backgrounds) are refused: the
// attribute's fourth background bit is the blink bit.
constexpr std::array sgr_codes{
    SgrRange{0, 0, [](Pen& pen, int) { pen = Pen{}; }},
    SgrRange{1, 1, [](Pen& pen, int) { pen.bold = true; }},
    SgrRange{5, 5, [](Pen& pen, int) { pen.blink = true; }},
    SgrRange{22, 22, [](Pen& pen, int) { pen.bold = false; }},
    SgrRange{25, 25, [](Pen& pen, int) { pen.blink = false; }},
    SgrRange{30, 37, [](Pen& pen, int code) { pen.colour = ansi_colour_order[code - 30]; }},
    SgrRange{39, 39, [](Pen& pen, int) { pen.colour = 7; }},
    SgrRange{40, 47, [](Pen& pen, int code) { pen.background = ansi_colour_order[code - 40]; }},
    SgrRange{49, 49, [](Pen& pen, int) { pen.background = 0; }},
    SgrRange{90, 97, [](Pen& pen, int code) { pen.colour = ansi_colour_order[code - 90] + 8; }},
};

// Applies the codes from left to right, so in "31;0;44" the 0 undoes the 31 and the 44 remains. An
// empty field counts as 0, which makes ESC[m a full reset.
void select_graphics(const Sequence& sequence, Pen& pen) {
  for (const auto& number : numbers_of(sequence)) {
    const int code = number.value_or(0);
    const auto found = std::find_if(sgr_codes.begin(), sgr_codes.end(), [code](const auto& r) {
      return code >= r.first && code <= r.last;
    });
    if (found == sgr_codes.end())
      refuse(sequence, "unsupported colour code " + std::to_string(code));
    found->apply(pen, code);
  }
}

// Row first, then column, both counted from 1, with 1 for a missing number or 0. ESC[3;5H becomes
// move_to(2, 4) and ESC[H goes home.
void position_cursor(const Sequence& sequence, Canvas& canvas) {
  const auto numbers = numbers_of(sequence);
  if (numbers.size() > 2) refuse(sequence, "too many parameters in escape sequence");
  const int row = std::max(numbers[0].value_or(1), 1);
  const int column = numbers.size() > 1 ? std::max(numbers[1].value_or(1), 1) : 1;
  canvas.move_to(row - 1, column - 1);
}

void erase_display(const Sequence& sequence, Canvas& canvas) {
  const auto numbers = numbers_of(sequence);
  // ESC[J has one empty field, which does not compare equal to 2, so it is refused like ESC[0J.
  if (numbers.size() != 1 || numbers[0] != 2)
    refuse(sequence, "only ESC[2J of the erase sequences is supported");
  canvas.clear();
}

void set_mode(const Sequence& sequence, Canvas&) {
  // Editors put "wrap at the last column" at the top of their files; that is the rule here.
  if (sequence.parameters != "?7") refuse(sequence, "unsupported mode");
}

// A final byte and what it does. All handlers take the same three arguments so that they fit one
// table, and each uses those it needs.
struct Command {
  char final;
  bool private_parameters;  // whether parameters may start with one of < = > ?
  void (*run)(const Sequence&, Canvas&, Pen&);
};

constexpr std::array commands{
    Command{'m', false, [](const Sequence& s, Canvas&, Pen& pen) { select_graphics(s, pen); }},
    Command{'A', false, [](const Sequence& s, Canvas& c, Pen&) { c.move_rows(-count_of(s)); }},
    Command{'B', false, [](const Sequence& s, Canvas& c, Pen&) { c.move_rows(count_of(s)); }},
    Command{'C', false, [](const Sequence& s, Canvas& c, Pen&) { c.move_columns(count_of(s)); }},
    Command{'D', false, [](const Sequence& s, Canvas& c, Pen&) { c.move_columns(-count_of(s)); }},
    Command{'H', false, [](const Sequence& s, Canvas& c, Pen&) { position_cursor(s, c); }},
    Command{'f', false, [](const Sequence& s, Canvas& c, Pen&) { position_cursor(s, c); }},
    Command{'J', false, [](const Sequence& s, Canvas& c, Pen&) { erase_display(s, c); }},
    Command{'s', false,
            [](const Sequence& s, Canvas& c, Pen&) {
              if (!s.parameters.empty()) refuse(s, "unsupported parameter in escape sequence");
              c.save();
            }},
    Command{'u', false,
            [](const Sequence& s, Canvas& c, Pen&) {
              if (!s.parameters.empty()) refuse(s, "unsupported parameter in escape sequence");
              c.restore();
            }},
    Command{'h', true, [](const Sequence& s, Canvas& c, Pen&) { set_mode(s, c); }},
};

bool is_private_marker(char c) {
  // The characters < = > ? are consecutive, 3Ch to 3Fh.
  return c >= '<' && c <= '?';
}

// Finds the handler by the final byte. ESC[>5C ends in a known C but is refused for its marker,
// while ESC[?7h gets through to set_mode. A marker after the first character is left to the
// handler, where numbers_of refuses it.
void run(const Sequence& sequence, Canvas& canvas, Pen& pen) {
  const auto found = std::find_if(commands.begin(), commands.end(),
                                  [&](const Command& c) { return c.final == sequence.final; });
  if (found == commands.end()) refuse(sequence, "unsupported escape sequence");
  if (!found->private_parameters && !sequence.parameters.empty() &&
      is_private_marker(sequence.parameters.front()))
    refuse(sequence, "unsupported escape sequence");
  found->run(sequence, canvas, pen);
}

// Reads ESC [ parameters final from `at` (the ESC) and returns it; `at` ends after it.
Sequence read_sequence(std::string_view art, std::size_t& at, Place place) {
  // `at` moves on while reading; the start is kept to cut out the whole sequence, for the result
  // or for an error.
  const std::size_t start = at;
  Sequence sequence;
  sequence.place = place;
  // Shows what was read so far, including the byte at `at` that did not fit. The min() covers the
  // end of the art, where there is no such byte.
  auto unfinished = [&](std::string_view why) {
    sequence.text = art.substr(start, std::min(at + 1, art.size()) - start);
    refuse(sequence, std::string(why));
  };
  ++at;
  if (at >= art.size()) unfinished("escape sequence cut off at the end of the art");
  if (art[at] != '[') unfinished("unsupported escape sequence (ESC not followed by [)");
  const std::size_t parameters_start = ++at;
  while (at < art.size() && art[at] >= 0x30 && art[at] <= 0x3F) ++at;
  // Parameter bytes are 30h to 3Fh, which takes in digits, semicolons and the private markers.
  // What they mean is checked later, by the handler.
  sequence.parameters = art.substr(parameters_start, at - parameters_start);
  if (at >= art.size()) unfinished("escape sequence cut off at the end of the art");
  // A final byte is 40h to 7Eh. Control codes, a space and bytes from 80h up all end here.
  if (art[at] < 0x40 || art[at] > 0x7E) unfinished("unsupported escape sequence");
  sequence.final = art[at];
  ++at;
  sequence.text = art.substr(start, at - start);
  return sequence;
}

// Columns count characters: in UTF-8 a continuation byte adds none.
void advance(Place& place, std::string_view passed, Glyphs glyphs) {
  // A CR adds a column like any other byte, which does not show, as the LF after it starts again
  // at 1.
  for (char c : passed) {
    if (c == '\n') {
      ++place.line;
      place.column = 1;
    } else if (glyphs == Glyphs::cp437 || (static_cast<std::uint8_t>(c) & 0xC0) != 0x80) {
      ++place.column;
    }
  }
}

// The code whose glyph a character is; -1 when CP437 has none. Code 0 shares the blank
// with 32 and is never the answer.
int glyph_code(char32_t character) {
  // Built on the first call and then kept: the 255 pairs of character and code, turned round from
  // cp437_unicode.
  static const auto table = [] {
    std::array<std::pair<char32_t, std::uint8_t>, 255> pairs{};
    for (int code = 1; code <= 255; ++code)
      pairs[static_cast<std::size_t>(code - 1)] = {cp437_unicode(static_cast<std::uint8_t>(code)),
                                                   static_cast<std::uint8_t>(code)};
    // The binary search below needs this order.
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  }();
  // Codes in the table start at 1, so a pair with code 0 sorts just before the real entry for the
  // same character, and lower_bound lands on that entry.
  const auto found =
      std::lower_bound(table.begin(), table.end(), std::pair<char32_t, std::uint8_t>{character, 0});
  return found != table.end() && found->first == character ? found->second : -1;
}

// Callers pass the lead byte and the place where the character starts, even when a later byte is
// wrong: E2h 96h "x" is reported as E2h.
[[noreturn]] void refuse_byte(std::uint8_t lead, Place place) {
  throw ArtError(
      "not UTF-8 text (byte " + hex_byte(lead) + "h); art in code page 437 needs --cp437",
      place.line, place.column);
}

// Decodes the UTF-8 character starting at `at` (a byte of 80h or above) and moves `at` past
// it; refuses malformed, overlong and surrogate forms.
char32_t decode_utf8(std::string_view art, std::size_t& at, Place place) {
  const auto lead = static_cast<std::uint8_t>(art[at]);
  // The smallest value of each length, so that overlong forms are refused.
  struct Form {
    std::uint8_t lead_mask;
    std::uint8_t lead_bits;
    std::size_t length;
    char32_t smallest;
  };
  constexpr std::array forms{Form{0xE0, 0xC0, 2, 0x80}, Form{0xF0, 0xE0, 3, 0x800},
                             Form{0xF8, 0xF0, 4, 0x10000}};
  const auto form = std::find_if(forms.begin(), forms.end(), [lead](const Form& f) {
    return (lead & f.lead_mask) == f.lead_bits;
  });
  // Bytes 80h to BFh and F8h upwards match no form. The length is tested before the loop reads
  // ahead, so a character cut off by the end of the art is refused here.
  if (form == forms.end() || at + form->length > art.size()) refuse_byte(lead, place);
  char32_t character = lead & static_cast<std::uint8_t>(~form->lead_mask);
  for (std::size_t i = 1; i < form->length; ++i) {
    const auto next = static_cast<std::uint8_t>(art[at + i]);
    if ((next & 0xC0) != 0x80) refuse_byte(lead, place);
    // Each continuation byte adds six bits: E2h 96h 88h gives 2h, then 96h, then 2588h, the full
    // block.
    character = (character << 6) | (next & 0x3F);
  }
  // C0h 80h decodes to 0, below the 80h of its length, and F4h 90h 80h 80h to 110000h, past the
  // last code point.
  if (character < form->smallest || character > 0x10FFFF ||
      (character >= 0xD800 && character <= 0xDFFF))
    refuse_byte(lead, place);
  at += form->length;
  return character;
}

}  // namespace

// Works backwards from the end: the record, then the comment block if its mark is where the count
// puts it, then one 0x1A. The result is a view into `art`, and art without a record comes back
// whole.
std::string_view strip_sauce(std::string_view art) {
  if (art.size() < sauce_size) return art;
  std::size_t end = art.size() - sauce_size;
  if (art.substr(end, sauce_id.size()) != sauce_id) return art;
  // Read as unsigned, so a count above 127 does not turn negative.
  const std::size_t comments = static_cast<std::uint8_t>(art[end + sauce_comments_at]);
  const std::size_t block = comment_id.size() + comments * comment_line_size;
  // `end >= block` must come first; without it the subtraction would wrap round when the count
  // asks for more than the file holds.
  if (comments > 0 && end >= block && art.substr(end - block, comment_id.size()) == comment_id)
    end -= block;
  if (end > 0 && art[end - 1] == end_of_file) --end;
  return art.substr(0, end);
}

std::vector<Cell> ansi_to_cells(std::string_view art, Glyphs glyphs) {
  Canvas canvas;
  Pen pen;
  Place place;
  std::size_t at = 0;
  while (at < art.size()) {
    // Remembered so that advance() can count everything this step consumed. The place moves only
    // after the step, so errors name the start of a character or sequence.
    const std::size_t start = at;
    const char c = art[at];
    if (c == end_of_file) break;  // what follows is no longer art
    if (c == esc) {
      const Sequence sequence = read_sequence(art, at, place);
      run(sequence, canvas, pen);
    } else if (glyphs == Glyphs::utf8 && static_cast<std::uint8_t>(c) >= 0x80) {
      // Moves `at` past the character itself, as read_sequence does; the branch for single bytes
      // has to step on its own.
      const char32_t character = decode_utf8(art, at, place);
      const int code = glyph_code(character);
      if (code < 0) {
        char name[16];
        std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(character));
        throw ArtError(std::string(name) + " has no code page 437 glyph", place.line, place.column);
      }
      canvas.write(static_cast<std::uint8_t>(code), pen.attribute(), place);
    } else {
      // Single bytes, below 80h in UTF-8 mode and of any value in code page 437. Apart from CR and
      // LF they are drawn as the glyph of their own code, control codes included.
      if (c == '\r') {
        canvas.carriage_return();
      } else if (c == '\n') {
        canvas.line_feed();
      } else {
        canvas.write(static_cast<std::uint8_t>(c), pen.attribute(), place);
      }
      ++at;
    }
    advance(place, art.substr(start, at - start), glyphs);
  }
  return std::move(canvas).take();
}

std::string cells_to_image(std::span<const Cell> cells) {
  // The header stores the length in 16 bits, so it is checked before the cast. 409 rows are 65,440
  // bytes and fit; 410 do not.
  const std::size_t length = cells.size() * 2;
  if (cells.size() % art_columns != 0 || length > 0xFFFF)
    throw ArtError("an image holds whole rows of 80 cells and at most 65,535 bytes");
  const auto header = image_format::header_bytes({.length = static_cast<std::uint16_t>(length)});
  std::string image(header.begin(), header.end());
  image.reserve(header.size() + length);
  for (const Cell& cell : cells) {
    image += static_cast<char>(cell.code);
    image += static_cast<char>(cell.attribute);
  }
  return image;
}

// Checks the size before reading the header and the header before reading cells, each step relying
// on the one before. A length of 0 gives no cells, and bytes behind the announced length are
// ignored.
std::vector<Cell> image_to_cells(std::string_view image) {
  using image_format::header_size;
  if (image.size() < header_size) throw ArtError("shorter than the 7-byte image header");
  const auto byte = [&image](std::size_t at) { return static_cast<std::uint8_t>(image[at]); };
  std::array<std::uint8_t, header_size> header_bytes{};
  for (std::size_t i = 0; i < header_size; ++i) header_bytes[i] = byte(i);
  const image_format::Header header = image_format::read_header(header_bytes);
  if (header.marker != image_format::marker)
    throw ArtError("not an image file: the first byte is " + hex_byte(header.marker) +
                   "h, not FDh");
  if (header.segment != image_format::text_screen_segment || header.offset != 0)
    throw ArtError(
        "the image is not for the text screen from its first cell (segment B800h, "
        "offset 0)");
  const std::size_t length = header.length;
  if (length % row_bytes != 0)
    throw ArtError("the image length " + std::to_string(length) +
                   " is not a whole number of 80-column rows");
  // The subtraction cannot wrap, since a file shorter than the header was refused above.
  if (image.size() - header_size < length)
    throw ArtError("the image announces " + std::to_string(length) + " bytes but holds " +
                   std::to_string(image.size() - header_size));
  std::vector<Cell> cells(length / 2);
  for (std::size_t i = 0; i < cells.size(); ++i)
    cells[i] = {byte(header_size + 2 * i), byte(header_size + 2 * i + 1)};
  return cells;
}

namespace {

// One SGR sequence that sets the whole attribute from the reset state.
std::string sgr_for(std::uint8_t attribute) {
  // Starts with 0, so the result does not depend on the colours before it, and leaves out what the
  // reset already gives. A6h becomes ESC[0;5;33;42m and 07h just ESC[0m.
  const int foreground = foreground_of(attribute);
  const int background = background_of(attribute);
  std::string sgr = "\x1b[0";
  if (foreground & 8) sgr += ";1";
  if (blink_of(attribute)) sgr += ";5";
  // The table serves both directions because the two colour orders only swap red and blue: 31 is
  // read as colour 4, and colour 4 is written as 31.
  if ((foreground & 7) != 7) sgr += ";3" + std::to_string(ansi_colour_order[foreground & 7]);
  if (background != 0) sgr += ";4" + std::to_string(ansi_colour_order[background]);
  return sgr + "m";
}

// The codes that ansi_to_cells acts on instead of drawing. Written as plain bytes they would not
// come back as cells.
bool is_control(std::uint8_t code) {
  return code == '\n' || code == '\r' || code == end_of_file || code == esc;
}

}  // namespace

std::string cells_to_ansi(std::span<const Cell> cells, Glyphs glyphs) {
  if (cells.size() % art_columns != 0) throw ArtError("the cells are not whole rows of 80 columns");
  const std::string_view line_end = glyphs == Glyphs::utf8 ? "\n" : "\r\n";
  std::string ansi = "\x1b[0m";
  for (std::size_t row = 0; row * art_columns < cells.size(); ++row) {
    // Starts over in each row, matching the reset that ends the row before. If only one of the two
    // were changed, a row could begin in the wrong colours.
    std::uint8_t attribute = default_attribute;
    for (std::size_t column = 0; column < art_columns; ++column) {
      const Cell& cell = cells[row * art_columns + column];
      if (cell.attribute != attribute) {
        attribute = cell.attribute;
        ansi += sgr_for(attribute);
      }
      if (glyphs == Glyphs::utf8) {
        ansi += cp437_utf8(cell.code);
      } else if (is_control(cell.code)) {
        // Only the code page 437 output can fail here; UTF-8 writes these codes as the characters
        // of their glyphs.
        throw ArtError("code " + hex_byte(cell.code) + "h is a control in ANSI art",
                       static_cast<int>(row + 1), static_cast<int>(column + 1));
      } else {
        ansi += static_cast<char>(cell.code);
      }
    }
    // The reset comes before the line end, so a terminal does not carry a background colour into
    // the next line. Read back, the line end after 80 cells only uses up the pending wrap.
    ansi += "\x1b[0m";
    ansi += line_end;
  }
  return ansi;
}

}  // namespace sqf
