#pragma once

// What the tests of plug-in threads' conversations with Tessaly share: the fixture that runs the
// plug-ins through the real Tendril and looks at how it ended and what the plug-in reported. The
// plug-ins are exchange_thread_plugins (ExchangeThreadPlugins.cpp).

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace Vemar::Testing::PluginThreadExchangeRuns {

inline constexpr int kRuns = 3;
inline constexpr int kExitBound = 60000; // guard against a hang, not a measurement

class PluginThreadExchangeTest : public TendrilTest
{
protected:
    using PeerDocument = AdobeIFace::Tessaly::PeerDocument;
    using TessalyPeer = AdobeIFace::Tessaly::TessalyPeer;

    // What the plug-ins make of a document: every sample inverted.
    static void expectInverted(const PeerDocument& doc, const TessalyPeer::RunResult& result)
    {
        ASSERT_EQ(result.blocks.size(), 4u);
        expectChannelsCameBack(doc, result, [](std::size_t, uint8_t in) { return uint8_t(255 - in); });
    }
    // Tendril ended as a run that went well ends, and wrote nothing after its end message.
    void expectOrderlyEnd(TessalyPeer& peer)
    {
        expectCleanExit(peer.waitTendrilEnd(kExitBound));
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
        EXPECT_FALSE(peer.tendrilPosted()) << "Tendril posted a message after its end";
    }
    // A peer for one run: the last run's report gone, Tendril's messages to their file.
    void prepare(TessalyPeer& peer)
    {
        std::remove(reportPath().c_str());
        peer.tendrilOptions.stderrPath = stderrPath();
    }
    // The whole run of entry over doc.
    std::optional<TessalyPeer::RunResult> runFilter(TessalyPeer& peer, const char* entry, const PeerDocument& doc)
    {
        prepare(peer);
        return AdobeIFace::Tessaly::RunFilterThroughTendril(
            peer, VEMAR_TENDRIL_PATH, VEMAR_EXCHANGE_THREAD_PLUGINS_PATH, entry, doc);
    }
    std::string protocolFault()
    {
        return "Tessaly met a protocol fault\n" + readFile(stderrPath()) + readFile(reportPath());
    }
    // The counts of a report line, in order, or none when the line does not match.
    static std::optional<std::vector<int64_t>> counts(const std::string& report, const std::string& pattern)
    {
        std::smatch found;
        if (!std::regex_search(report, found, std::regex(pattern)))
            return std::nullopt;
        std::vector<int64_t> values;
        for (std::size_t i = 1; i < found.size(); ++i)
            values.push_back(std::stoll(found[i].str()));
        return values;
    }
};

} // namespace Vemar::Testing::PluginThreadExchangeRuns
