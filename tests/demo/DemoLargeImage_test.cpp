// An image larger than the memory its pixels would take flat: the demo holds what it reads as
// Tessaly holds a document, in the image store's tiles, from the reader's rows to the document it
// sends and back from the result to the PNG it writes, so a huge image of one value costs it no more
// than its buffers. Its peak resident size is looked at while it runs. (The interlaced image and
// the one with an alpha channel: DemoLargeInterlaced_test, DemoLargeAlpha_test.)

#include "demo/OneValueImage.h"

#include <gtest/gtest.h>

namespace {

using DemoLargeImage = Vemar::Testing::DemoOneValueImage;

TEST_F(DemoLargeImage, AnImageOfOneValueCostsNoMoreThanTheBuffersAroundItsTiles)
{
    expectOnlyTheBuffersCost(false);
}

} // namespace
