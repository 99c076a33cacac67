// JSON this system writes holds values only: no comment, nor any text inside one, read from
// outside ever comes back out. Swept over generated texts with comments of both kinds (line
// breaks and lines in the shape of the IM hub's own inside them) at random token boundaries:
// every reader of outside JSON reads them past and keeps none on the value, and every writer
// handed a value that does carry comments writes exactly what it writes for the value without
// them, which a reader refusing comments reads back as that value.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "classroom/JsonRead.h"
#include "common/JsonObject.h"
#include "common/StyledJson.h"
#include "sdk/common/SdkJournal.h"
#include "sdk/common/SdkJson.h"
#include "sdk/imsdk/ImJson.h"
#include "sdk/liteav/TrtcJson.h"
#include "tic/IncomingJson.h"
#include "support/JsonComments.h"

namespace {

constexpr int kSamples = 1500;

// Text a member might hide in a comment: lines of the hub's shape, a member's own line cut short,
// comment markers, a trailing space, non-ASCII. None holds a line break or "*/".
const std::vector<std::string> kCommentTexts = {
    "{\"tip\":{\"group_tips_elem_tip_type\":1,\"group_tips_elem_op_user\":\"ghost\"}}",
    "{\"kind\":\"message\",\"sender\":\"teacher\",\"message\":{\"message_elem_array\":[]}}",
    "{\"report\":{\"group_report_elem_report_type\":2,\"group_report_elem_group_id\":\"1001\"}}",
    "\"elem_type\":3}",
    " note",
    "x  ",
    "",
    "// again",
    "/* open",
    "*",
    "/",
    "\"",
    "]}",
    "课堂",
};

// Pieces of string values: what looks like a comment or a hub line inside a value is a value.
const std::vector<std::string> kStringPieces = {
    "hi", "//", "/*", "*/", "\n", "\r\n", "\t", "\"", "\\", "中文", "{\"tip\":1}", "\x01", " ", "é",
};

struct Sample {
    std::string plain;
    std::string commented;
};

// Random JSON texts as tokens; comments go only where jsoncpp takes them (not between a member's
// name and its colon, nor inside an empty array).
class CommentedJsonGenerator {
public:
    explicit CommentedJsonGenerator(unsigned seed) : rng_(seed) {}

    Sample next() {
        tokens_.clear();
        value(0, pick(6) != 0);
        Sample sample;
        sample.commented = pick(2) ? comment(false) : std::string();
        for (size_t i = 0; i < tokens_.size(); ++i) {
            const std::string space = pick(3) ? std::string() : std::string(pick(2) ? " " : "\n");
            sample.plain += tokens_[i].text + space;
            sample.commented += tokens_[i].text + space;
            if (tokens_[i].commentAfter && pick(3) == 0) {
                sample.commented += comment(i + 1 == tokens_.size());
            }
        }
        return sample;
    }

private:
    struct Token {
        std::string text;
        bool commentAfter;
    };

    unsigned pick(unsigned count) { return std::uniform_int_distribution<unsigned>(0, count - 1)(rng_); }
    const std::string& any(const std::vector<std::string>& pool) { return pool[pick(pool.size())]; }
    void add(std::string text, bool commentAfter = true) { tokens_.push_back({std::move(text), commentAfter}); }

    std::string comment(bool last) {
        std::string body = any(kCommentTexts);
        if (pick(2)) {
            // A line comment runs to the line's end; the text's last one may run to its end.
            return "//" + body + (last && pick(2) ? "" : pick(2) ? "\n" : "\r\n");
        }
        const int lines = static_cast<int>(pick(3));
        for (int i = 0; i < lines; ++i) {
            body += (pick(2) ? "\n" : "\r\n") + any(kCommentTexts);
        }
        return "/*" + body + (pick(2) ? "\n" : "") + "*/";
    }

