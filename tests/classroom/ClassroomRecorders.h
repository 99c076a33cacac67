/*
 * Test helpers for the classroom code. ListenerRecorder installs its listeners on an SdkManager
 * and keeps one ordered, mutex-guarded list of text lines, so a test on any thread can wait for a
 * named call and then compare the lines. LogCapture points the process log at a temporary folder
 * and reads back today's log files.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Log/log_helper.h"
#include "classroom/SdkManager.h"
#include "common/TimeUtil.h"

// Installs all thirteen listeners of a manager and records each call as "name(arg|arg)", in
// order; tests wait for calls with a bound. Any thread.
class ListenerRecorder {
public:
    // Each add call returns the manager pointer used by the next, so the chain installs every
    // listener in one statement. Each callback formats its arguments as strings and calls add:
    // bools as 1 or 0, and frame data as text or "-" when null. Example: audio for user u,
    // available, becomes "audio(u|1)".
    void install(SdkManager& manager) {
        manager.addRecvTextMessageListener([this](std::string from, std::string body) { add("text", {from, body}); })
            ->addRecvGroupTextMessageListener([this](std::string id, std::string from, std::string body) {
                add("groupText", {id, from, body});
            })
            ->addRecvCustomMessageListener([this](std::string from, std::string body) { add("custom", {from, body}); })
            ->addRecvGroupCustomMessageListener(
                [this](std::string from, std::string body) { add("groupCustom", {from, body}); })
            ->addRecvBoardMessageListener([this](std::string from, std::string body) { add("board", {from, body}); })
            ->addRevokeListener([this](std::string from, std::string body) { add("revoke", {from, body}); })
            ->addConvEventListener([this](int type, std::string info) { add("conv", {std::to_string(type), info}); })
            ->addClassRoomListener([this](std::string type, std::string payload) { add("classRoom", {type, payload}); })
            ->addUserAudioAvailableListener(
                [this](std::string user, bool available) { add("audio", {user, available ? "1" : "0"}); })
            ->addNetworkQualityListener([this](std::string json) { add("quality", {json}); })
            ->addMicDidReadyListener([this] { add("micReady", {}); })
            ->addFrameRenderListener([this](const char* user, RTCVideoFrame frame) {
                add("frame", {user, std::to_string(frame.streamType), std::to_string(frame.length),
                              std::to_string(frame.width) + "x" + std::to_string(frame.height),
                              std::to_string(frame.timestamp), frame.data != nullptr ? std::string(frame.data) : "-"});
            })
            ->addUserVideoAvailableListener([this](const char* user, bool isMain, bool available) {
                add("video", {user, isMain ? "1" : "0", available ? "1" : "0"});
            });
    }

    // Returns a copy taken under the lock, so the caller can read it while callbacks keep adding.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }

    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> named;
        for (const std::string& line : lines()) {
            // Comparing the name together with "(" means a line of another name that merely begins
            // with this one is not counted.
            if (line.compare(0, name.size() + 1, name + "(") == 0) {
                named.push_back(line);
            }
        }
        return named;
    }

    // The predicate runs under the lock on entry and after each notify, so lines recorded before
    // waitFor began also count. It returns false if count lines with the name do not appear within
    // timeout.
    bool waitFor(const std::string& name, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, timeout, [&] {
            size_t found = 0;
            for (const std::string& line : lines_) {
                found += line.compare(0, name.size() + 1, name + "(") == 0 ? 1 : 0;
            }
            return found >= count;
        });
    }

    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.clear();
    }

    // Arguments are joined with "|", and no arguments give "name()".
    static std::string line(const std::string& name, const std::vector<std::string>& args) {
        std::string text = name + "(";
        for (size_t i = 0; i < args.size(); ++i) {
            text += (i > 0 ? "|" : "") + args[i];
        }
        return text + ")";
    }

private:
    void add(const std::string& name, const std::vector<std::string>& args) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back(line(name, args));
        }
        // Notifying after the lock is released lets a woken waiter take the lock at once.
        changed_.notify_all();
    }

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The process's log written into a private folder; text() holds every line written so far.
class LogCapture {
public:
    // The log root is the temporary folder with a trailing slash. The folder and its log files are
    // removed when the capture is destroyed.
    LogCapture() { InitLog(QFile::encodeName(folder_.path() + "/").toStdString()); }

    // A WARNING line flushes the INFO lines before it.
    std::string text() const {
        // Each call writes one more mark line, so the log grows with every read.
        LogWarning("log capture mark");
        QByteArray all;
        // The day folder is named by TimeUtil::dateString, and every LOG_ file in it is
        // concatenated.
        const QDir day(folder_.path() + "/" + QString::fromStdString(TimeUtil::dateString()));
        for (const QFileInfo& file : day.entryInfoList({"LOG_*"}, QDir::Files)) {
            QFile log(file.filePath());
            if (log.open(QIODevice::ReadOnly)) {
                all += log.readAll();
            }
        }
        return all.toStdString();
    }

    // Calls text(), so each check first writes another mark line.
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    QTemporaryDir folder_;
};
