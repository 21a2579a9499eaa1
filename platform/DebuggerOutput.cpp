#include "platform/DebuggerOutput.h"

#include "platform/StandardError.h"

namespace Vemar::Platform {

void writeDebuggerOutput(const std::string& text)
{
    prepareStandardError();
    writeStandardError(text.data(), text.size(), StandardErrorWait::UnlessStuck);
}

} // namespace Vemar::Platform