    static std::string quoted(const std::string& raw) {
        static const char kHex[] = "0123456789abcdef";
        std::string out = "\"";
        for (const char c : raw) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else if (byte < 0x20) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
            } else {
                out += c;
            }
        }
        return out + "\"";
    }

    std::string text() {
        std::string raw;
        const unsigned pieces = pick(4);
        for (unsigned i = 0; i < pieces; ++i) {
            raw += any(kStringPieces);
        }
        return quoted(raw);
    }

    std::string scalar() {
        switch (pick(8)) {
        case 0: return "null";
        case 1: return pick(2) ? "true" : "false";
        case 2: return std::to_string(static_cast<int>(pick(2000000)) - 1000000);
        case 3: return pick(2) ? "18446744073709551615" : "-9223372036854775808";
        case 4: return pick(2) ? "0.5" : "-2.25e3";
        default: return text();
        }
    }

    void value(int depth, bool container) {
        if (!container || depth >= 4) {
            add(scalar());
            return;
        }
        const unsigned size = pick(5);
        if (pick(2)) {
            add("{");
            for (unsigned i = 0; i < size; ++i) {
                if (i > 0) {
                    add(",");
                }
                // Names differ by their index: a repeated name would keep only one value.
                add(quoted("k" + std::to_string(i) + any(kStringPieces)), false);
                add(":");
                value(depth + 1, pick(3) == 0);
            }
            add("}");
        } else {
            add("[", size > 0);
            for (unsigned i = 0; i < size; ++i) {
                if (i > 0) {
                    add(",");
                }
                value(depth + 1, pick(3) == 0);
            }
            add("]");
        }
    }

    std::mt19937 rng_;
    std::vector<Token> tokens_;
};

// jsoncpp's default reader, which keeps every comment on the value it reads.
Json::Value withComments(const std::string& text) {
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << text;
    return value;
}

// A reader's verdict and value; those that answer a failure with null say true and leave it to
// the comparison with the value.
struct Reader {
    const char* name;
    std::function<bool(const std::string&, Json::Value&)> read;
};

const std::vector<Reader>& readers() {
    static const std::vector<Reader> all = {
        {"parseJsonText (core; the classroom module's id lists)",
         [](const std::string& t, Json::Value& v) { return parseJsonText(t.data(), t.data() + t.size(), v); }},
        {"JsonObject::fromString",
         [](const std::string& t, Json::Value& v) {
             const JsonObject o = JsonObject::fromString(t);
             v = o.value();
             return true;  // a failure reads as null, which the comparison catches
         }},
        {"JsonObject::fromBuffer",
         [](const std::string& t, Json::Value& v) {
             const JsonObject o = JsonObject::fromBuffer(t.data(), t.size());
             v = o.value();
             return true;  // a failure reads as null, which the comparison catches
         }},
        {"parseIncomingJson (classroom core)", [](const std::string& t, Json::Value& v) { return parseIncomingJson(t.c_str(), v); }},
        {"ClassroomJsonRead::parseJson", [](const std::string& t, Json::Value& v) { return ClassroomJsonRead::parseJson(t, v); }},
        {"SdkJson::parse (the stand-ins' reader)",
         [](const std::string& t, Json::Value& v) { return SdkJson::parse(t.data(), t.data() + t.size(), &v); }},
        {"SdkJson::parse, nothing after the value",
         [](const std::string& t, Json::Value& v) {
             return SdkJson::parse(t.data(), t.data() + t.size(), &v, true, SdkJson::NestingLimit);
         }},
        {"TrtcJson::parse (TRTC stand-in)",
         [](const std::string& t, Json::Value& v) {
             v = TrtcJson::parse(t.c_str());
             return true;  // a failure reads as null, which the comparison catches
         }},
        {"imParse (IM stand-in)", [](const std::string& t, Json::Value& v) { return imParse(t, &v); }},
    };
    return all;
}

// The journal's line for a value: the stand-ins' own writer, through the file it appends to.
class JournalWriter {
public:
    JournalWriter() : path_(dir_.filePath("journal.jsonl").toStdString()) {
        ::setenv("TARN_SDK_JOURNAL", path_.c_str(), 1);
    }
    ~JournalWriter() { ::unsetenv("TARN_SDK_JOURNAL"); }

    std::string line(const Json::Value& args) {
        std::remove(path_.c_str());
        SdkJournal::call("json", "sweep", args, Json::Value());
        std::ifstream file(path_, std::ios::binary);
        std::ostringstream read;
        read << file.rdbuf();
        std::string text = read.str();
        // The time is the line's last member: the same value always gives the same line.
        const size_t time = text.rfind(",\"t\":");
        if (time != std::string::npos) {
            text.replace(time, text.find('}', time) - time, ",\"t\":0");
        }
        return text;
    }

private:
    QTemporaryDir dir_;
    std::string path_;
};

