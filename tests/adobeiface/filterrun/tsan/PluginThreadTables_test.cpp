// A plug-in whose own threads use the host's descriptor, handle, colour and ZString tables all at
// once while its main thread walks bands, run by the real Tendril: every procedure that works on a
// table (the empty-descriptor maker, the handle suite's lock, the colour's XYZ components, a
// ZString put into a descriptor among them) keeps the tables whole, answers as it must and leaves
// the run's result as the plug-in made it. Run once more under ThreadSanitizer (Tendril and the
// plug-in built with it), where a race in Tendril ends it at once with ThreadSanitizer's exit code
// and its report on Tendril's standard error.

#include "BlockSamples.h"
#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::DataStorage;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int32_t kSide = 256;
constexpr int kRuns = 3;

class PluginThreadTablesTest : public Testing::TendrilTest
{
};

TEST_F(PluginThreadTablesTest, ThePluginsThreadsShareTheHostsTablesAndTheResultComesBackWhole)
{
    PeerDocument doc = Testing::rgb8Document(kSide, kSide);
    for (uint32_t k = 0; k < 3; ++k)
        doc.channels.push_back(BlockSamples::randomChannel(kSide * kSide, ChannelType_u8, 31 + k));
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        std::remove(reportPath().c_str());
        TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        const auto result = Tessaly::RunFilterThroughTendril(
            peer, VEMAR_TENDRIL_PATH, VEMAR_SHARED_TABLES_PLUGIN_PATH, "SharedTables", doc);
        ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(reportPath());
        EXPECT_EQ(peer.waitTendrilExit(60000), std::optional<int>(0)) << readFile(stderrPath());
        EXPECT_EQ(readFile(stderrPath()).find("ThreadSanitizer"), std::string::npos) << readFile(stderrPath());
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
        EXPECT_EQ(result->result, 0);
        const std::string report = readFile(reportPath());
        EXPECT_TRUE(std::regex_match(report, std::regex("rounds \\d+\nwrong answers 0\ndone\n"))) << report;
        ASSERT_EQ(result->blocks.size(), 4u) << report;
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "channel " << k);
            const auto& in = doc.channels[k];
            const auto& out = result->blocks[k];
            ASSERT_EQ(out.size(), in.size());
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], uint8_t(255 - in[i])) << "at sample " << i;
        }
    }
}

} // namespace
