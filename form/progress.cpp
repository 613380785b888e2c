#include "form/progress.hpp"

#include "form/application_file.hpp"

namespace sqf::form {

namespace {

// "question 6 (Networks)", "question 15 (voucher 2)".
std::string question_name(const Question& question) {
  std::string_view name = question.label.text;
  while (!name.empty() && (name.back() == ' ' || name.back() == ':')) name.remove_suffix(1);
  std::string text = "question " + std::to_string(&question - questions.data() + 1) + " (";
  if (question.section == Section::vouchers) text += "voucher ";
  text += name;
  text += ')';
  return text;
}

std::string answers_kept(int answers, bool lost) {
  const std::string count = answers == 0   ? "no answer yet"
                            : answers == 1 ? "its first answer"
                                           : "its first " + std::to_string(answers) + " answers";
  return lost ? "at most " + count + ": a failed write lost the rest" : count;
}

}  // namespace

std::string Progress::end_note(bool input_ended) const {
  const std::string file(application_name);
  switch (stage_) {
    case Stage::none:
    case Stage::closed:
      return "";
    case Stage::taken_back:
      return "sqf-app: Application abandoned: " + question_name(*asked_) +
             " was left empty; this run's answers were taken back and " + file +
             " is as it was before the run";
    case Stage::taking_back:
      return "sqf-app: " + file +
             " could not be put back as it was before the run: it may end with part of this "
             "run's application";
    case Stage::whole:
      if (lost_) break;
      if (input_ended)
        return "sqf-app: Standard input ended at the closing pause, after this run's "
               "application was written whole: " +
               file + " holds it";
      return "sqf-app: Stopped at the closing pause: " + file +
             " holds this run's application whole";
    case Stage::started:
      break;
  }
  std::string note = "sqf-app: ";
  if (input_ended && asked_ != nullptr)
    note += "Standard input ended at " + question_name(*asked_) + ": ";
  note += file + " now ends with an unfinished application (" + answers_kept(answers_, lost_) +
          "); take it out before sending the file";
  return note;
}

}  // namespace sqf::form
