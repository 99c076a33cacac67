/*
 * Runs a table of reply bodies through parseErrorReply and checks the code, message and request id
 * it extracts from each. The rows show the expected tolerance: text is trimmed, entities and
 * numeric references are decoded while unknown or bare ampersands stay literal, CDATA is taken
 * raw, and attributes and element order are ignored. Only exact element names count. A body
 * without an Error element is still searched, but malformed, truncated or empty input yields empty
 * fields.
 */
#include "oss/OssErrorReply.h"

#include <gtest/gtest.h>

using components_oss::parseErrorReply;

TEST(OssErrorReply, ExtractsCodeMessageAndRequestIdTolerantly)
{
    // One row per scenario, where an expected empty string means that field must come back empty.
    struct Case {
        const char* name;
        const char* body;
        const char* code;
        const char* message;
        const char* requestId;
    };
    const Case cases[] = {
        {"service reply",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>AccessDenied</Code>\n"
         "  <Message>You have no right.</Message>\n  <RequestId>5C3D9175B6FC201293AD4890</RequestId>\n"
         "  <HostId>bucket.oss.example</HostId>\n</Error>\n",
         "AccessDenied", "You have no right.", "5C3D9175B6FC201293AD4890"},
        {"white space, entities, character references and CDATA",
         "<Error><Code>\n  NoSuchBucket \n</Code><Message>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos; &#20320;&#x597D;"
         " &unknown; &</Message><RequestId><![CDATA[id<1>]]></RequestId></Error>",
         "NoSuchBucket", "a <b> & \"c\" 'd' 你好 &unknown; &", "id<1>"},
        {"elements with attributes, in any order",
         "<Error xmlns=\"x\"><RequestId a=\"1\">r-9</RequestId><Message>m</Message><Code>C</Code></Error>", "C", "m",
         "r-9"},
        {"similar names and echoed secrets are not taken",
         "<Error><CodeX>no</CodeX><SignatureProvided>c2lnbmF0dXJl</SignatureProvided><Code>SignatureDoesNotMatch"
         "</Code><RequestIdHint>no</RequestIdHint></Error>",
         "SignatureDoesNotMatch", "", ""},
        {"missing and empty elements", "<Error><Code/><Message></Message></Error>", "", "", ""},
        {"elements outside the Error element are ignored",
         "<Code>Outside</Code><Error><Message>inside</Message></Error>", "", "inside", ""},
        {"no Error element", "<Reply><Code>Plain</Code></Reply>", "Plain", "", ""},
        {"not XML", "502 Bad Gateway", "", "", ""},
        {"cut off", "<Error><Code>Trunc", "", "", ""},
        {"empty", "", "", "", ""},
    };
    for (const Case& row : cases) {
        // Tags any failing expectation with the row's name so the failing case can be identified.
        SCOPED_TRACE(row.name);
        // Each row is parsed independently, so rows cannot affect one another.
        const auto reply = parseErrorReply(row.body);
        EXPECT_EQ(reply.code, row.code);
        EXPECT_EQ(reply.message, row.message);
        EXPECT_EQ(reply.requestId, row.requestId);
    }
}
