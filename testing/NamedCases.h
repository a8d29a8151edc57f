// The cases of a parameterised test go by their Name: in the test's name (CaseName, gtest's
// name generator) and in a failure's message, which would otherwise dump the case's bytes. A
// test file takes the printing into its own namespace: `using named_cases::operator<<;`.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace named_cases {
template <typename Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(os << c.Name) {
    return os << c.Name;
}
} // namespace named_cases

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.Name);
    }
};
