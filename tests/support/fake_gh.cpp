/*
 * Installs the fake-gh fixture as gh under a temporary HOME and controls it through files beside
 * it. answer() writes one .stdout, .stderr and .status file per command. calls() reads the
 * numbered records found in gh-calls.
 */
#include "support/fake_gh.h"

#include <filesystem>
#include <string_view>

namespace zarn::testing {

namespace fs = std::filesystem;

// home_ is declared before home_variable_, so the folder exists before HOME is set to it.
FakeGh::FakeGh() : home_variable_("HOME", home_.path()) {
  fs::create_directories(home_.path() + "/.local/bin");
  fs::copy_file(std::string(ZARN_FIXTURES_DIR) + "/fake-gh", path());
}

std::string FakeGh::answer_stem(const std::string& command) const {
  std::string name = command;
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  // "pr view" gives the stem .../gh-pr-view.
  return home_.path() + "/.local/bin/gh-" + name;
}

void FakeGh::answer(const std::string& command, const std::string& standard_output, int exit_status,
                    const std::string& standard_error) {
  const std::string stem = answer_stem(command);
  write_file(stem + ".stdout", standard_output);
  write_file(stem + ".stderr", standard_error);
  write_file(stem + ".status", std::to_string(exit_status));
}

std::vector<FakeGh::Call> FakeGh::calls() const {
  std::vector<Call> calls;
  const std::string folder = home_.path() + "/.local/bin/gh-calls";
  // Records are numbered from 1, and reading stops at the first missing number.
  for (int number = 1; fs::exists(folder + "/" + std::to_string(number)); ++number) {
    const std::string recorded = read_file(folder + "/" + std::to_string(number));
    std::vector<std::string> fields;
    size_t start = 0;
    // Each field ends in a NUL, and anything after the last NUL is dropped. "/repo\0issue\0list\0"
    // gives the directory "/repo" and the args {"issue", "list"}.
    for (size_t end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1) {
      fields.push_back(recorded.substr(start, end - start));
    }
    Call call;
    if (!fields.empty()) call.working_directory = fields.front();
    call.args.assign(fields.begin() + (fields.empty() ? 0 : 1), fields.end());
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace zarn::testing
