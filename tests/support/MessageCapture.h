#pragma once

// Collects the messages logged while it lives, so a test can check that a refusal was reported
// (and that nothing was reported on the good path). Each capture starts from an empty list, puts
// back the handler it replaced when it ends, and leaves its list readable afterwards.

#include <QString>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Vemar::Testing {

class MessageCapture
{
public:
    // Refusals are logged as critical messages; a test of the logging itself wants every kind.
    enum Kinds
    {
        Criticals,
        Everything
    };

    struct Message
    {
        QtMsgType type;
        std::string category;
        std::string text;
    };

    explicit MessageCapture(Kinds kinds = Criticals)
    {
        std::lock_guard<std::mutex> lock(mutex());
        state() = {kinds, {}};
        previous_ = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() { qInstallMessageHandler(previous_); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    static std::vector<Message> records()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return state().kept;
    }
    // The texts of the kept messages, in the order they were logged.
    static std::vector<std::string> messages()
    {
        std::vector<std::string> texts;
        for (const Message& m : records())
            texts.push_back(m.text);
        return texts;
    }
    static int count() { return int(records().size()); }
    // Whether a kept message is exactly this text.
    static bool logged(const QString& text)
    {
        for (const std::string& m : messages())
            if (m == text.toStdString())
                return true;
        return false;
    }
    // Whether a kept message holds this piece of text.
    static bool contains(std::string_view piece)
    {
        for (const std::string& m : messages())
            if (m.find(piece) != std::string::npos)
                return true;
        return false;
    }
    // Every kept message, one after the other, for a failed check to print.
    static std::string all()
    {
        std::string joined;
        for (const std::string& m : messages())
            joined += m;
        return joined;
    }

private:
    struct State
    {
        Kinds kinds = Criticals;
        std::vector<Message> kept;
    };
    static State& state()
    {
        static State current;
        return current;
    }
    // Messages may come from worker threads.
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (state().kinds == Everything || type == QtCriticalMsg)
            state().kept.push_back({type, context.category ? context.category : "", text.toStdString()});
    }

    QtMessageHandler previous_ = nullptr;
};

} // namespace Vemar::Testing
