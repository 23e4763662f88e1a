/*
 * Declares a stream whose derived classes supply the raw operations, while the base class adds
 * typed values and text on top of them. The typed calls are virtual too, and the text routines
 * fetch their bytes through them, so an override of the single-byte calls also affects characters
 * and lines. A byte order passed to a multi-byte call is remembered in the object, and the mode
 * kept by Open decides how line ends are treated.
 */
#pragma once
// The byte stream of the system: open, read, write, position, resize, with
// typed reads and writes of integers in a byte order chosen per call, and
// character and line input and output in the system's byte text form (UTF-8).

#include "platform/files/XpAbstractFSObj.h"

#include <cstdint>

// Mode flags of XpAbstractFile::Open.
enum XpFileMode : int {
    XP_FILE_READ = 0x1,
    XP_FILE_WRITE = 0x2,
    XP_FILE_READ_WRITE = 0x3,
    // Independent of the access bits; it makes ReadChar and WriteChar translate between LF and CR
    // LF.
    XP_FILE_TEXT = 0x10,
    XP_FILE_SEQUENTIAL = 0x10000,
    XP_FILE_RANDOM_ACCESS = 0x20000,
};

// Byte orders of the typed operations.
enum : int {
    // The state before an order is chosen; SetByteOrder does not accept it as an argument.
    XP_BYTE_ORDER_NONE = 0,
    XP_BIG_ENDIAN = 1,
    XP_LITTLE_ENDIAN = 2,
    // Keeps whatever order an earlier call set, so its meaning depends on the calls before it.
    XP_CURRENT_ORDER = 3,
};

class XpAbstractFile : public XpAbstractFSObj
{
public:
    XpAbstractFile() = default;
    ~XpAbstractFile() override;

    bool IsFile() override { return true; }
    bool IsDir() override { return false; }

    // The base version only stores the mode and opens nothing. An override has to store it as
    // well, or text mode has no effect.
    [[nodiscard]] virtual XpResult Open(int mode);
    [[nodiscard]] virtual XpResult Close() = 0;
    // Reaching the end of the data is not an error here: `done` falls below `size`, and the typed
    // reads turn that into XP_E_END_OF_DATA.
    [[nodiscard]] virtual XpResult Read(void* buffer, uint64_t size, uint64_t* done) = 0;
    [[nodiscard]] virtual XpResult Write(const void* buffer, uint64_t size, uint64_t* done) = 0;
    [[nodiscard]] virtual XpResult WriteAndFlush(const void* buffer, uint64_t size, uint64_t* done);
    [[nodiscard]] virtual XpResult Flush() = 0;
    // Origin 0 counts from the start and 1 from the current position, where the offset may be
    // negative; the text reads rely on both.
    [[nodiscard]] virtual XpResult Seek(int64_t offset, int origin) = 0;
    virtual int64_t Tell() = 0;
    [[nodiscard]] virtual XpResult SetSize(uint64_t size) = 0;

    [[nodiscard]] virtual XpResult ReadValue(uint64_t* value, int order);
    [[nodiscard]] virtual XpResult ReadValue(int64_t* value, int order);
    [[nodiscard]] virtual XpResult ReadValue(uint32_t* value, int order);
    [[nodiscard]] virtual XpResult ReadValue(int32_t* value, int order);
    [[nodiscard]] virtual XpResult ReadValue(uint16_t* value, int order);
    [[nodiscard]] virtual XpResult ReadValue(int16_t* value, int order);
    [[nodiscard]] virtual XpResult ReadValue(uint8_t* value, int order);
    [[nodiscard]] virtual XpResult ReadValue(int8_t* value, int order);

    [[nodiscard]] virtual XpResult WriteValue(uint64_t value, int order);
    [[nodiscard]] virtual XpResult WriteValue(int64_t value, int order);
    [[nodiscard]] virtual XpResult WriteValue(uint32_t value, int order);
    [[nodiscard]] virtual XpResult WriteValue(int32_t value, int order);
    [[nodiscard]] virtual XpResult WriteValue(uint16_t value, int order);
    [[nodiscard]] virtual XpResult WriteValue(int16_t value, int order);
    [[nodiscard]] virtual XpResult WriteValue(uint8_t value, int order);
    [[nodiscard]] virtual XpResult WriteValue(int8_t value, int order);

    [[nodiscard]] virtual XpResult SetByteOrder(int order);
    // Determines the order of the machine, not of the data; the typed calls compare the two to
    // decide whether to reverse bytes.
    virtual void InitHostByteOrder();

    [[nodiscard]] virtual XpResult ReadChar(wchar_t* ch);
    [[nodiscard]] virtual XpResult ReadLine(XpString& line);
    // Gives XP_E_BUFFER_TOO_SMALL for a line that does not fit; the XpString form relies on that
    // result to try again with more room.
    [[nodiscard]] virtual XpResult ReadLine(wchar_t* buffer, int count);
    [[nodiscard]] virtual XpResult WriteChar(wchar_t ch);
    [[nodiscard]] virtual XpResult WriteString(const wchar_t* text);
    [[nodiscard]] virtual XpResult ReadMBChar(wchar_t* ch);
    [[nodiscard]] virtual XpResult WriteMBChar(wchar_t ch);

    int GetByteOrder() const { return m_byteOrder; }
    int GetHostByteOrder() const { return m_hostByteOrder; }
    int GetMode() const { return m_mode; }

protected:
    // Changed only through SetByteOrder in the base class, which the multi-byte typed calls also
    // use.
    int m_byteOrder = XP_BYTE_ORDER_NONE;
    int m_hostByteOrder = XP_LITTLE_ENDIAN;
    int m_mode = 0;

private:
    template <typename T>
    [[nodiscard]] XpResult ReadSwapped(T* value, int order);
    template <typename T>
    [[nodiscard]] XpResult WriteSwapped(T value, int order);
    [[nodiscard]] XpResult ReadExact(void* buffer, uint64_t size);
    // Also reports how many bytes the character took, which ReadChar needs to put back a character
    // it read ahead.
    [[nodiscard]] XpResult ReadMBCharCounted(wchar_t* ch, int* bytes);
};
