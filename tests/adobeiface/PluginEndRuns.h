#pragma once

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "ProcessEndFixture.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "app/ProgramMain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

// A fixture for the programs that run an entry of the process-end plug-ins (their module's path
// is VEMAR_PROCESS_END_PLUGINS_PATH) in the real Tendril until the plug-in ends the process.

namespace Vemar::Testing {

class PluginEndRunTest : public ProcessEndTest
{
protected:
    static constexpr int kEndBound = 60000; // guard against a hang, not a measurement

    // Starts a run of the entry that the plug-in ends the process in, and waits for that end.
    std::optional<Platform::ExitStatus> runToItsEnd(AdobeIFace::Tessaly::TessalyPeer& peer, const char* entry)
    {
        std::remove(reportPath().c_str());
        std::remove(logPath().c_str());
        peer.tendrilOptions.stderrPath = stderrPath();
        if (!startAndLoad(peer, entry, VEMAR_PROCESS_END_PLUGINS_PATH))
            return std::nullopt;
        if (!peer.sendDocument(randomRgb8Document(64, 32, 55).blocks()))
            return std::nullopt;
        peer.writeMessage(AdobeIFace::kMsgRunFilter, 0, 0);
        peer.post();
        peer.waitForTendril(kEndBound);
        return peer.waitTendrilEnd(kEndBound);
    }

    // Qt prints its version and ends the process from its own library (the entry QtExitInCall):
    // the line names the library, not the plug-in, and nothing is left behind.
    void expectQtsExitNamed(const std::optional<Platform::ExitStatus>& ended)
    {
        ASSERT_TRUE(ended.has_value()) << "Tendril did not end";
        EXPECT_EQ(ended->signal, 0) << readFile(stderrPath());
        EXPECT_EQ(ended->code, kExitPluginEnded) << readFile(stderrPath());
        const std::string log = readFile(logPath());
        const std::size_t line = log.find(" C: StubBroker: code in /");
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.find("/libQt5Core.so.5 ended the process with exit(0); exit code 5\r\n", line), std::string::npos)
            << log;
        EXPECT_EQ(log.find("plug-in code ended the process"), std::string::npos) << log;
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << joined(leftInTemp());
    }
};

} // namespace Vemar::Testing
