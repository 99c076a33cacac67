#pragma once

#include <string>

// The three texts of the object-storage service's XML error reply
// (<Error><Code>..</Code><Message>..</Message><RequestId>..</RequestId>..</Error>).
//
// A tolerant extractor, not an XML parser: it takes the first element of each name inside the
// Error element (or anywhere, when there is none), trims surrounding white space, unwraps CDATA
// and decodes the five predefined entities and numeric character references. Other elements,
// such as the echoed string to sign or signature, are never read. A missing element or a body
// that is not XML gives empty texts. Pure; any thread.
namespace components_oss {

struct OssErrorReply {
    std::string code;
    std::string message;
    std::string requestId;
};

OssErrorReply parseErrorReply(const std::string& body);

} // namespace components_oss
