// The colour managers from several threads at once: the profile manager's first use raced by the
// workers while the main thread creates the transform manager, then conversions on the workers
// while the main thread replaces a named profile, so the transform cache is rebuilt and dropped
// (directly, in the main thread that owns the transform manager) under the shared lock as the
// workers read it. Run under ThreadSanitizer.

#include "colorbridge/ColorBridgeTesting.h"
#include "colorbridge/ColorExchange.h"
#include "colorbridge/CreateProcessing.h"
#include "colorbridge/ProfileManager.h"
#include "colorbridge/XFormManager.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

using namespace Vemar::DataStorage;
using Vemar::CMM::cProcessing;
using Vemar::CMM::cProfile;
using Vemar::DataStorage::Testing::FormatOf;

TEST(ColorBridgeStress, ConcurrentUseAndProfileChanges)
{
    // Whatever the managers log under the race is not what this test checks; keep it out of the output.
    const Vemar::Testing::MessageCapture quiet;
    // Qt takes the first thread that asks for its thread data for the main thread and keeps that
    // data reachable to the end. Asked here first, before the workers race, it is this thread's:
    // when a worker came first, the data Qt made later for this thread was left unreachable at
    // exit and the leak checker reported it, depending on which thread won.
    QThread::currentThread();
    constexpr int Workers = 4;
    std::atomic<int> ready{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> created{false};
    std::vector<cManagerCMM_Profile*> seen(Workers, nullptr);
    std::atomic<int> conversions{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Workers; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < Workers) { }
            seen[size_t(t)] = cManagerCMM_Profile::Instance();
            while (!created.load()) { }
            const PixelFormat rgb = FormatOf({ChannelId_Red, ChannelId_Green, ChannelId_Blue}, ChannelType_u8);
            const PixelFormat lab = FormatOf({ChannelId_L, ChannelId_A, ChannelId_B}, ChannelType_u16);
            const PixelFormat gray = FormatOf({ChannelId_Gray, ChannelId_Alpha}, ChannelType_f32);
            uint8_t in[3 * 16] = {};
            uint16_t out[4 * 16] = {};
            for (int i = 0; i < 3 * 16; ++i)
                in[i] = uint8_t(i * 5 + t);
            do {
                const cProfile::ptr_t screen = cManagerCMM_Profile::Instance()->ConstantProfile("*SCREEN0");
                for (const PixelFormat* target : {&lab, &gray}) {
                    const cProcessing::ptr_t p = CreateProcessing(rgb, screen, *target, nullptr, -1, -1, 0x40);
                    if (p)
                        p->Process(in, out, 16);
                }
                float pixel[2] = {};
                ColorExchange(QColor(10 * t, 20, 30)).ConvertTo(gray, nullptr, pixel);
                ++conversions;
            } while (!stop.load());
        });
    }
    while (ready.load() < Workers) { }
    cManagerCMM_XForm* xforms = cManagerCMM_XForm::Instance();
    ASSERT_NE(xforms, nullptr);
    created = true;
    cManagerCMM_Profile* profiles = cManagerCMM_Profile::Instance();
    const cProfile::ptr_t srgb = profiles->ConstantProfile("*sRGB");
    const cProfile::ptr_t xyz = profiles->ConstantProfile("*XYZ");
    for (int round = 0; round < 200 || conversions.load() < 200; ++round) {
        profiles->SetProfile("*Stress", round % 2 ? srgb : xyz);
        profiles->SetProfile("*SCREEN0", round % 3 ? srgb : xyz);
        xforms->Cleanup();
        if (round > 5000)
            break;
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    for (cManagerCMM_Profile* m : seen)
        EXPECT_EQ(m, profiles);
    EXPECT_GT(conversions.load(), 0);
}
