// Job control as a shell does it: the form stopped hands the terminal to the shell, and
// brought back with fg it takes the terminal again, draws itself anew and goes on.

#include <dirent.h>
#include <signal.h>
#include <termios.h>

#include <fstream>
#include <string>

#include "e2e/form_script.hpp"

namespace sqf::e2e {
namespace {

// The child of `parent` that runs the program, or -1.
pid_t child_of(pid_t parent) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = read_file("/proc/" + name + "/stat").value_or("");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      found = std::stoi(name);
  }
  closedir(proc);
  return found;
}

TEST(E2eJobControl, StoppedTheFormGivesTheShellItsTerminalAndFgBringsItBack) {
  FormRun run(FormRun::Setup().with([](SessionOptions& options, const std::filesystem::path&) {
    options.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
    options.environment.push_back("PS1=shell$ ");
    options.cursor_style = 5;  // a blinking bar, which the emulator reports when asked
  }));
  Session& s = run.session();
  ASSERT_TRUE(s.wait_for([&] { return s.dump().find("shell$") != std::string::npos; })) << s.dump();
  s.send(std::string(SQF_APP_PATH) + "\r");
  ASSERT_TRUE(run.at_question(1));
  s.send("Quill");
  ASSERT_TRUE(s.wait_for_cursor({question(1).row, 18})) << s.dump();
  const pid_t app = child_of(s.pid());
  ASSERT_GT(app, 0);

  ::kill(app, SIGTSTP);
  ASSERT_TRUE(s.wait_for([&] {
    return !s.on_alternate_screen() && s.dump().find("Stopped") != std::string::npos &&
           s.cursor_visible();
  })) << s.dump();
  EXPECT_EQ(s.cursor_shape(), CursorLook::bar);  // the shell's own shape, as found

  s.send("fg\r");
  ASSERT_TRUE(s.wait_for([&] { return s.on_alternate_screen(); })) << s.dump();
  ASSERT_TRUE(s.wait_for_text(question(1).row, "Board Name: Quill")) << s.dump();
  ASSERT_TRUE(s.wait_for_cursor({question(1).row, 18})) << s.dump();
  EXPECT_EQ(s.termios_now().c_lflag & ISIG, 0u) << "raw mode not taken again";
  EXPECT_EQ(s.cursor_shape(), CursorLook::underline);

  Answers answers = sample_answers();
  s.send(answers[0].substr(5) + "\r");
  ASSERT_TRUE(run.answer_range(answers, 2, question_count));
  ASSERT_TRUE(run.at_pause());
  s.send("\r");
  ASSERT_TRUE(s.wait_for([&] { return child_of(s.pid()) < 0; })) << s.dump();
  EXPECT_EQ(run.application_file(), application_bytes(answers));
  s.send("exit\r");
  EXPECT_TRUE(s.wait_exit());
}

}  // namespace
}  // namespace sqf::e2e
