// Feeds arbitrary bytes to the registry hive's text reader: it must never
// crash or read outside its input; a text it refuses leaves the hive empty,
// and whatever it read must write out to a text that reads back to the same
// keys, values, types and bytes, and writes out the same again.
#include "platform/registry/XpRegistryHive.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool SameKey(const XpRegistryKeyNode& a, const XpRegistryKeyNode& b)
{
    if (a.GetName() != b.GetName() || a.GetValues().size() != b.GetValues().size() ||
        a.GetSubKeys().size() != b.GetSubKeys().size())
        return false;
    for (size_t i = 0; i < a.GetValues().size(); ++i) {
        const XpRegistryValue& x = a.GetValues()[i];
        const XpRegistryValue& y = b.GetValues()[i];
        if (x.name != y.name || x.type != y.type || x.data != y.data)
            return false;
    }
    for (size_t i = 0; i < a.GetSubKeys().size(); ++i)
        if (!SameKey(*a.GetSubKeys()[i], *b.GetSubKeys()[i]))
            return false;
    return true;
}

bool IsEmpty(const XpRegistryHive& hive)
{
    return hive.GetRoot().GetValues().empty() && hive.GetRoot().GetSubKeys().empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    XpRegistryHive hive(L"HKEY_CURRENT_USER");
    if (!hive.Parse(text)) {
        if (!IsEmpty(hive))
            __builtin_trap();
        return 0;
    }
    const std::string written = hive.Serialize();
    XpRegistryHive again(L"HKEY_CURRENT_USER");
    if (!again.Parse(written) || !SameKey(hive.GetRoot(), again.GetRoot()))
        __builtin_trap();
    if (again.Serialize() != written)
        __builtin_trap();
    return 0;
}
