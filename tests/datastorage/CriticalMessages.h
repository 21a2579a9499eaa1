#pragma once

#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

namespace Vemar::DataStorage::Testing {

// Collects the critical messages logged while it lives; the list starts empty with each capture
// and stays readable after it ends.
class MessageCapture
{
public:
    MessageCapture()
    {
        messages().clear();
        previous_ = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() { qInstallMessageHandler(previous_); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    static std::vector<std::string>& messages()
    {
        static std::vector<std::string> list;
        return list;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtCriticalMsg)
            messages().push_back(text.toStdString());
    }

    QtMessageHandler previous_ = nullptr;
};

} // namespace Vemar::DataStorage::Testing
