#ifndef QUORVIN_TESTS_OPTIONS_OPTIONSFIXTURE_H
#define QUORVIN_TESTS_OPTIONS_OPTIONSFIXTURE_H

#include <string>

namespace optionstest {
// The folder that HOME and the XDG folders point into for this process.
extern std::string gRoot;
}  // namespace optionstest

#endif
