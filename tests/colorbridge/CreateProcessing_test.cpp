#include "colorbridge/CreateProcessing.h"

#include "colorbridge/ColorFormatBridge.h"

#include "colorbridge/DynamicProcessor.h"
#include "colorbridge/ProfileManager.h"
#include "colorbridge/StaticProcessor.h"
#include "colorbridge/XFormManager.h"

#include "colorbridge/ColorBridgeTesting.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace Vemar::DataStorage;
using Vemar::CMM::cProcessing;
using Vemar::CMM::cProfile;
using Vemar::CMM::cXForm;
using Vemar::DataStorage::Testing::FormatOf;
using Vemar::DataStorage::Testing::Named;
using Vemar::DataStorage::Testing::RefProfile;
using Vemar::Testing::MessageCapture;

namespace {

const std::vector<ChannelId> RGB = {ChannelId_Red, ChannelId_Green, ChannelId_Blue};
const std::vector<ChannelId> RGBA = {ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha};
const std::vector<ChannelId> BGRA = {ChannelId_Blue, ChannelId_Green, ChannelId_Red, ChannelId_Alpha};
const std::vector<ChannelId> CMYK = {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black};
const std::vector<ChannelId> Lab = {ChannelId_L, ChannelId_A, ChannelId_B};

enum class Kind
{
    None,
    Static,
    Dynamic
};

Kind KindOf(const cProcessing::ptr_t& p)
{
    if (!p)
        return Kind::None;
    return dynamic_cast<cDefCMMProcessing*>(p.get()) ? Kind::Dynamic : Kind::Static;
}

} // namespace

TEST(CreateProcessing, FactoryDecisions)
{
    const cProfile::ptr_t srgb = Named("*sRGB");
    struct Case
    {
        const char* what;
        PixelFormat in;
        cProfile::ptr_t pin;
        PixelFormat out;
        cProfile::ptr_t pout;
        Kind kind;
    };
    const Case cases[] = {
        {"same profile, same model", FormatOf(RGB, -1), srgb, FormatOf(BGRA, -2), srgb, Kind::None},
        {"default equals the given profile", FormatOf(RGB, -1), nullptr, FormatOf(RGB, -1), srgb, Kind::None},
        {"no profile on either side, same model", FormatOf(RGB, -1), nullptr, FormatOf(RGB, -3), nullptr, Kind::None},
        {"single extra channel without profile", FormatOf({ChannelId_Mask}, -1), nullptr, FormatOf(RGB, -1), srgb,
            Kind::None},
        {"RGBA 8 to CMYK 16", FormatOf(RGBA, -1), nullptr, FormatOf(CMYK, -2), nullptr, Kind::Static},
        {"BGRA 8 to Lab 8", FormatOf(BGRA, -1), nullptr, FormatOf(Lab, -1), nullptr, Kind::Dynamic},
        {"float RGB to Gray 8", FormatOf(RGB, -3), nullptr, FormatOf({ChannelId_Gray}, -1), nullptr, Kind::Dynamic},
        {"Lab 16 to float Lab", FormatOf(Lab, -2), nullptr, FormatOf(Lab, -3), Named("*LabD65"), Kind::Dynamic},
        {"RGB 8 to RGB 16 between profiles", FormatOf(RGB, -1), nullptr, FormatOf(RGB, -2),
            cManagerCMM_Profile::Instance()->ConstantProfile(RefProfile("Rec709.icm")), Kind::Static},
        {"Indexed has no word", FormatOf({ChannelId_Indexed}, -1), nullptr, FormatOf(RGB, -1), nullptr, Kind::None},
        {"two extras", FormatOf({ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha, ChannelId_Mask}, -1),
            nullptr, FormatOf(CMYK, -1), nullptr, Kind::None},
    };
    for (const Case& c : cases) {
        MessageCapture capture;
        EXPECT_EQ(KindOf(CreateProcessing(c.in, c.pin, c.out, c.pout, -1, -1, -1)), c.kind) << c.what;
    }
    const cProcessing::ptr_t p = CreateProcessing(FormatOf(RGBA, -1), nullptr, FormatOf(CMYK, -2), nullptr, -1, -1, -1);
    EXPECT_TRUE((dynamic_cast<tDefCMMProcessing<0x60099, 0x80022>*>(p.get())));
    EXPECT_EQ(p->refCount(), 1);
}

TEST(CreateProcessing, MixedElementTypesAreRefusedWithAMessage)
{
    PixelFormat mixed;
    mixed.clear();
    mixed.append(ChannelId_Red, -1);
    mixed.append(ChannelId_Green, -1);
    mixed.append(ChannelId_Blue, -2);
    mixed.reindex();
    MessageCapture capture;
    EXPECT_FALSE(CreateProcessing(mixed, nullptr, FormatOf(CMYK, -1), nullptr, -1, -1, -1));
    ASSERT_EQ(MessageCapture::messages().size(), 1u);
    EXPECT_EQ(MessageCapture::messages()[0], "Not identical pixel type in Vemar pixel format not supported\n");
}

