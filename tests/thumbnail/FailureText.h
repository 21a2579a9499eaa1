#pragma once

// The text of the exception a call throws, for the reader's tests.

#include <exception>
#include <string>
#include <utility>

namespace VemarTest {

// Runs f; returns what() of the exception it throws, or "no failure" when it returns.
template <typename F> std::string failureText(F&& f)
{
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace VemarTest
