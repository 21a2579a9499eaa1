#include "app/StubThread.h"

#include "adobeiface/AIException.h"
#include "adobeiface/StubBroker.h"
#include "app/CrashGuard.h"

StubThread::~StubThread() = default;

void StubThread::run()
{
    Vemar::CrashGuard guard;
    try {
        using namespace Vemar::AdobeIFace::Stub;
        if (StubBroker* broker = GetBroker())
            broker->MessageLoop();
        UnloadPlugin();
    } catch (const Vemar::AdobeIFace::AIException&) {
    } catch (...) { }
}