TEST(CreateProcessing, WordsTheProcessorsCannotServe)
{
    const cProfile::ptr_t srgb = Named("*sRGB");
    const cProfile::ptr_t lab = Named("*Lab");
    struct Case
    {
        uint32_t in;
        uint32_t out;
    };
    const Case refused[] = {
        {0x60019 | 0x1000, 0x40019}, // planar
        {0x60019, 0x40019 | 0x1000}, {0x60019 | 0x2000, 0x40019}, // flavour
        {0x60019 + 0x100, 0x40019}, // two extras
        {0x60019, 0x40019 + 0x180}, // three extras
    };
    for (const Case& c : refused) {
        const cXForm::ptr_t x(new cXForm(srgb.get(), c.in, lab.get(), c.out, 0, 0x40));
        ASSERT_TRUE(x->IsValid()) << std::hex << c.in << " " << c.out;
        MessageCapture capture;
        EXPECT_FALSE(MakeFormatPairProcessing(x)) << std::hex << c.in << " " << c.out;
        ASSERT_EQ(MessageCapture::messages().size(), 1u);
        EXPECT_EQ(MessageCapture::messages()[0], "Pixel format not supported\n");
    }
    MessageCapture capture;
    EXPECT_FALSE(MakeFormatPairProcessing(cXForm::ptr_t(new cXForm)));
    EXPECT_FALSE(MakeFormatPairProcessing(nullptr));
    ASSERT_EQ(MessageCapture::messages().size(), 2u);
    EXPECT_EQ(MessageCapture::messages()[0], "XForm not valid\n");
}

// The processor keeps its transform alive after the cache lets go of it.
TEST(CreateProcessing, ProcessorOutlivesTheCache)
{
    const cProcessing::ptr_t p = CreateProcessing(FormatOf(RGB, -1), nullptr, FormatOf(Lab, -1), nullptr, -1, -1, -1);
    ASSERT_TRUE(p);
    cManagerCMM_Profile::Instance()->SetProfile("*Dropper", Named("*XYZ"));
    cManagerCMM_Profile::Instance()->RemoveProfile("*Dropper"); // drops every cached transform
    EXPECT_EQ(cManagerCMM_XForm::Instance()->CacheSize(), 0);
    const uint8_t white[3] = {255, 255, 255};
    uint8_t out[3] = {};
    p->Process(white, out, 1);
    EXPECT_GE(out[0], 253);
    EXPECT_NEAR(out[1], 128, 2);
    EXPECT_NEAR(out[2], 128, 2);
}

// Formats from outside: any list of channels and element types. Whenever a processor results, it
// reads and writes exactly the pixel sizes of the two formats the caller gave, and the formats the
// bridge lays out for its words have the same sizes.
TEST(CreateProcessing, ProcessorsNeverLeaveTheCallersPixels)
{
    const uint32_t seed = 0x15B;
    std::mt19937 rng(seed);
    const std::vector<ChannelId> models[] = {{ChannelId_Gray}, RGB, CMYK, Lab};
    const ChannelType types[] = {-1, -2, -3, -4, 2};
    auto randomFormat = [&]() {
        std::vector<ChannelEntry> entries;
        const ChannelType type = types[rng() % 3 + (rng() % 6 == 0 ? 1 : 0)];
        for (ChannelId id : models[rng() % 4])
            entries.push_back({id, type});
        const int extras = int(rng() % 3);
        for (int e = 0; e < extras; ++e) {
            const ChannelId id
                = rng() % 6 == 0 ? ChannelId(rng() % 25) : (rng() % 4 == 0 ? 0 : ChannelId(13 + rng() % 12));
            entries.push_back({id, rng() % 8 == 0 ? types[rng() % 5] : type});
        }
        if (rng() % 2)
            std::reverse(entries.begin(), entries.end());
        if (rng() % 3 == 0)
            std::rotate(entries.begin(), entries.begin() + 1, entries.end());
        if (rng() % 9 == 0)
            std::swap(entries[0], entries[entries.size() / 2]);
        entries.push_back({ChannelId_End, 0});
        PixelFormat f;
        f.clear();
        f.assign(entries.data());
        return f;
    };
    const cProfile::ptr_t profiles[] = {nullptr, Named("*sRGB"), Named("*LabD65")};
    MessageCapture quiet;
    int made = 0;
    for (int i = 0; i < 3000; ++i) {
        const PixelFormat in = randomFormat();
        const PixelFormat out = randomFormat();
        const cProcessing::ptr_t p = CreateProcessing(in, profiles[rng() % 3], out, profiles[rng() % 3], -1, -1, 0x40);
        if (!p)
            continue;
        ++made;
        const cXForm* x = p->Transform();
        ASSERT_EQ(Vemar::CMM::ColorFormat::PixelSize(x->InputFormat()), in.pixelSize())
            << "seed " << seed << " case " << i;
        ASSERT_EQ(Vemar::CMM::ColorFormat::PixelSize(x->OutputFormat()), out.pixelSize())
            << "seed " << seed << " case " << i;
        EXPECT_EQ(PixelFormatFromColorFormat(x->InputFormat()).pixelSize(), in.pixelSize()) << "case " << i;
        EXPECT_EQ(PixelFormatFromColorFormat(x->OutputFormat()).pixelSize(), out.pixelSize()) << "case " << i;
        // Exactly sized heap buffers: the sanitizer reports any access past them.
        const int count = 5;
        std::vector<uint8_t> src(size_t(in.pixelSize()) * count, 0x3C);
        std::vector<uint8_t> dst(size_t(out.pixelSize()) * count);
        p->Process(src.data(), dst.data(), count);
    }
    EXPECT_GT(made, 100);
}