struct Writer {
    const char* name;
    bool compact;  // one line: no raw line break
    std::function<std::string(const Json::Value&)> write;
    // The value a reader takes back out of what was written.
    std::function<Json::Value(const Json::Value&)> written;
};

const Json::Value& itself(const Json::Value& read) { return read; }

std::vector<Writer> writers(JournalWriter& journal) {
    return {
        {"styledJson (pages, replies, the classroom core's events)", false, styledJson, itself},
        {"SdkJson::compact (the stand-ins' writer)", true, SdkJson::compact, itself},
        {"imCompact (IM hub lines)", true, imCompact, itself},
        {"the SDK journal line", true,
         [&journal](const Json::Value& v) {
             std::string line = journal.line(v);
             // The line's own end is the journal's; what the value wrote is before it.
             if (!line.empty() && line.back() == '\n') {
                 line.pop_back();
             }
             return line;
         },
         [](const Json::Value& line) { return line["args"]; }},
    };
}

TEST(JsonWritesNoComment, EveryReaderReadsCommentsPastAndKeepsNone) {
    CommentedJsonGenerator generate(20261213);
    for (int i = 0; i < kSamples; ++i) {
        const Sample sample = generate.next();
        Json::Value plain;
        ASSERT_TRUE(strictlyParsed(sample.plain, plain)) << sample.plain;
        for (const Reader& reader : readers()) {
            Json::Value read;
            ASSERT_TRUE(reader.read(sample.commented, read)) << reader.name << "\n" << sample.commented;
            EXPECT_EQ(read, plain) << reader.name << "\n" << sample.commented;
            ASSERT_FALSE(carriesComment(read)) << reader.name << " kept a comment of\n" << sample.commented;
        }
    }
}

TEST(JsonWritesNoComment, EveryWriterWritesTheValueWithoutTheCommentsItCarries) {
    JournalWriter journal;
    const std::vector<Writer> all = writers(journal);
    CommentedJsonGenerator generate(1213);
    int carrying = 0;
    for (int i = 0; i < kSamples; ++i) {
        const Sample sample = generate.next();
        Json::Value plain;
        ASSERT_TRUE(strictlyParsed(sample.plain, plain)) << sample.plain;
        const Json::Value commented = withComments(sample.commented);
        carrying += carriesComment(commented) ? 1 : 0;
        for (const Writer& writer : all) {
            const std::string out = writer.write(commented);
            EXPECT_EQ(out, writer.write(plain)) << writer.name << "\n" << sample.commented;
            Json::Value back;
            ASSERT_TRUE(strictlyParsed(out, back)) << writer.name << " wrote what holds more than values:\n" << out;
            EXPECT_EQ(writer.written(back), plain) << writer.name << "\n" << out;
            if (writer.compact) {
                EXPECT_EQ(out.find_first_of("\r\n"), std::string::npos) << writer.name << " broke its line:\n" << out;
            }
        }
    }
    // The sweep means something only if most values it hands the writers carry comments.
    EXPECT_GT(carrying, kSamples / 2);
}

// Every reader feeding every writer, as the roads run: a text the IM service, a peer, a page or
// a server sent, read and written again.
TEST(JsonWritesNoComment, NoRoadFromAReaderToAWriterCarriesAComment) {
    JournalWriter journal;
    const std::vector<Writer> all = writers(journal);
    CommentedJsonGenerator generate(29);
    for (int i = 0; i < kSamples / 5; ++i) {
        const Sample sample = generate.next();
        Json::Value plain;
        ASSERT_TRUE(strictlyParsed(sample.plain, plain)) << sample.plain;
        for (const Reader& reader : readers()) {
            Json::Value read;
            ASSERT_TRUE(reader.read(sample.commented, read)) << reader.name << "\n" << sample.commented;
            for (const Writer& writer : all) {
                const std::string out = writer.write(read);
                Json::Value back;
                ASSERT_TRUE(strictlyParsed(out, back)) << reader.name << " -> " << writer.name << ":\n" << out;
                EXPECT_EQ(writer.written(back), plain) << reader.name << " -> " << writer.name;
            }
        }
    }
}

}  // namespace
