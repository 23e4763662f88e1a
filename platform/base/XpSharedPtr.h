#pragma once
// Shared-ownership pointer of every subsystem.  Every pointer, an empty one
// too, has a counter; pointers that share an object share one counter.  The
// weak count only keeps the counter alive while the object is being deleted.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace XpSharedPtrDetail {

class _XpSharedCounterBase
{
public:
    virtual ~_XpSharedCounterBase() = default;
    // Drops one owner; the last one deletes the object, then the counter.
    virtual void Release() = 0;
    virtual void WeakRelease() = 0;

    void AddRef() { m_use.fetch_add(1, std::memory_order_relaxed); }
    int32_t UseCount() const { return m_use.load(std::memory_order_acquire); }

protected:
    _XpSharedCounterBase() = default;
    _XpSharedCounterBase(const _XpSharedCounterBase&) = delete;
    _XpSharedCounterBase& operator=(const _XpSharedCounterBase&) = delete;

    std::atomic<int32_t> m_use{1};
    std::atomic<int32_t> m_weak{1}; // all owners together
};

template <typename T>
class _XpSharedCounter final : public _XpSharedCounterBase
{
public:
    explicit _XpSharedCounter(T* object) : m_object(object) {}

    void Release() override
    {
        if (m_use.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        T* object = m_object;
        m_object = nullptr;
        delete object;
        WeakRelease();
    }

    void WeakRelease() override
    {
        if (m_weak.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

private:
    T* m_object;
};

} // namespace XpSharedPtrDetail

template <typename T>
class XpSharedPtr
{
public:
    XpSharedPtr() : m_object(nullptr), m_counter(new XpSharedPtrDetail::_XpSharedCounter<T>(nullptr)) {}

    // Takes ownership of a new object.
    explicit XpSharedPtr(T* object)
        : m_object(object), m_counter(new XpSharedPtrDetail::_XpSharedCounter<T>(object))
    {
    }

    XpSharedPtr(const XpSharedPtr& other) : m_object(other.m_object), m_counter(other.m_counter)
    {
        m_counter->AddRef();
    }

    // A pointer to a derived class converts to a pointer to its base.
    template <typename U>
    requires std::is_convertible_v<U*, T*>
    XpSharedPtr(const XpSharedPtr<U>& other) : m_object(other.m_object), m_counter(other.m_counter)
    {
        m_counter->AddRef();
    }

    // The increment comes first, so assigning a pointer of the same counter
    // (or the pointer itself) never frees the object.
    XpSharedPtr& operator=(const XpSharedPtr& other)
    {
        other.m_counter->AddRef();
        m_counter->Release();
        m_object = other.m_object;
        m_counter = other.m_counter;
        return *this;
    }

    ~XpSharedPtr() { m_counter->Release(); }

    void Reset() { *this = XpSharedPtr(); }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool IsNull() const { return m_object == nullptr; }
    int32_t UseCount() const { return m_counter->UseCount(); }

    friend bool operator==(const XpSharedPtr& a, std::nullptr_t) { return a.m_object == nullptr; }
    template <typename U>
    friend bool operator==(const XpSharedPtr& a, const XpSharedPtr<U>& b)
    {
        return a.m_object == b.Get();
    }

private:
    template <typename U>
    friend class XpSharedPtr;
    template <typename To, typename From>
    friend XpSharedPtr<To> XpStaticPointerCast(const XpSharedPtr<From>& from);
    template <typename To, typename From>
    friend XpSharedPtr<To> XpDynamicPointerCast(const XpSharedPtr<From>& from);

    // Shares an existing counter (use count +1).
    XpSharedPtr(T* object, XpSharedPtrDetail::_XpSharedCounterBase* counter)
        : m_object(object), m_counter(counter)
    {
        m_counter->AddRef();
    }

    T* m_object;
    XpSharedPtrDetail::_XpSharedCounterBase* m_counter;
};

// Another view of the same object under the same counter, without a check.
template <typename To, typename From>
XpSharedPtr<To> XpStaticPointerCast(const XpSharedPtr<From>& from)
{
    return XpSharedPtr<To>(static_cast<To*>(from.m_object), from.m_counter);
}

// A checked view; when the object is not a `To`, the result is empty with a
// counter of its own and the source is untouched.
template <typename To, typename From>
XpSharedPtr<To> XpDynamicPointerCast(const XpSharedPtr<From>& from)
{
    To* object = dynamic_cast<To*>(from.m_object);
    if (!object)
        return XpSharedPtr<To>();
    return XpSharedPtr<To>(object, from.m_counter);
}

template <typename T, typename... Args>
XpSharedPtr<T> XpMakeShared(Args&&... args)
{
    return XpSharedPtr<T>(new T(std::forward<Args>(args)...));
}
