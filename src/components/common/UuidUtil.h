#pragma once

#include <string>

// New identifiers as upper-case GUID text without braces (36 characters). Any thread.
namespace UuidUtil {

std::string newUuid();

} // namespace UuidUtil
