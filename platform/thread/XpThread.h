#pragma once
// The only way the system starts a thread, and its matching release.

#include "platform/base/XpResult.h"

#include <pthread.h>

class XpThread
{
public:
    // A thread function's exit code; the system's thread functions return
    // an XpResult.
    using Function = unsigned (*)(void* data);

    // Starts `function(data)` at once; null when the thread cannot be had.
    static XpThread* Create(Function function, void* data);
    // Waits for the thread to end, deletes it and answers its exit code;
    // 0x8206 for null, 0x8205 from the thread itself (which stays).
    static int Join(XpThread* thread);

    // Deleting without Join lets the thread run on by itself.
    virtual ~XpThread();

    XpThread(const XpThread&) = delete;
    XpThread& operator=(const XpThread&) = delete;

    bool IsCurrent() const;
    bool operator==(const XpThread& other) const;

    // Windows priority levels (0 normal, -2 lowest ... 2 highest) over the
    // thread's nice value; 0x8207 when the system refuses.
    int LowerPriority();
    int RaisePriority();
    int SetPriority(int priority);
    int GetPriority();

    static void Yield();
    static void Sleep(int milliseconds);

private:
    XpThread() = default;

    pthread_t m_thread{};
    pid_t m_threadId = 0;
    bool m_joined = false;
};
