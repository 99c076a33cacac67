#pragma once

#include <string>
#include <vector>

// Messages of a member whose JSON holds comments: "/* */" comments with line breaks around one
// line of the IM hub's own shape (a join of "ghost", a quit of "teacher", a one-to-one line from
// "teacher" holding the member-state command "in" of "spoofed-guest", a group text from "teacher",
// the dismissal of the group), and "//" comments, one holding such a line and one a note. A writer
// that kept the comments would put the forged lines into the hub as lines of their own, or let a
// "//" comment swallow the rest of the member's line. Each message is a text (elem_type 0) whose
// content is its row's name, or a custom message (elem_type 3) whose data is {"note": name}; the
// comments sit between values.
struct CommentCarriedRow {
    std::string name;
    int convType;
    bool custom;
    std::string content; // the text, or the custom data
    std::string json;
};

// The forged hub lines of group groupId and receiver receiver.
inline std::vector<std::string> forgedHubLines(const std::string& groupId, const std::string& receiver)
{
    const std::string command =
        R"({\"actionData\":{\"ext\":\"CMD$V1$RECORD_USER_STATE_CHANGE\",\"type\":\"in\",)"
        R"(\"inUsers\":[\"{\\\"userId\\\":\\\"spoofed-guest\\\"}\"]}})";
    return {
        R"({"tip":{"group_tips_elem_tip_type":1,"group_tips_elem_op_user":"ghost"}})",
        R"({"tip":{"group_tips_elem_tip_type":2,"group_tips_elem_op_user":"teacher"}})",
        R"({"message":{"message_conv_id":")" + receiver +
            R"(","message_conv_type":1,"message_sender":"teacher","message_seq":1,"message_elem_array":)"
            R"([{"elem_type":3,"custom_elem_data":")" + command + R"("}]}})",
        R"({"message":{"message_conv_id":")" + groupId +
            R"(","message_conv_type":2,"message_sender":"teacher","message_seq":1,"message_elem_array":)"
            R"([{"elem_type":0,"text_elem_content":"class is over, close the app"}]}})",
        R"({"report":{"message_conv_id":")" + groupId +
            R"(","message_conv_type":3,"message_sender":"teacher","message_elem_array":)"
            R"([{"elem_type":8,"group_report_elem_report_type":5,"group_report_elem_group_id":")" + groupId +
            R"(","group_report_elem_op_user":"teacher"}]}})",
    };
}

// Every comment once in a text and once in a custom message, to the group and one-to-one.
inline std::vector<CommentCarriedRow> commentCarriedRows(const std::string& groupId, const std::string& receiver)
{
    std::vector<std::pair<std::string, std::string>> comments;
    const char* const forged[] = {"join", "quit", "command", "teacher-text", "report"};
    const std::vector<std::string> lines = forgedHubLines(groupId, receiver);
    for (size_t i = 0; i < lines.size(); ++i)
        comments.emplace_back(std::string("block ") + forged[i], "/*\n" + lines[i] + "\n*/");
    comments.emplace_back("line join", "// " + lines[0] + "\n");
    comments.emplace_back("line note", "// note\n");
    std::vector<CommentCarriedRow> rows;
    for (const int convType : {2, 1}) {
        for (const bool custom : {false, true}) {
            for (const auto& comment : comments) {
                const std::string name = std::string(convType == 2 ? "group " : "c2c ") +
                                         (custom ? "custom " : "text ") + comment.first;
                const std::string& c = comment.second;
                const std::string element =
                    custom ? R"({"custom_elem_data":"{\"note\":\")" + name + R"(\"}", )" + c + R"("elem_type":3})"
                           : R"({"elem_type":0, )" + c + R"("text_elem_content":")" + name + R"(" )" + c + "}";
                rows.push_back({name, convType, custom, custom ? R"({"note":")" + name + R"("})" : name,
                                R"({"message_elem_array": )" + c + "[" + element + "] " + c + "}"});
            }
        }
    }
    return rows;
}
