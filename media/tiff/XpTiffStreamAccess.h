#pragma once
// Positioned reads and whole writes over a byte stream, shared by the tag
// block reader and writer and the in-place edits.

#include "platform/files/XpAbstractFile.h"

#include <cstdint>

inline uint64_t XpTiffStreamSize(XpAbstractFile* stream)
{
    const int64_t size = stream->GetSize();
    return size > 0 ? uint64_t(size) : 0;
}

inline int64_t XpTiffStreamTell(XpAbstractFile* stream)
{
    return stream->Tell();
}

[[nodiscard]] inline XpResult XpTiffStreamSeek(XpAbstractFile* stream, int64_t position)
{
    return stream->Seek(position, 0);
}

// The bytes that arrived; 0 on a failed seek or read.
inline uint64_t XpTiffReadAt(XpAbstractFile* stream, int64_t position, void* buffer, uint64_t size)
{
    if (size == 0 || position < 0 || stream->Seek(position, 0) != XP_OK)
        return 0;
    uint64_t done = 0;
    if (stream->Read(buffer, size, &done) != XP_OK)
        return 0;
    return done;
}

inline bool XpTiffWriteAll(XpAbstractFile* stream, const void* data, uint64_t size)
{
    if (size == 0)
        return true;
    uint64_t done = 0;
    return stream->Write(data, size, &done) == XP_OK && done == size;
}
