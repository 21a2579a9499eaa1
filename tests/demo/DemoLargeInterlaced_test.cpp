// An interlaced image larger than the memory its pixels would take flat, of one value: its passes
// go through the image store's tiles as the plain image's rows do (DemoLargeImage_test), and cost
// the demo no more than its buffers.

#include "demo/OneValueImage.h"

#include <gtest/gtest.h>

namespace {

using DemoLargeInterlaced = Vemar::Testing::DemoOneValueImage;

TEST_F(DemoLargeInterlaced, AnInterlacedImageOfOneValueCostsNoMoreThanTheBuffersAroundItsTiles)
{
    expectOnlyTheBuffersCost(true);
}

} // namespace
