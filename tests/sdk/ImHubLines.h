#pragma once

#include <json/value.h>
#include <json/writer.h>

#include <string>

// Hub lines as another process of the hub writes them to a file: one compact object naming its
// kind, and a line break.

inline std::string hubFileLine(const char* kind, const Json::Value& content)
{
    Json::Value line(Json::objectValue);
    line[kind] = content;
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    return Json::writeString(compact, line) + "\n";
}

// A report of the dismissal of reportedGroup, in the conversation convId: a group's own dismissal
// names the group in both.
inline std::string reportLine(const std::string& convId, const std::string& reportedGroup)
{
    Json::Value element(Json::objectValue);
    element["elem_type"] = 8;
    element["group_report_elem_report_type"] = 5;
    element["group_report_elem_group_id"] = reportedGroup;
    Json::Value report(Json::objectValue);
    report["message_conv_id"] = convId;
    report["message_conv_type"] = 3;
    report["message_sender"] = "teacher";
    report["message_elem_array"].append(element);
    return hubFileLine("report", report);
}

// The owner's dismissal of the group, as its process writes it to the group's file.
inline std::string dismissalLine(const std::string& group)
{
    return reportLine(group, group);
}
