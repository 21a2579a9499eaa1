#pragma once

#include "tools/demo/image/DemoImage.h"

#include <QImage>

#include <optional>
#include <string>
#include <vector>

// From what Qt's readers give to a DemoImage that keeps the file's kind as Qt's format tells it:
// gray or RGB, 16 bits when the image has them, alpha when it has any, and a note when a palette
// was expanded.

namespace Vemar::Demo {

// Nothing, with the reason, when memory runs out. rows, when given, names for each row of the
// DemoImage the row of Qt's image that holds it (a 1-bit image takes none).
std::optional<DemoImage> FromQImage(
    const QImage& image, const std::string& formatName, std::string& error, const std::vector<int32_t>& rows = {});

// While one lives, Qt's messages of every thread (libpng's warnings about the file, the colour
// engine's complaints about a profile) are kept here instead of going to the terminal, to be told
// in the demo's own words or when they explain a failure. The innermost of nested captures takes
// them.
class CapturedMessages
{
public:
    CapturedMessages();
    ~CapturedMessages();
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    std::vector<std::string> lines() const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    std::vector<std::string> lines_;
    QtMessageHandler previous_ = nullptr;
    CapturedMessages* outer_ = nullptr;
};

} // namespace Vemar::Demo
