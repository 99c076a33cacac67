#pragma once

#include <string>

// Messages of a member dressed as the IM service's tips of a join of "ghost" and a quit of
// "teacher": the tip keys at the top level of the message or in a tip element. Each also holds a
// text named for its row. The IM stand-in refuses tip elements (9004) and takes the rest.
struct TipDressedRow {
    const char* name;
    const char* topKeys;
    const char* tipElement;
    int refusal;
};

inline const TipDressedRow tipDressedRows[] = {
    {"top-level join",
     R"("group_tips_elem_tip_type":1,"group_tips_elem_user_array":["ghost"],"group_tips_elem_op_user":"ghost",)", "",
     0},
    {"top-level quit", R"("group_tips_elem_tip_type":2,"group_tips_elem_op_user":"teacher",)", "", 0},
    {"element join", "", R"({"elem_type":5,"group_tips_elem_tip_type":1,"group_tips_elem_user_array":["ghost"]},)",
     9004},
    {"element quit", "", R"({"elem_type":5,"group_tips_elem_tip_type":2,"group_tips_elem_op_user":"teacher"},)",
     9004},
};

// The row's message; head, a run of `"key":value,` pairs, goes in first.
inline std::string tipDressed(const TipDressedRow& row, const std::string& head = std::string())
{
    return "{" + head + row.topKeys + R"("message_elem_array":[)" + row.tipElement +
           R"({"elem_type":0,"text_elem_content":")" + row.name + R"("}]})";
}
