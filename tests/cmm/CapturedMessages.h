#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the critical messages logged while it lives, so a test can check that a refusal was
// reported (and that nothing was reported on the good path).
class CriticalLog
{
public:
    CriticalLog()
    {
        messages() = QStringList();
        previous_ = qInstallMessageHandler(&CriticalLog::handler);
    }
    ~CriticalLog() { qInstallMessageHandler(previous_); }
    CriticalLog(const CriticalLog&) = delete;
    CriticalLog& operator=(const CriticalLog&) = delete;

    const QStringList& all() const { return messages(); }
    bool contains(const QString& text) const { return messages().contains(text); }
    int count() const { return messages().size(); }

private:
    static QStringList& messages()
    {
        static QStringList list;
        return list;
    }
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtCriticalMsg)
            messages().append(message);
    }

    QtMessageHandler previous_ = nullptr;
};
