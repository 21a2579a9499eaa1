// Reads arbitrary bytes as an ICC profile from memory, as the plug-in host reads a document's
// profile; a profile that reads is written back and read again.
#include "cmm/Profile.h"

#include <QBuffer>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {
// Bad input is expected here; its critical messages would only slow the run down. Fatal messages
// still end the process (Qt aborts after the handler), and those are the findings.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) { }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QtMessageHandler previous = qInstallMessageHandler(&Quiet);
    (void)previous;
    if (size > size_t(std::numeric_limits<int>::max()))
        return 0;
    Vemar::CMM::cProfile::ptr_t profile(new Vemar::CMM::cProfile);
    if (!profile->OpenFromMemory(data, int(size)))
        return 0;
    QBuffer buffer;
    if (profile->Save(buffer)) {
        Vemar::CMM::cProfile::ptr_t again(new Vemar::CMM::cProfile);
        again->OpenFromMemory(buffer.data().constData(), buffer.data().size());
    }
    (void)profile->DisplayName();
    return 0;
}
