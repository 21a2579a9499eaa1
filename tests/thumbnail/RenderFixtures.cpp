#include "thumbnail/RenderFixtures.h"

#include "thumbnail/StandInColour.h"

#include <utility>

namespace VemarTest {

namespace {

ImagePlan image(std::vector<int> ids, int elementType, std::uint32_t width, std::uint32_t height)
{
    ImagePlan plan;
    for (int id : ids)
        plan.channels.push_back(PatternChannel(id, elementType, width, height, id));
    return plan;
}

// The 8-bit form of sample i of a channel as rendering converts it (16-bit keeps the high byte).
std::uint8_t sample8(const ChannelPlan& c, std::size_t i)
{
    return c.elementType == -2 ? c.samples[2 * i + 1] : c.samples[i];
}

// The pixels an unscaled image gives: its model's channels through the stand-in (colour type), or
// copied when type is 0; alpha from channel 13 or 255.
Bytes expectedPixels(const ImagePlan& plan, std::vector<int> model, int type)
{
    const ChannelPlan* channels[4] = {};
    const ChannelPlan* alpha = nullptr;
    for (const ChannelPlan& c : plan.channels) {
        for (std::size_t m = 0; m < model.size(); ++m) {
            if (c.id == model[m])
                channels[m] = &c;
        }
        if (c.id == 13)
            alpha = &c;
    }
    const std::size_t count = std::size_t(plan.channels[0].width) * plan.channels[0].height;
    Bytes pixels;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t samples[4] = {};
        for (std::size_t m = 0; m < model.size(); ++m)
            samples[m] = sample8(*channels[m], i);
        std::uint8_t rgb[3] = {samples[0], samples[1], samples[2]};
        if (type != 0)
            StandInPixel(samples, type, rgb);
        pixels.insert(pixels.end(), {rgb[2], rgb[1], rgb[0], alpha ? sample8(*alpha, i) : std::uint8_t(255)});
    }
    return pixels;
}

RenderFixture drawn(std::string name, const DocumentPlan& plan, std::int32_t size, std::int32_t width,
    std::int32_t height, Bytes pixels = {})
{
    return {std::move(name), WriteDocument(plan), size, true, width, height, std::move(pixels)};
}

RenderFixture refused(std::string name, const Bytes& document, std::int32_t size)
{
    return {std::move(name), document, size, false, 0, 0, {}};
}

} // namespace

ChannelPlan PatternChannel(int id, int elementType, std::uint32_t width, std::uint32_t height, int seed)
{
    ChannelPlan c;
    c.id = id;
    c.elementType = elementType;
    c.width = width;
    c.height = height;
    c.samples = PatternSamples(elementType, width, height, seed);
    return c;
}

std::vector<RenderFixture> RenderFixtures()
{
    const std::vector<int> rgb = {2, 3, 4};
    std::vector<RenderFixture> fixtures;
    {
        DocumentPlan plan;
        plan.full = image(rgb, -1, 70, 40);
        fixtures.push_back(drawn("rgb8", plan, 300, 70, 40, expectedPixels(plan.full, rgb, 2)));
        fixtures.push_back(refused("size0", WriteDocument(plan), 0));
        plan.full = image(rgb, -2, 70, 40);
        fixtures.push_back(drawn("rgb16", plan, 300, 70, 40, expectedPixels(plan.full, rgb, 2)));
        plan.full = image({2, 3, 4, 13}, -1, 1000, 500);
        fixtures.push_back(drawn("rgb-alpha-fitted", plan, 256, 256, 128));
        plan.full = image(rgb, -3, 2000, 3);
        fixtures.push_back(drawn("rgb-float-thin", plan, 257, 257, 1));
    }
    {
        DocumentPlan plan;
        plan.full = image({1, 13}, -1, 65, 66);
        fixtures.push_back(drawn("gray8-alpha", plan, 300, 65, 66, expectedPixels(plan.full, {1}, 1)));
        plan.full = image({5, 6, 7, 8}, -1, 33, 70);
        fixtures.push_back(drawn("cmyk8", plan, 300, 33, 70, expectedPixels(plan.full, {5, 6, 7, 8}, 7)));
        plan.full = image({9, 10, 11}, -1, 64, 64);
        fixtures.push_back(drawn("lab8", plan, 300, 64, 64, expectedPixels(plan.full, {9, 10, 11}, 5)));
        plan.full = image({12}, -1, 30, 20);
        fixtures.push_back(drawn("indexed", plan, 300, 30, 20, Bytes(30 * 20 * 4, 0)));
    }
    {
        // An embedded profile in the first of two descriptors, while the index names a sixth.
        DocumentPlan plan;
        plan.full = image(rgb, -1, 20, 10);
        plan.profile = Bytes(200, 0x11);
        plan.descriptorCount = 2;
        plan.descriptorIndex = 5;
        fixtures.push_back(drawn("embedded-profile", plan, 300, 20, 10, expectedPixels(plan.full, rgb, 2)));
    }
    {
        // Small requests take the stored preview, whatever its size; larger ones the full image.
        DocumentPlan plan;
        plan.full = image(rgb, -1, 300, 200);
        plan.preview = image(rgb, -1, 40, 30);
        fixtures.push_back(drawn("preview-256", plan, 256, 40, 30, expectedPixels(*plan.preview, rgb, 0)));
        fixtures.push_back(drawn("preview-257", plan, 257, 257, 171));
        plan.preview = image(rgb, -2, 40, 30); // wider samples are drawn from their 8-bit form
        fixtures.push_back(drawn("preview-16bit", plan, 256, 40, 30, expectedPixels(*plan.preview, rgb, 0)));
        plan.preview = image({1}, -1, 40, 30); // a gray preview has no path without a profile
        fixtures.push_back(drawn("preview-gray", plan, 100, 40, 30, Bytes(40 * 30 * 4, 0)));
    }
    {
        DocumentPlan plan;
        plan.full = image(rgb, -1, 20, 10);
        plan.descriptorCount = 0;
        fixtures.push_back(refused("no-descriptor", WriteDocument(plan), 300));
        plan.descriptorCount = 1;
        plan.full = {};
        fixtures.push_back(refused("no-full-image", WriteDocument(plan), 300));
        fixtures.push_back(refused("empty-directory", BuildDocument(0, {}), 300));
    }
    return fixtures;
}

} // namespace VemarTest
