#pragma once

#include <cctype>
#include <string>

namespace Vemar::Testing {

// A text as a test's name: every character other than a letter or a digit turned into '_'.
inline std::string TestName(std::string text)
{
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

// The name of a parameterised case whose parameter has a `name`, as a test's name.
struct CaseTestName
{
    template <typename Info> std::string operator()(const Info& info) const { return TestName(info.param.name); }
};

} // namespace Vemar::Testing
