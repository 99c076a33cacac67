/*
 * Reads the whole journal file again on every call and parses it line by line, so each query sees
 * what has been written up to that moment. calls(), callbacks() and names() all filter lines() by
 * the "lib" member.
 */
#include "support/SdkJournalReader.h"

#include <json/reader.h>

#include <fstream>
#include <memory>
#include <sstream>

std::string SdkJournalReader::text() const
{
    std::ifstream file(path_, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::vector<Json::Value> SdkJournalReader::lines() const
{
    std::vector<Json::Value> result;
    std::istringstream stream(text());
    Json::CharReaderBuilder builder;
    // failIfExtra makes a line with anything after its first value fail, so two objects run
    // together on one line read as null.
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (std::string line; std::getline(stream, line);) {
        Json::Value value;
        std::string errors;
        if (!reader->parse(line.data(), line.data() + line.size(), &value, &errors) || !value.isObject())
            value = Json::Value();
        // Every line gets an entry, parsed or not, so index i stays line i of the file.
        result.push_back(value);
    }
    return result;
}

std::vector<Json::Value> SdkJournalReader::select(const std::string& lib, const char* field,
                                                  const std::string& name) const
{
    std::vector<Json::Value> result;
    for (const Json::Value& line : lines()) {
        // Lines whose field is missing or not a string are skipped, so calls() never returns
        // callbacks and callbacks() never returns calls; an empty name keeps all of them.
        if (!line.isObject() || line["lib"] != lib || !line[field].isString())
            continue;
        if (name.empty() || line[field].asString() == name)
            result.push_back(line);
    }
    return result;
}

std::vector<Json::Value> SdkJournalReader::calls(const std::string& lib, const std::string& fn) const
{
    return select(lib, "fn", fn);
}

std::vector<Json::Value> SdkJournalReader::callbacks(const std::string& lib, const std::string& name) const
{
    return select(lib, "cb", name);
}

std::vector<std::string> SdkJournalReader::names(const std::string& lib) const
{
    std::vector<std::string> result;
    for (const Json::Value& line : lines()) {
        if (!line.isObject() || line["lib"] != lib)
            continue;
        // A line with neither member gives an empty name, since asString() of a missing member is
        // "".
        result.push_back(line.isMember("fn") ? line["fn"].asString() : line["cb"].asString());
    }
    return result;
}
