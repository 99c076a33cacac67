/*
 * Formats a platform GUID as 8-4-4-4-12 upper-case hex digits: data1 to data3 as whole fields, and
 * data4 split into its first two bytes and its last six.
 */
#include "common/UuidUtil.h"

#include "platform/Guid.h"

#include <cstdio>

namespace UuidUtil {

std::string newUuid()
{
    const platform::Guid g = platform::newGuid();
    char buffer[64] = {};
    std::snprintf(buffer, sizeof buffer, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2), static_cast<unsigned>(g.data3),
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buffer;
}

} // namespace UuidUtil
