// The EXIF orientation as the demo finds it in a JPEG's APP1 marker or a PNG's eXIf chunk: either
// byte order, the tag among others; damaged blocks give none, and no block read past its end
// (each is passed in memory of exactly its size, which the address sanitizer guards).

#include "demo/TestImages.h"
#include "tools/demo/readers/ExifOrientation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vemar::Demo;
using namespace Vemar::Testing::DemoImages;

namespace {

int orientationOf(const std::string& block)
{
    const std::vector<uint8_t> exact(block.begin(), block.end());
    return ExifOrientation(exact.data(), exact.size());
}

TEST(ExifOrientation, IsFoundInEitherByteOrderAndDamageGivesNone)
{
    const std::string motorola = OrientationBlock(6, true);
    std::string farDirectory = motorola;
    farDirectory[7] = char(0xF0); // the directory's offset past the end
    // 64 entries claimed in a block of one: the orientation among those it holds, or not.
    std::string manyEntries = OrientationBlock(8, false);
    manyEntries[8] = char(0x40);
    std::string manyOthers = TiffBlock(false, {{0x010F, 2, 4, 0x41424300}});
    manyOthers[8] = char(0x40);
    const struct
    {
        const char* name;
        std::string block;
        int orientation;
    } cases[] = {
        {"big-endian", motorola, 6},
        {"little-endian", OrientationBlock(8, false), 8},
        {"among other tags", TiffBlock(true, {{0x010F, 2, 4, 0x41424300}, {0x0112, 3, 1, 3}, {0x0132, 2, 20, 0x200}}),
            3},
        {"no orientation", TiffBlock(false, {{0x010F, 2, 4, 0x41424300}}), 0},
        {"value 9", OrientationBlock(9, true), 0},
        {"value 0", OrientationBlock(0, false), 0},
        {"a LONG", TiffBlock(true, {{0x0112, 4, 1, 6}}), 0},
        {"two values", TiffBlock(false, {{0x0112, 3, 2, 6}}), 0},
        {"directory past the end", farDirectory, 0},
        {"entries past the end", manyOthers, 0},
        {"entries past the end, the orientation first", manyEntries, 8},
        {"not TIFF", std::string("JPEG\0\0\0\x08\0\x01", 10), 0},
        {"wrong magic number", std::string("MM\0\x2b", 4) + motorola.substr(4), 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orientationOf(c.block), c.orientation);
    }
    // Cut before the end of its one entry (at byte 22), the block gives none.
    for (std::size_t size = 0; size <= motorola.size(); ++size)
        EXPECT_EQ(orientationOf(motorola.substr(0, size)), size >= 22 ? 6 : 0) << size;
}

} // namespace
