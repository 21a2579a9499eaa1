#pragma once

#include "support/MessageCapture.h"

namespace Vemar::DataStorage::Testing {

using Vemar::Testing::MessageCapture;

} // namespace Vemar::DataStorage::Testing
