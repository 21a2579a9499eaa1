#pragma once

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "ProcessEndFixture.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "app/ProgramMain.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>

// A fixture for the programs that run the process-end plug-ins' FullTableInCall in the real
// Tendril: once the plug-in is loaded, Tendril's descriptor table is made small, the plug-in fills
// it (and, as VEMAR_PROBE_TABLE_THREAD asks, leaves a thread that goes on taking every number that
// comes free) and then ends the run as the case says. Whatever the table holds by then, the end
// comes as it would have, says so in the log, leaves a whole crash report, and removes the swap
// file and the runtime folder, with a tree the plug-in made in it.

namespace Vemar::Testing {

// How the run ends once the table is full.
struct TableEnd
{
    const char* name;
    const char* action; // VEMAR_PROBE_ACTION: empty, the plug-in returns
    int code; // Tendril's exit code; -1 for a crash, which ends it by its signal (or, in a build with
              // the address sanitizer, by that one's exit after its own report)
    const char* line; // the log's critical line, when there is one
};

inline constexpr TableEnd kTableEnds[] = {
    {"returns", "", 0, nullptr},
    {"exit(7)", "exit", kExitPluginEnded, "StubBroker: plug-in code ended the process with exit(7); exit code 5"},
    {"crash", "crash", -1, "Unhandled exception! Crash dump saved."},
};

class FullTableRunTest : public ProcessEndTest
{
protected:
    static constexpr int kEndBound = 60000; // guard against a hang, not a measurement
    // Low enough that the plug-in fills the table at once, high enough for what Tendril holds.
    static constexpr rlim_t kDescriptorLimit = 256;

    void SetUp() override
    {
        ProcessEndTest::SetUp();
        // The leak check at the end reads the process's state through descriptors of its own,
        // which the full table would refuse it; leaks are other tests' matter.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    void TearDown() override
    {
        unsetenv("VEMAR_PROBE_ACTION");
        unsetenv("VEMAR_PROBE_TABLE_THREAD");
        ProcessEndTest::TearDown();
    }

    // What starts Tendril: itself, or a launcher that starts it under conditions of its own.
    std::string tendrilProgram = VEMAR_TENDRIL_PATH;

    // Starts Tendril for Tessaly's process hostPid (-1: this one), loads FullTableInCall, makes the
    // table small and starts the run, ending as VEMAR_PROBE_ACTION says.
    ::testing::AssertionResult startFullTableRun(AdobeIFace::Tessaly::TessalyPeer& peer, int64_t hostPid = -1)
    {
        std::remove(logPath().c_str());
        std::remove(reportPath().c_str());
        std::remove(crashPath().c_str());
        if (peer.tendrilOptions.stderrDescriptor < 0)
            peer.tendrilOptions.stderrPath = stderrPath();
        if (auto loaded
            = startAndLoad(peer, "FullTableInCall", VEMAR_PROCESS_END_PLUGINS_PATH, hostPid, tendrilProgram);
            !loaded)
            return loaded;
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = kDescriptorLimit;
        if (::prlimit(pid_t(peer.tendrilPid()), RLIMIT_NOFILE, &limit, nullptr) != 0)
            return ::testing::AssertionFailure() << "the table's limit could not be set";
        if (!peer.sendDocument(randomRgb8Document(64, 32, 55).blocks()))
            return ::testing::AssertionFailure() << "the document did not go out";
        peer.writeMessage(AdobeIFace::kMsgRunFilter, 0, 0);
        peer.post();
        return ::testing::AssertionSuccess();
    }

    // Serves the run's requests and takes its result, when it comes, and waits for Tendril's end.
    std::optional<Platform::ExitStatus> serveToTheEnd(AdobeIFace::Tessaly::TessalyPeer& peer)
    {
        if (peer.waitForTendril(kEndBound)) {
            bool served = true;
            while (served && peer.header().request == 1)
                served = peer.serveRequest();
            if (served && peer.header().code == AdobeIFace::kMsgResult) {
                const auto result = peer.receiveRunResult();
                EXPECT_EQ(result.has_value() ? result->result : -1, 0) << "no result came";
            }
        }
        return peer.waitTendrilEnd(kEndBound);
    }

    // Waits, with a bound, until the plug-in has filled the table.
    bool waitUntilTableFull() const
    {
        for (int waited = 0; waited < kEndBound; waited += 5) {
            if (readFile(reportPath()).find("table full after ") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The run ended as the case says, with its line in the log and, for a crash, a whole report;
    // Tessaly, alive all along, was never taken for gone; nothing is left behind.
    void expectEndedAs(const TableEnd& end, const std::optional<Platform::ExitStatus>& status) const
    {
        ASSERT_TRUE(status.has_value()) << "Tendril did not end";
        EXPECT_NE(readFile(reportPath()).find("table full after "), std::string::npos) << readFile(reportPath());
        if (end.code >= 0) {
            EXPECT_EQ(status->signal, 0) << readFile(stderrPath());
            EXPECT_EQ(status->code, end.code) << readFile(stderrPath()) << readFile(logPath());
        } else {
            EXPECT_NE(status->shellCode(), 0);
            EXPECT_NE(status->shellCode(), kExitPluginEnded);
            expectWholeReport(readFile(crashPath()));
        }
        const std::string log = readFile(logPath());
        EXPECT_EQ(log.find("is not running anymore"), std::string::npos) << log;
        if (end.line != nullptr) {
            EXPECT_NE(log.find(std::string(" C: ") + end.line + "\r\n"), std::string::npos)
                << log << readFile(stderrPath());
        }
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << joined(leftInTemp());
    }

    // The plug-in's crash, with frames named by module and symbol, and every section the default
    // dump type asks for read whole: the descriptors with their files, the process's status, its
    // threads.
    static void expectWholeReport(const std::string& report)
    {
        EXPECT_NE(report.find("signal: 11 (SIGSEGV)\n"), std::string::npos) << report;
        EXPECT_TRUE(hasNamedFrame(report)) << report;
        EXPECT_NE(report.find("open descriptors:\n  0 -> /"), std::string::npos) << report;
        EXPECT_NE(report.find("process status:\nName:\t"), std::string::npos) << report;
        const std::size_t threads = report.find("threads:\n  ");
        ASSERT_NE(threads, std::string::npos) << report;
        const char first = report[threads + 11];
        EXPECT_TRUE(first >= '1' && first <= '9') << report;
        EXPECT_EQ(report.find("cannot be read"), std::string::npos) << report;
    }

    // A frame of the backtrace named as "module(symbol+0x12) [0xaddress]".
    static bool hasNamedFrame(const std::string& report)
    {
        const std::size_t from = report.find("backtrace:\n");
        if (from == std::string::npos)
            return false;
        std::istringstream lines(report.substr(from));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t open = line.find('(');
            const std::size_t plus = line.find("+0x", open);
            if (line.rfind('/', 0) == 0 && open != std::string::npos && plus != std::string::npos && plus > open + 1
                && line.find(") [0x", plus) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    const SavedVariable asanOptions_{"ASAN_OPTIONS"};
};

} // namespace Vemar::Testing
