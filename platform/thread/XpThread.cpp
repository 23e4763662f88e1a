/*
 * Wraps a POSIX thread in an object that its creator must either join or delete. Create passes a
 * record on its own stack to the entry routine and blocks on a semaphore until the new thread has
 * copied the record and stored its kernel id. That id serves the priority methods, while the
 * pthread handle serves joining and comparison.
 */
#include "platform/thread/XpThread.h"

#include <alloca.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::atomic<uint32_t> g_threadStarts{0};

// Handed from Create to the new thread; Create waits until the thread has
// taken what it needs and told its id.
struct StartRecord
{
    XpThread::Function function = nullptr;
    void* data = nullptr;
    pid_t threadId = 0;
    sem_t started;
};

constexpr int kNicePerLevel = 5;
constexpr int kMinNice = -20;
constexpr int kMaxNice = 19;

[[gnu::noinline]] unsigned RunFunction(XpThread::Function function, void* data)
{
    return function(data);
}

void* XpThreadEntry(void* argument)
{
    // Threads started in a row get stack tops 2 KiB apart (0 to 14 KiB), so
    // that their hot frames do not share cache sets.
    const uint32_t n = g_threadStarts.fetch_add(1, std::memory_order_relaxed) + 1;
    // The low three bits of the start count choose the pad: start 1 takes 2049 bytes, start 7
    // takes 14337, start 8 one byte again. The volatile write keeps the allocation from being
    // dropped as unused.
    volatile char* pad = static_cast<volatile char*>(alloca((n & 7) * 2048 + 1));
    pad[0] = 0;

    auto* record = static_cast<StartRecord*>(argument);
    const XpThread::Function function = record->function;
    void* const data = record->data;
    record->threadId = gettid();
    // The record lives on Create's stack and may be gone after this post, so nothing below may
    // touch it.
    sem_post(&record->started);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(RunFunction(function, data)));
}

} // namespace

XpThread* XpThread::Create(Function function, void* data)
{
    XpThread* thread = new (std::nothrow) XpThread();
    if (!thread)
        return nullptr;
    StartRecord record;
    record.function = function;
    record.data = data;
    sem_init(&record.started, 0, 0);
    if (pthread_create(&thread->m_thread, nullptr, XpThreadEntry, &record) != 0) {
        sem_destroy(&record.started);
        delete thread;
        return nullptr;
    }
    // A signal can interrupt the wait; leaving early would end the record's life while the new
    // thread still uses it.
    while (sem_wait(&record.started) != 0 && errno == EINTR) {
    }
    sem_destroy(&record.started);
    thread->m_threadId = record.threadId;
    return thread;
}

int XpThread::Join(XpThread* thread)
{
    if (!thread)
        return XP_E_INVALID_HANDLE;
    if (thread->IsCurrent())
        return XP_E_JOIN_SELF;
    void* exitCode = nullptr;
    pthread_join(thread->m_thread, &exitCode);
    // Tells the destructor not to detach a handle that the join has already released.
    thread->m_joined = true;
    delete thread;
    return static_cast<int>(static_cast<unsigned>(reinterpret_cast<uintptr_t>(exitCode)));
}

XpThread::~XpThread()
{
    if (!m_joined)
        pthread_detach(m_thread);
}

bool XpThread::IsCurrent() const
{
    return pthread_equal(m_thread, pthread_self()) != 0;
}

bool XpThread::operator==(const XpThread& other) const
{
    return pthread_equal(m_thread, other.m_thread) != 0;
}

int XpThread::GetPriority()
{
    // -1 is also a real nice value, so only errno, cleared beforehand, tells a failure.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(m_threadId));
    if (nice == -1 && errno != 0)
        return 0;
    if (nice >= kMaxNice)
        return -15; // THREAD_PRIORITY_IDLE
    if (nice <= kMinNice)
        return 15; // THREAD_PRIORITY_TIME_CRITICAL
    // Division drops the remainder: nice 7 reads as -1, nice 4 as 0.
    return -nice / kNicePerLevel;
}

int XpThread::SetPriority(int priority)
{
    int nice = -priority * kNicePerLevel;
    nice = nice < kMinNice ? kMinNice : (nice > kMaxNice ? kMaxNice : nice);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(m_threadId), nice) != 0)
        return XP_E_PRIORITY;
    return XP_OK;
}

int XpThread::LowerPriority()
{
    return SetPriority(GetPriority() - 1);
}

int XpThread::RaisePriority()
{
    return SetPriority(GetPriority() + 1);
}

void XpThread::Yield()
{
    sched_yield();
}

void XpThread::Sleep(int milliseconds)
{
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    struct timespec left = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
    // nanosleep writes the unslept time back into `left`, so an interrupted sleep resumes instead
    // of starting over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
