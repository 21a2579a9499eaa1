// Reads arbitrary bytes as an ICC profile from memory, as the plug-in host reads a document's
// profile; a profile that reads is written back and read again.
#include "cmm/Profile.h"

#include <QBuffer>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace {
// Bad input is expected here; its critical messages would only slow the run down. Fatal messages
// still end the process (Qt aborts after the handler), and those are the findings.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}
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
    // What the engine writes it must read again, and writing that gives the same bytes: a profile
    // the host writes back into a document must not change on every round trip.
    QBuffer buffer;
    if (profile->Save(buffer)) {
        const QByteArray once = buffer.data();
        Vemar::CMM::cProfile::ptr_t again(new Vemar::CMM::cProfile);
        if (!again->OpenFromMemory(once.constData(), once.size()))
            qFatal("A profile written by the engine does not read back");
        QBuffer second;
        if (!again->Save(second) || second.data() != once)
            qFatal("A profile read back from its own output writes different bytes");
    }
    (void)profile->DisplayName();
    return 0;
}
