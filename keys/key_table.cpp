#include "keys/key_table.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <span>

namespace sqf::key_table {
namespace {

struct Seq {
  std::string_view bytes;
  Key key;
};

// Sequences sent as they stand: cursor keys in normal (CSI) and application (SS3) mode,
// SS3 F1-F4, Shift-Tab (the Linux console sends Esc Tab), the Linux console's F1-F5,
// rxvt's Shift (CSI a-d) and Ctrl (SS3 a-d) arrows, st's editing keys outside
// keypad-transmit mode, and the keypad in application mode, which still types its
// characters.
constexpr Seq plain_sequences[] = {
    {"\x1b[A", key(KeyName::up)},
    {"\x1b[B", key(KeyName::down)},
    {"\x1b[C", key(KeyName::right)},
    {"\x1b[D", key(KeyName::left)},
    {"\x1b[H", key(KeyName::home)},
    {"\x1b[F", key(KeyName::end)},
    {"\x1bOA", key(KeyName::up)},
    {"\x1bOB", key(KeyName::down)},
    {"\x1bOC", key(KeyName::right)},
    {"\x1bOD", key(KeyName::left)},
    {"\x1bOH", key(KeyName::home)},
    {"\x1bOF", key(KeyName::end)},
    {"\x1bOP", fkey(1)},
    {"\x1bOQ", fkey(2)},
    {"\x1bOR", fkey(3)},
    {"\x1bOS", fkey(4)},
    {"\x1b[Z", key(KeyName::back_tab)},
    {"\x1b\t", key(KeyName::back_tab)},
    {"\x1b[[A", fkey(1)},
    {"\x1b[[B", fkey(2)},
    {"\x1b[[C", fkey(3)},
    {"\x1b[[D", fkey(4)},
    {"\x1b[[E", fkey(5)},
    {"\x1b[a", key(KeyName::up, mod_shift)},
    {"\x1b[b", key(KeyName::down, mod_shift)},
    {"\x1b[c", key(KeyName::right, mod_shift)},
    {"\x1b[d", key(KeyName::left, mod_shift)},
    {"\x1bOa", key(KeyName::up, mod_ctrl)},
    {"\x1bOb", key(KeyName::down, mod_ctrl)},
    {"\x1bOc", key(KeyName::right, mod_ctrl)},
    {"\x1bOd", key(KeyName::left, mod_ctrl)},
    // st without smkx sends editing functions for its editing keys. Its Ctrl-Ins (CSI L)
    // and Ctrl-Del (CSI M) are left out: they are Ins and Delete Line of other entries, and
    // dropped as unknown they do what the key map does with them, nothing.
    {"\x1b[4h", key(KeyName::insert)},
    {"\x1b[4l", key(KeyName::insert, mod_shift)},
    {"\x1b[P", key(KeyName::del)},
    {"\x1b[2K", key(KeyName::del, mod_shift)},
    {"\x1b[J", key(KeyName::end, mod_ctrl)},
    {"\x1b[K", key(KeyName::end, mod_shift)},
    {"\x1b[2J", key(KeyName::home, mod_shift)},
    {"\x1bOM", ch('\r')},
    {"\x1bOX", ch('=')},
    {"\x1bOj", ch('*')},
    {"\x1bOk", ch('+')},
    {"\x1bOl", ch(',')},
    {"\x1bOm", ch('-')},
    {"\x1bOn", ch('.')},
    {"\x1bOo", ch('/')},
    {"\x1bOp", ch('0')},
    {"\x1bOq", ch('1')},
    {"\x1bOr", ch('2')},
    {"\x1bOs", ch('3')},
    {"\x1bOt", ch('4')},
    {"\x1bOu", ch('5')},
    {"\x1bOv", ch('6')},
    {"\x1bOw", ch('7')},
    {"\x1bOx", ch('8')},
    {"\x1bOy", ch('9')},
};

// xterm modifier forms: '_' stands for the modifier parameter 2-8, which is 1 plus the
// sum of Shift 1, Alt 2 and Ctrl 4 (the KeyMod bits). The SS3 forms are older konsole's.
constexpr Seq modifier_templates[] = {
    {"\x1b[1;_A", key(KeyName::up)},
    {"\x1b[1;_B", key(KeyName::down)},
    {"\x1b[1;_C", key(KeyName::right)},
    {"\x1b[1;_D", key(KeyName::left)},
    {"\x1b[1;_H", key(KeyName::home)},
    {"\x1b[1;_F", key(KeyName::end)},
    {"\x1b[1;_P", fkey(1)},
    {"\x1b[1;_Q", fkey(2)},
    {"\x1b[1;_R", fkey(3)},
    {"\x1b[1;_S", fkey(4)},
    {"\x1bO_A", key(KeyName::up)},
    {"\x1bO_B", key(KeyName::down)},
    {"\x1bO_C", key(KeyName::right)},
    {"\x1bO_D", key(KeyName::left)},
    {"\x1bO_H", key(KeyName::home)},
    {"\x1bO_F", key(KeyName::end)},
    {"\x1bO_P", fkey(1)},
    {"\x1bO_Q", fkey(2)},
    {"\x1bO_R", fkey(3)},
    {"\x1bO_S", fkey(4)},
};

// The vt220 family: CSI number ~. Codes 1 and 4 are Home and End on the Linux console,
// screen, tmux and PuTTY (Find and Select on a real vt220), 7 and 8 on rxvt. Codes 25-34
// are what rxvt, the Linux console and PuTTY send for Shift-F3 to Shift-F10 (vt220 F13-F20);
// their Shift-F1 and Shift-F2 are the same as F11 and F12.
constexpr Seq tilde_keys[] = {
    {"1", key(KeyName::home)},
    {"2", key(KeyName::insert)},
    {"3", key(KeyName::del)},
    {"4", key(KeyName::end)},
    {"5", key(KeyName::page_up)},
    {"6", key(KeyName::page_down)},
    {"7", key(KeyName::home)},
    {"8", key(KeyName::end)},
    {"11", fkey(1)},
    {"12", fkey(2)},
    {"13", fkey(3)},
    {"14", fkey(4)},
    {"15", fkey(5)},
    {"17", fkey(6)},
    {"18", fkey(7)},
    {"19", fkey(8)},
    {"20", fkey(9)},
    {"21", fkey(10)},
    {"23", fkey(11)},
    {"24", fkey(12)},
    {"25", fkey(3, mod_shift)},
    {"26", fkey(4, mod_shift)},
    {"28", fkey(5, mod_shift)},
    {"29", fkey(6, mod_shift)},
    {"31", fkey(7, mod_shift)},
    {"32", fkey(8, mod_shift)},
    {"33", fkey(9, mod_shift)},
    {"34", fkey(10, mod_shift)},
};

// rxvt puts the modifiers in the final byte of the vt220 form.
struct Suffix {
  char final_byte;
  std::uint8_t mods;
};
constexpr Suffix tilde_suffixes[] = {
    {'~', mod_none}, {'$', mod_shift}, {'^', mod_ctrl}, {'@', mod_ctrl | mod_shift}};

constexpr int first_modifier = 2;
constexpr int last_modifier = 8;
constexpr std::size_t modifier_count = last_modifier - first_modifier + 1;

constexpr Key with_mods(Key k, unsigned mods) {
  k.mods = static_cast<std::uint8_t>(k.mods | mods);
  return k;
}

// Up to eight bytes as one number, the first byte highest and the rest zero: such numbers
// sort as the byte strings do (no sequence holds a zero byte), and a prefix is a mask.
constexpr std::size_t packed_bytes = 8;
constexpr std::uint64_t pack(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < packed_bytes; ++i)
    value = value << 8 | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u);
  return value;
}
constexpr std::uint64_t first_bytes(std::size_t n) {
  return n >= packed_bytes ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (8 * n));
}

