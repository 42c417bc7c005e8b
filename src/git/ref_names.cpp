/*
 * Decides whether a caller's text is a valid git branch name without running git.
 * is_valid_branch_name rejects a leading "-" and "HEAD", then prefixes "refs/heads/" and applies
 * the full-ref check: whole-name patterns, a per-byte table of forbidden characters, and a test of
 * each slash-separated component. The two check functions run the same test and differ only in the
 * message they return.
 */
#include "git/ref_names.h"

#include <array>

namespace zarn {
namespace {

// Characters no ref may hold anywhere: controls, space and those git gives a meaning in
// revisions and refspecs.
constexpr std::array<bool, 128> kForbidden = [] {
  std::array<bool, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<size_t>(c)] = true;
  table[0x7f] = true;
  for (char c : std::string_view(" ~^:?*[\\")) table[static_cast<size_t>(c)] = true;
  return table;
}();

bool is_valid_component(std::string_view component) {
  return !component.empty() && component.front() != '.' && !component.ends_with(".lock");
}

// The rules of git's check_refname_format, applied to a full ref name.
bool is_valid_ref_name(std::string_view ref) {
  if (ref.empty() || ref == "@" || ref.back() == '.') return false;
  if (ref.find("..") != std::string_view::npos || ref.find("@{") != std::string_view::npos) {
    return false;
  }
  // Bytes of 128 and above are never looked up, so UTF-8 text such as "é" passes.
  for (unsigned char c : ref) {
    if (c < kForbidden.size() && kForbidden[c]) return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t slash = ref.find('/', start);
    // On the last component slash is npos, and substr with that huge length takes the rest of the
    // name. Empty components catch "a//b", "/a" and "tail/".
    if (!is_valid_component(ref.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

bool is_valid_branch_name(std::string_view name) {
  if (name.empty() || name.front() == '-' || name == "HEAD") return false;
  return is_valid_ref_name("refs/heads/" + std::string(name));
}

Status check_branch_name(std::string_view name) {
  if (is_valid_branch_name(name)) return {};
  return Error{"Invalid branch name \"" + std::string(name) +
               "\": git does not allow it as a branch name."};
}

Status check_base_branch(std::string_view name) {
  if (is_valid_branch_name(name)) return {};
  return Error{"Invalid base branch \"" + std::string(name) +
               "\": git does not allow it as a branch name."};
}

}  // namespace zarn
