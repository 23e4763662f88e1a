/*
 * Stores values of five kinds in one map by wrapping each in a small polymorphic holder that
 * reports its kind number. The setters wrap and insert; the getters look up the key, compare the
 * kind number and only then read the value as its real type. The stream count is kept apart from
 * the map and is whatever the caller last set.
 */
#pragma once
// The property bag of one movie: typed values keyed by (stream, property id).
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

// Streams of a movie.
enum : int { kMovieStreamContainer = -1,
             kMovieStreamVideo = 0,
             kMovieStreamAudio = 1 };

// Property ids the system gives a meaning to; the others are kept by number.
using MoviePropertyId = int32_t;
enum : MoviePropertyId {
    kMoviePropertyStreamKind = 0x20000, // 1 container, 2 video, 3 audio
    kMoviePropertyVideoWidth = 0x30000,
    kMoviePropertyVideoHeight = 0x30001,
};

// Value kinds; the numbers travel in the thumbnail tool's property requests.
struct XpAnyTypeValueInt32
{
    using ValueType = int32_t;
    // Each kind needs its own number, because a getter trusts it alone when it casts the stored
    // holder back to its type.
    static constexpr int kType = 1;
};
struct XpAnyTypeValueUInt32
{
    using ValueType = uint32_t;
    static constexpr int kType = 2;
};
struct XpAnyTypeValueUInt64
{
    using ValueType = uint64_t;
    static constexpr int kType = 4;
};
struct XpAnyTypeValueString
{
    using ValueType = XpString;
    static constexpr int kType = 5;
};
struct XpAnyTypeValueDouble
{
    using ValueType = double;
    static constexpr int kType = 6;
};

// Lets one map hold values of different types. The destructor must be virtual because the map
// deletes the holders through this base.
class XpAnyTypeValueBase
{
public:
    virtual ~XpAnyTypeValueBase() = default;
    virtual int GetType() const = 0;
};

template <class Kind>
class XpAnyTypeValue final : public XpAnyTypeValueBase
{
public:
    using ValueType = typename Kind::ValueType;

    explicit XpAnyTypeValue(const ValueType& value) : m_value(value) {}
    int GetType() const override { return Kind::kType; }
    const ValueType& GetValue() const { return m_value; }

private:
    ValueType m_value;
};

class XpMovieProperties
{
public:
    XpMovieProperties() = default;
    virtual ~XpMovieProperties() = default;
    // The map holds its values through unique_ptr, so a bag cannot be copied member by member.
    XpMovieProperties(const XpMovieProperties&) = delete;
    XpMovieProperties& operator=(const XpMovieProperties&) = delete;

    [[nodiscard]] virtual XpResult GetInt32(int stream, int id, int32_t* out) const;
    [[nodiscard]] virtual XpResult GetUInt32(int stream, int id, uint32_t* out) const;
    [[nodiscard]] virtual XpResult GetUInt64(int stream, int id, uint64_t* out) const;
    [[nodiscard]] virtual XpResult GetString(int stream, int id, XpString* out) const;
    [[nodiscard]] virtual XpResult GetDouble(int stream, int id, double* out) const;
    // Not derived from the stored keys: it stays 0 until SetStreamCount is called, even when
    // values exist for several streams.
    virtual int GetStreamCount() const { return m_streamCount; }

    // The first value stored under a key stays; later ones are dropped.
    void SetInt32(int stream, int id, int32_t value) { Set<XpAnyTypeValueInt32>(stream, id, value); }
    void SetUInt32(int stream, int id, uint32_t value) { Set<XpAnyTypeValueUInt32>(stream, id, value); }
    void SetUInt64(int stream, int id, uint64_t value) { Set<XpAnyTypeValueUInt64>(stream, id, value); }
    void SetString(int stream, int id, const XpString& value) { Set<XpAnyTypeValueString>(stream, id, value); }
    void SetDouble(int stream, int id, double value) { Set<XpAnyTypeValueDouble>(stream, id, value); }
    void SetStreamCount(int count) { m_streamCount = count; }

private:
    using Key = std::pair<int, int>;

    // The kind is not part of the key, so the first value also fixes the type. After SetInt32(0,
    // 0x30000, 1920), a SetUInt32(0, 0x30000, 1280) changes nothing: GetInt32 still gives 1920 and
    // GetUInt32 reports a type mismatch.
    template <class Kind>
    void Set(int stream, int id, const typename Kind::ValueType& value)
    {
        m_values.try_emplace(Key(stream, id), std::make_unique<XpAnyTypeValue<Kind>>(value));
    }

    template <class Kind>
    [[nodiscard]] XpResult Get(int stream, int id, typename Kind::ValueType* out) const;

    // Keyed by stream first, so the same property id can hold separate values for the container
    // (-1), video (0) and audio (1).
    std::map<Key, std::unique_ptr<XpAnyTypeValueBase>> m_values;
    int m_streamCount = 0;
};
