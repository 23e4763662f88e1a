#pragma once
// The root of the framework's reference-counted objects (notifications, their
// data and senders, import tasks, transactions), always held through
// XpSharedPtr, and the two small objects that travel as a notification's
// sender and data.

#include <cstdint>

class XfObject
{
public:
    XfObject() = default;
    XfObject(const XfObject&) = delete;
    XfObject& operator=(const XfObject&) = delete;
    virtual ~XfObject() = default;
};

// A plain pointer as a framework object.  As a sender it does not own its
// pointee, and receivers never follow it: the sender may be gone by the time
// its notification is delivered.
class XfPointer : public XfObject
{
public:
    // Frees `pointer` with `deleter` on destruction when `owns` is true.
    using Deleter = void (*)(void* pointer);

    XfPointer(void* pointer, bool owns, Deleter deleter = nullptr)
        : m_pointer(pointer), m_owns(owns), m_deleter(deleter)
    {
    }
    ~XfPointer() override;

    void* GetPointer() const { return m_pointer; }
    bool Owns() const { return m_owns; }

private:
    void* m_pointer;
    bool m_owns;
    Deleter m_deleter;
};

// One number as notification data.  The data of the system's notifications
// is `XfData<long>`, a 32-bit value whatever the width of `long`.
template <typename T>
class XfData : public XfObject
{
public:
    explicit XfData(T value = T()) : m_value(value) {}
    T GetValue() const { return m_value; }
    void SetValue(T value) { m_value = value; }

private:
    T m_value;
};

template <>
class XfData<long> : public XfObject
{
public:
    explicit XfData(int32_t value = 0) : m_value(value) {}
    int32_t GetValue() const { return m_value; }
    void SetValue(int32_t value) { m_value = value; }

private:
    int32_t m_value;
};

// The document type that notifications and views are bound to.  This system
// makes no documents: every target is empty.
class XfDocument : public XfObject
{
};
