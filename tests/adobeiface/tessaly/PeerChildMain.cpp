// A peer in a process of its own: it starts Tendril, takes the conversation to the point the
// scenario names and then dies without a word, as a crashed Tessaly would. It prints the mapping
// name and Tendril's process id on its first two lines of standard output.
//   tessaly_peer_child waiting TENDRIL      dies while Tendril waits for the answer to 2000
//   tessaly_peer_child busy TENDRIL PLUGIN REPORT
//                                           dies while the plug-in's about selector is busy
//                                           (it has written "busy" into REPORT)
//   tessaly_peer_child callback TENDRIL PLUGIN
//                                           dies while the plug-in waits in a callback for
//                                           Tessaly's answer (the plug-in's file query, 4021)
// Or, with no peer of its own, a clean-up of exchanges whose names begin with PREFIX, as a
// process elsewhere (another process-id namespace) does it; it prints the names it removed:
//   tessaly_peer_child purge PREFIX

#include "adobeiface/tessaly/TessalyPeer.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

using namespace Vemar;
using namespace Vemar::AdobeIFace;

namespace {

bool reportSays(const std::string& path, const std::string& word)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line == word)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    if (mode == "purge") {
        for (const std::string& name : AdobeIFace::Tessaly::TessalyPeer::RemoveAbandonedExchanges(argv[2]))
            std::printf("%s\n", name.c_str());
        return 0;
    }
    auto* peer = new AdobeIFace::Tessaly::TessalyPeer(); // never destroyed: this peer dies without cleaning up
    peer->writeHandshake();
    peer->startTendril(argv[2]);
    std::printf("%s\n%lld\n", peer->name().c_str(), static_cast<long long>(peer->tendrilPid()));
    std::fflush(stdout);
    if (!peer->waitForTendril() || peer->header().code != kMsgHandshakeReply)
        return 4;
    if (mode == "waiting")
        Platform::exitProcessNow(0);
    if (mode == "busy" && argc >= 5) {
        peer->writeLoad("PluginMain", argv[3]);
        peer->post();
        if (!peer->waitForTendril() || peer->header().code != kMsgLoadReply)
            return 5;
        peer->writeAbout(77);
        peer->post();
        for (int i = 0; i < 4000 && !reportSays(argv[4], "busy"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Platform::exitProcessNow(reportSays(argv[4], "busy") ? 0 : 6);
    }
    if (mode == "callback" && argc >= 4) {
        peer->writeLoad("PluginMain", argv[3]);
        peer->post();
        if (!peer->waitForTendril() || peer->header().code != kMsgLoadReply)
            return 5;
        peer->writeAbout(77);
        peer->post();
        const bool asked = peer->waitForTendril() && peer->header().code == kMsgPluginFile;
        Platform::exitProcessNow(asked ? 0 : 6);
    }
    return 3;
}
