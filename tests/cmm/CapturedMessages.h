#pragma once

#include "support/MessageCapture.h"

#include <QString>
#include <QStringList>

// The shared capture with its checks in Qt's strings, for the tests written that way.
class CriticalLog : public Vemar::Testing::MessageCapture
{
public:
    static QStringList all()
    {
        QStringList list;
        for (const std::string& m : messages())
            list.append(QString::fromStdString(m));
        return list;
    }
    static bool contains(const QString& text) { return logged(text); }
};
