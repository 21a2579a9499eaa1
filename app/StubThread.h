#pragma once

#include <QThread>

// The worker thread: it runs the broker's message loop and so every call into the plug-in and
// every plug-in callback, then frees the plug-in.

class StubThread : public QThread
{
public:
    ~StubThread() override;

protected:
    void run() override;
};
