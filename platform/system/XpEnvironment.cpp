#include "platform/system/XpEnvironment.h"

#include <cstdlib>

namespace XpEnvironment {

void Snapshot()
{
}

std::optional<std::string> Get(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

void RefreshForTests()
{
    Snapshot();
}

} // namespace XpEnvironment
