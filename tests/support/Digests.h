#pragma once

#include <string>

// MD5 computed with OpenSSL, as an independent reference for the project's own MD5 and for
// stand-in servers; upper-case hexadecimal.
std::string referenceMd5UpperHex(const std::string& bytes);
