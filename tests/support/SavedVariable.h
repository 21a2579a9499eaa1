#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// An environment variable as a test found it, set back (or removed again) when the object ends,
// whatever the test did to it meanwhile.

namespace Vemar::Testing {

class SavedVariable
{
public:
    explicit SavedVariable(const char* name)
        : name_(name)
    {
        if (const char* value = std::getenv(name))
            value_ = value;
    }
    ~SavedVariable()
    {
        if (value_)
            setenv(name_.c_str(), value_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> value_;
};

} // namespace Vemar::Testing
