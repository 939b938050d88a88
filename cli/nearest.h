// "Did you mean": the names nearest to a word a person mistyped, by edit
// distance, so that an unknown command, option or field can be answered
// with the few names that were probably meant.
#ifndef KJOBS_CLI_NEAREST_H_
#define KJOBS_CLI_NEAREST_H_

#include <string>
#include <vector>

namespace kjobs {

// The names of candidates closest to word (ignoring case), nearest first and
// at most three. A name is near when at most a third of the longer of the two
// must be edited, or when word (three letters or more) begins it; a name equal
// to word is not offered.
std::vector<std::string> NearestNames(std::string const& word,
                                      std::vector<std::string> const& candidates);

// "; did you mean a or b?" for the nearest names, empty when there are none.
std::string DidYouMean(std::string const& word, std::vector<std::string> const& candidates);

}  // namespace kjobs

#endif  // KJOBS_CLI_NEAREST_H_
