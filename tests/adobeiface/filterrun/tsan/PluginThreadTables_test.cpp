// A plug-in whose own threads use the host's descriptor, handle, colour and ZString tables all at
// once while its main thread walks bands, run by the real Tendril: every procedure that works on a
// table (the empty-descriptor maker, the handle suite's lock, the colour's XYZ components, a
// ZString put into a descriptor among them) keeps the tables whole, answers as it must and leaves
// the run's result as the plug-in made it. Run once more under ThreadSanitizer (Tendril and the
// plug-in built with it), where a race in Tendril ends it at once with ThreadSanitizer's exit code
// and its report on Tendril's standard error.

#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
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
    const PeerDocument doc = Testing::randomRgb8Document(kSide, kSide, 31);
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        std::remove(reportPath().c_str());
        TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        const auto result = Tessaly::RunFilterThroughTendril(
            peer, VEMAR_TENDRIL_PATH, VEMAR_SHARED_TABLES_PLUGIN_PATH, "SharedTables", doc);
        ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(reportPath());
        expectCleanExit(peer.waitTendrilEnd(60000));
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
        EXPECT_EQ(result->result, 0);
        const std::string report = readFile(reportPath());
        EXPECT_TRUE(std::regex_match(report, std::regex("rounds \\d+\nwrong answers 0\ndone\n"))) << report;
        ASSERT_EQ(result->blocks.size(), 4u) << report;
        Testing::expectChannelsCameBack(doc, *result, [](std::size_t, uint8_t in) { return uint8_t(255 - in); });
    }
}

} // namespace
