#pragma once

#include <QThread>
#include <cstdint>

// The worker thread: it runs the broker's message loop and so every call into the plug-in and the
// callbacks made from those calls (threads the plug-in starts make theirs beside it). Then it frees
// the plug-in's memory tables, unless a plug-in module was loaded: its code may still run on
// threads it started, and the module, what it was given and the crash handling stay until the
// process ends. The main thread starts it and waits for it; the two statics below are for any
// thread.

class StubThread : public QThread
{
public:
    ~StubThread() override;

    // The kernel id of the thread that ran the last run(), 0 before one started. When the
    // thread has finished its work it still has its own end to run (its per-thread memory is
    // freed last); the process must not end before that is over.
    static int64_t lastKernelThreadId();
    // Whether the last run() has done its work; once it has, whatever that work wrote (the
    // broker's end state) is seen by the thread that asked. Qt's wait for the thread orders this
    // too, but inside Qt, where ThreadSanitizer cannot see it.
    static bool workDone();

protected:
    void run() override;
};
