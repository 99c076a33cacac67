// JSON text as files, server replies and pages send it: the project's two parse entries and its
// styled writer. What the writer writes must parse back to the same value with the same entry.
// JSON we write holds values only: the entries keep no comment on what they read, and the writer,
// even handed a value that carries the input's comments (jsoncpp's own reader keeps them), writes
// what a reader refusing comments reads back as that value.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "FuzzSupport.h"
#include "common/JsonObject.h"
#include "common/StyledJson.h"
#include "support/JsonComments.h"

namespace {

void checkWriterWritesNoComment(const std::string& text) {
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value withComments;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &withComments, &errors)) {
            return;
        }
    } catch (const std::exception&) {
        return;
    }
    const std::string styled = styledJson(withComments);
    Json::Value strict;
    fuzzRequire(strictlyParsed(styled, strict) && strict == withComments,
                "styled output of a value carrying comments holds none", styled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    const std::string text = fuzzText(data, size);
    const auto check = [&text](const std::function<JsonObject(const std::string&)>& parse) {
        JsonObject parsed = parse(text);
        if (parsed.isNull()) {
            return;
        }
        fuzzRequire(!carriesComment(parsed.value()), "the reader keeps no comment", text);
        const std::string styled = styledJson(parsed.value());
        fuzzRequire(parsed.toStyledString() == styled, "toStyledString is the styled writer", styled);
        JsonObject again = parse(styled);
        fuzzRequire(!again.isNull(), "styled output parses", styled);
        fuzzRequire(again.value() == parsed.value(), "styled output reads back the same value", styled);
        Json::Value strict;
        fuzzRequire(strictlyParsed(styled, strict) && strict == parsed.value(),
                    "styled output holds no comment: a reader refusing comments reads the same value", styled);
    };
    check([](const std::string& t) { return JsonObject::fromBuffer(t.data(), t.size()); });
    check([](const std::string& t) { return JsonObject::fromString(t); });
    checkWriterWritesNoComment(text);
    return 0;
}