// One sequence of the built-in table, held in place so that the table is built (and sorted)
// by the compiler.
struct FixedEntry {
  char bytes[packed_bytes]{};
  std::uint8_t size = 0;
  std::uint64_t packed = 0;
  Key key;
  constexpr std::string_view view() const { return {bytes, size}; }
  constexpr void append(std::string_view more) {
    for (char c : more) bytes[size++] = c;
    packed = pack(view());
  }
  // Whether the entry starts with the `n` bytes packed in `q`.
  constexpr bool starts_with(std::uint64_t q, std::size_t n) const {
    return size >= n && (packed & first_bytes(n)) == q;
  }
};

constexpr std::size_t fixed_count =
    std::size(plain_sequences) + std::size(modifier_templates) * modifier_count +
    std::size(tilde_keys) * (std::size(tilde_suffixes) + modifier_count);

constexpr FixedEntry fixed_entry(std::string_view bytes, Key k) {
  FixedEntry e;
  e.append(bytes);
  e.key = k;
  return e;
}

constexpr std::array<FixedEntry, fixed_count> build_fixed_table() {
  std::array<FixedEntry, fixed_count> table{};
  std::size_t n = 0;
  for (const Seq& s : plain_sequences) table[n++] = fixed_entry(s.bytes, s.key);
  for (const Seq& t : modifier_templates) {
    for (int m = first_modifier; m <= last_modifier; ++m) {
      const std::size_t at = t.bytes.find('_');
      FixedEntry e = fixed_entry(t.bytes.substr(0, at), with_mods(t.key, m - 1));
      const char digit = static_cast<char>('0' + m);
      e.append({&digit, 1});
      e.append(t.bytes.substr(at + 1));
      table[n++] = e;
    }
  }
  for (const Seq& t : tilde_keys) {
    for (const Suffix& s : tilde_suffixes) {
      FixedEntry e = fixed_entry("\x1b[", with_mods(t.key, s.mods));
      e.append(t.bytes);
      e.append({&s.final_byte, 1});
      table[n++] = e;
    }
    for (int m = first_modifier; m <= last_modifier; ++m) {
      FixedEntry e = fixed_entry("\x1b[", with_mods(t.key, m - 1));
      e.append(t.bytes);
      const char tail[] = {';', static_cast<char>('0' + m), '~'};
      e.append({tail, 3});
      table[n++] = e;
    }
  }
  std::sort(table.begin(), table.end(),
            [](const FixedEntry& a, const FixedEntry& b) { return a.packed < b.packed; });
  return table;
}

