// The nearest names to a mistyped word: optimal string alignment distance
// (a swap of two neighbours counts as one edit) over case-folded words.
#include "cli/nearest.h"

#include <algorithm>
#include <cctype>

namespace kjobs {

namespace {

std::string Folded(std::string const& word) {
  std::string folded = word;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// Edits (insert, delete, change, swap of neighbours) that turn a into b.
std::size_t Distance(std::string const& a, std::string const& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t const change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string> NearestNames(std::string const& word,
                                      std::vector<std::string> const& candidates) {
  std::string const typed = Folded(word);
  std::vector<std::pair<std::size_t, std::string>> near;
  for (std::string const& candidate : candidates) {
    std::string const name = Folded(candidate);
    std::size_t const distance = Distance(typed, name);
    // A prefix of a long name ("sess" for "sessions") is near too.
    bool const prefix = typed.size() >= 3 && name.compare(0, typed.size(), typed) == 0;
    std::size_t const longer = std::max(typed.size(), name.size());
    if (distance == 0 || (!prefix && distance * 3 > longer)) continue;
    near.emplace_back(prefix ? 0 : distance, candidate);
  }
  std::stable_sort(near.begin(), near.end(),
                   [](auto const& a, auto const& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (auto const& entry : near) {
    if (names.size() == 3) break;
    if (std::find(names.begin(), names.end(), entry.second) == names.end()) {
      names.push_back(entry.second);
    }
  }
  return names;
}

std::string DidYouMean(std::string const& word, std::vector<std::string> const& candidates) {
  std::vector<std::string> const names = NearestNames(word, candidates);
  if (names.empty()) return "";
  std::string text = "; did you mean ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text + "?";
}

}  // namespace kjobs
