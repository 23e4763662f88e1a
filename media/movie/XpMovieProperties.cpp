/*
 * Reads typed values back out of the property map. Each public getter picks a value kind and hands
 * over to one shared template, which succeeds only when the key exists and was stored as exactly
 * that kind.
 */
#include "media/movie/XpMovieProperties.h"

template <class Kind>
XpResult XpMovieProperties::Get(int stream, int id, typename Kind::ValueType* out) const
{
    if (out == nullptr)
        return XP_E_NO_OUTPUT;
    const auto it = m_values.find(Key(stream, id));
    if (it == m_values.end())
        return XP_E_UNKNOWN_KEY;
    // The static_cast below relies on this check. Nothing is converted: a value stored as Int32
    // and read through GetUInt32 gives XP_E_TYPE_MISMATCH, with *out left untouched.
    if (it->second->GetType() != Kind::kType)
        return XP_E_TYPE_MISMATCH;
    *out = static_cast<const XpAnyTypeValue<Kind>&>(*it->second).GetValue();
    return XP_OK;
}

XpResult XpMovieProperties::GetInt32(int stream, int id, int32_t* out) const
{
    return Get<XpAnyTypeValueInt32>(stream, id, out);
}

XpResult XpMovieProperties::GetUInt32(int stream, int id, uint32_t* out) const
{
    return Get<XpAnyTypeValueUInt32>(stream, id, out);
}

XpResult XpMovieProperties::GetUInt64(int stream, int id, uint64_t* out) const
{
    return Get<XpAnyTypeValueUInt64>(stream, id, out);
}

XpResult XpMovieProperties::GetString(int stream, int id, XpString* out) const
{
    return Get<XpAnyTypeValueString>(stream, id, out);
}

XpResult XpMovieProperties::GetDouble(int stream, int id, double* out) const
{
    return Get<XpAnyTypeValueDouble>(stream, id, out);
}