constexpr std::array<FixedEntry, fixed_count> fixed_table = build_fixed_table();

// Sorted as the byte strings, and no sequence is a prefix of another, so one byte at a time
// finds its key.
constexpr bool prefix_free(std::span<const FixedEntry> table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (table[i].view() <= table[i - 1].view()) return false;
    if (table[i].view().starts_with(table[i - 1].view())) return false;
  }
  return true;
}
static_assert(prefix_free(fixed_table));

// The first built-in entry not below the packed bytes.
const FixedEntry* lower_fixed(std::uint64_t q) {
  return std::lower_bound(fixed_table.begin(), fixed_table.end(), q,
                          [](const FixedEntry& e, std::uint64_t v) { return e.packed < v; });
}

}  // namespace

Found find_fixed(std::string_view bytes) {
  if (bytes.size() > packed_bytes) return {};  // longer than any built-in sequence
  const std::uint64_t q = pack(bytes);
  const FixedEntry* it = lower_fixed(q);
  if (it == fixed_table.end() || !it->starts_with(q, bytes.size())) return {};
  if (it->size != bytes.size()) return {nullptr, true};
  return {&it->key, false};
}

// Whether the built-in table holds `bytes`, a prefix of it or an extension of it: a prefix
// of `bytes` sorts at or just before it (anything between would extend the prefix).
bool overlaps_fixed(std::string_view bytes) {
  const std::uint64_t q = pack(bytes);
  const FixedEntry* it = lower_fixed(q);
  if (bytes.size() <= packed_bytes && it != fixed_table.end() && it->starts_with(q, bytes.size()))
    return true;
  const auto begins = [&](const FixedEntry* e) {
    return e->size <= bytes.size() && (q & first_bytes(e->size)) == e->packed;
  };
  return (it != fixed_table.end() && begins(it)) || (it != fixed_table.begin() && begins(it - 1));
}

}  // namespace sqf::key_table
