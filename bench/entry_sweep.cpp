// The terminfo database swept: for each name given, the whole form answered through on an
// 80 x 43 pty with TERM set to it, each of the first answers edited with one of the entry's
// own key strings (khome, kbs, kcub1 with kend, kich1, kdch1), the application file compared
// with the same script's under xterm-256color, the output audited against the entry (see
// tests/support/entry_audit.hpp) and the terminal's settings compared with those found; or
// the run refused with its reason. A run that fails is made again with plain typing, to
// tell a key string taken for another key from a fault of the drawing. One line a name:
// NAME, TAB, works | refused | fails, TAB, the cause, TAB, the detail. bench/sweep.sh runs
// it over `toe -a` and counts.

#include <termios.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "charset/charset.hpp"
#include "support/entry_audit.hpp"
#include "support/files.hpp"
#include "support/pty_session.hpp"
#include "terminfo/description.hpp"
#include "terminfo/entry.hpp"
#include "terminfo/terminfo.hpp"

namespace {

using namespace sqf;
using namespace sqf::test;

const std::vector<std::string> answers = {
    "Quill Point", "1:234/56", "Opus 1.10",  "ANSI Guild", "USR 14400", "FidoNet",
    "3 years",     "40%",      "Mara",       "Mara Penn",  "415",       "555-0199",
    "Oakland, CA", "Inkwell",  "Paper Moon", "",           "Nib",       "Blotter"};

struct Keys {
  std::string home, backspace, left, end, insert, del;
};

// Whether a key string starts as typed text: a printable byte, or under the sweep's UTF-8
// locale one that begins a character. An 8-bit set's high bytes may begin the entry's keys.
bool starts_as_text(std::string_view k, const Charset& set) {
  const auto first = static_cast<unsigned char>(k[0]);
  if (first < 0x80) return first >= 0x20 && first < 0x7F;
  return set.kind == CharsetKind::utf8 && first >= 0xC2 && first <= 0xF4;
}

// The strings the terminal sends: terminfo stores a NUL as 0200. A key the program's rule
// gives to another key is left out (its edit typed plainly), since the terminal cannot send
// it apart: one starting with CR, HT, BS or ETX (Enter, Tab, Backspace, the break), one
// whose string an earlier key of the list already has (adm3a's Left is its Backspace, ^H),
// one starting as typed text (hmod1's Home ~^R) and one starting with Esc Esc
// (tw100's Home), the Alt form of a key.
Keys entry_keys(const std::string& term) {
  const CurrentTerminfo entry(term.c_str());
  const Charset set = choose_charset(
      CharsetOption::locale,
      entry.loaded() && acsc_is_cp437(CurrentTerminfo::string_capability("acsc")), "UTF-8");
  std::vector<std::string> taken;
  const auto key = [&](const char* name, std::string_view protected_starts = "\r\t\b\x03") {
    std::string k = entry.loaded() ? CurrentTerminfo::string_capability(name) : std::string();
    for (char& c : k)
      if (c == '\x80') c = '\0';
    if (k.empty() || protected_starts.find(k[0]) != std::string_view::npos ||
        starts_as_text(k, set) || k.starts_with("\x1b\x1b") ||
        std::find(taken.begin(), taken.end(), k) != taken.end())
      return std::string();
    taken.push_back(k);
    return k;
  };
  Keys k;
  k.backspace = key("kbs", "\r\t\x03");  // ^H is its own Backspace
  k.left = key("kcub1");
  k.home = key("khome");
  k.end = key("kend");
  k.insert = key("kich1");
  k.del = key("kdch1");
  return k;
}

// Every answer and the last Enter, the first five edited with the entry's keys where it has
// them; the answers come out the same either way.
std::string typed(const Keys& k, bool with_keys) {
  std::vector<std::string> t(answers.begin(), answers.end());
  if (with_keys) {
    if (!k.home.empty()) t[0] = "Xuill Point" + k.home + "Q";  // overwrites the X
    if (!k.backspace.empty()) t[1] = "1:234/5x" + k.backspace + "6";
    if (!k.left.empty() && !k.end.empty()) t[2] = "Opus 1.1" + k.left + k.end + "0";
    if (!k.left.empty() && !k.insert.empty())
      t[3] = "ANSI Gild" + k.left + k.left + k.left + k.insert + "u";
    if (!k.left.empty() && !k.del.empty()) t[4] = "USR 144000" + k.left + k.del;
  }
  std::string s;
  for (const std::string& a : t) s += a + "\r";
  return s + "\r";
}

struct Outcome {
  std::string verdict;  // works, refused, fails
  std::string cause;
  std::string detail;
  std::string file;  // the application file, for the reference run
};

std::string first_line(std::string s) {
  if (const std::size_t nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
  return s;
}

Outcome run(const std::string& term, bool with_keys, const std::string* reference) {
  const TempDir dir("sqf-sweep");
  copy_title_image(dir.path());
  SessionOptions options;
  options.folder = dir.path();
  options.environment = {"TERM=" + term, "LANG=C.UTF-8", "PATH=/usr/bin:/bin",
                         "HOME=" + dir.path().string()};
  Session s(options);
  const bool raw =
      s.wait_for([&] { return !s.running() || (s.termios_now().c_lflag & ICANON) == 0; }, 10s);
  if (!s.running()) {
    const std::optional<Exit> exit = s.wait_exit();
    const std::string why = first_line(s.stderr_text());
    if (exit && exit->status == 1 && why.find("cannot place the cursor") != std::string::npos)
      return {"refused", "cannot place the cursor", why, ""};
    return {"fails", "ended at start", why, ""};
  }
  if (!raw) return {"fails", "no raw mode", "", ""};
  s.send(typed(entry_keys(term), with_keys));
  const std::optional<Exit> exit = s.wait_exit(15s);
  if (!exit) return {"fails", "hangs", "", ""};
  const std::string file = read_file(dir.path() / "SQF-APP.APP").value_or("");
  if (*exit != Exit::with_status(0)) {
    std::ostringstream status;
    status << *exit;
    return {"fails", status.str(), first_line(s.stderr_text()), file};
  }
  if (reference != nullptr && file != *reference)
    return {"fails", "application file differs", "", file};
  const TerminalDescription entry = read_entry(term.c_str(), nullptr).description;
  std::vector<std::string> questions;
  if (entry.speaks_ansi())
    questions = {"\x1b[>c", "\x1bP$q q\x1b\\", entry.identify.empty() ? "\x1b[c" : entry.identify};
  if (std::string fault = EntryAudit(entry, questions).fault(s.output()); !fault.empty()) {
    const std::size_t at = fault.find(" at byte");
    return {"fails", "audit: " + fault.substr(0, at),
            fault.substr(at == std::string::npos ? 0 : at), file};
  }
  if (const std::string d = termios_difference(s.termios_before(), s.termios_now()); !d.empty())
    return {"fails", "terminal settings not handed back", d, file};
  return {"works", "", "", file};
}

}  // namespace

int main(int argc, char** argv) {
  const Outcome reference = run("xterm-256color", true, nullptr);
  if (reference.verdict != "works") {
    std::cerr << "entry_sweep: the xterm-256color run fails: " << reference.cause << " "
              << reference.detail << "\n";
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string term = argv[i];
    Outcome o = run(term, true, &reference.file);
    if (o.verdict == "fails") {
      // The same with plain typing: where that works, the entry's key strings are the cause.
      const Outcome plain = run(term, false, &reference.file);
      if (plain.verdict == "works")
        o = {"fails", "entry key strings (" + o.cause + ")", o.detail, ""};
    }
    std::cout << term << '\t' << o.verdict << '\t' << o.cause << '\t' << o.detail << std::endl;
  }
  return 0;
}
