// Reads arbitrary bytes as an ICC profile from memory, as the plug-in host reads a document's
// profile, and from a file, as the colour bridge reads a monitor's: the two must agree. A profile
// that reads is written back and read again.
#include "cmm/Profile.h"

#include <QBuffer>
#include <QString>
#include <QTemporaryFile>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace {
// Critical messages since the count was last reset: every refusal must say why.
int g_criticals = 0;

// Bad input is expected here; its critical messages would only slow the run down, so they are
// only counted. Fatal messages still end the process (Qt aborts after the handler), and those
// are the findings.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg)
        ++g_criticals;
    if (type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// One file for every input, its name taken off the folder as soon as it is made: reached through
// its descriptor, it leaves nothing behind however the run ends.
class InputFile
{
public:
    InputFile()
    {
        if (file_.open()) {
            QFile::remove(file_.fileName());
            path_ = QStringLiteral("/proc/self/fd/%1").arg(file_.handle());
        }
    }

    // The path that reads as data, or empty when the file could not be made or written.
    QString hold(const uint8_t* data, size_t size)
    {
        if (path_.isEmpty() || !file_.resize(0) || !file_.seek(0))
            return QString();
        if (file_.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size) || !file_.flush())
            return QString();
        return path_;
    }

private:
    QTemporaryFile file_;
    QString path_;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QtMessageHandler previous = qInstallMessageHandler(&Quiet);
    (void)previous;
    if (size > size_t(std::numeric_limits<int>::max()))
        return 0;
    Vemar::CMM::cProfile::ptr_t profile(new Vemar::CMM::cProfile);
    g_criticals = 0;
    const bool read = profile->OpenFromMemory(data, int(size));
    if (!read && g_criticals == 0)
        qFatal("A profile is refused from memory without a message");
    static InputFile file;
    const QString path = file.hold(data, size);
    Vemar::CMM::cProfile::ptr_t fromFile;
    if (!path.isEmpty()) {
        fromFile = Vemar::CMM::cProfile::ptr_t(new Vemar::CMM::cProfile);
        g_criticals = 0;
        if (fromFile->Open(path) != read)
            qFatal("A profile reads %s from a file and %s from memory", read ? "not" : "well", read ? "well" : "not");
        if (!read && g_criticals == 0)
            qFatal("A profile is refused from a file without a message");
    }
    if (!read)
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
        QBuffer third;
        if (fromFile && (!fromFile->Save(third) || third.data() != once))
            qFatal("A profile read from a file writes other bytes than read from memory");
    }
    (void)profile->DisplayName();
    return 0;
}
