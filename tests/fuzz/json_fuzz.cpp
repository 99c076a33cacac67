// JSON text as files, server replies and pages send it: the project's two parse entries and its
// styled writer. What the writer writes must parse back to the same value with the same entry
// (the two entries may type a large positive integer differently: signed in one, unsigned in the
// other; both read the same number).
#include <functional>

#include <json/value.h>

#include "FuzzSupport.h"
#include "common/JsonObject.h"
#include "common/StyledJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    const std::string text = fuzzText(data, size);
    const auto check = [&text](const std::function<JsonObject(const std::string&)>& parse) {
        JsonObject parsed = parse(text);
        if (parsed.isNull()) {
            return;
        }
        const std::string styled = styledJson(parsed.value());
        fuzzRequire(parsed.toStyledString() == styled, "toStyledString is the styled writer", styled);
        JsonObject again = parse(styled);
        fuzzRequire(!again.isNull(), "styled output parses", styled);
        fuzzRequire(again.value() == parsed.value(), "styled output reads back the same value", styled);
    };
    check([](const std::string& t) { return JsonObject::fromBuffer(t.data(), t.size()); });
    check([](const std::string& t) { return JsonObject::fromString(t); });
    return 0;
}
