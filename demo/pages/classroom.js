// The classroom page: joins room 1001 through IcManager, chats through ImManager, and drives the
// microphones, the camera and the window's video player through RtcManager. demo.js does the
// window (title bar, close); this script only the class.
(function () {
    "use strict";

    var ROOM = "1001";
    var SAMPLE = "qrc:/demo/media/sample.ogv";
    var SDK_APP_ID = 1400000001;

    function byId(id) {
        return document.getElementById(id);
    }

    function on(id, handler) {
        byId(id).addEventListener("click", handler);
    }

    // demo.js, loaded first, connects to the shell the same way for every demo page.
    var shellReady = window.demoShell.shellReady;
    var invoke = window.demoShell.invoke;

    function parsed(text) {
        try {
            return JSON.parse(text);
        } catch (e) {
            return null;
        }
    }

    function clock(seconds) {
        return seconds ? new Date(seconds * 1000).toLocaleTimeString() : new Date().toLocaleTimeString();
    }

    // Newest first, a bounded number of lines.
    function logger(id) {
        var lines = [];
        return function (text) {
            lines.unshift(new Date().toLocaleTimeString() + "  " + text);
            lines.length = Math.min(lines.length, 60);
            byId(id).textContent = lines.join("\n");
        };
    }

    function wireJoin(ic, rtc) {
        var result = byId("joinResult");
        ic.onJoinClassroom.connect(function (ok) {
            result.textContent = ok ? "joined room " + ROOM : "the join failed (see the log)";
        });
        ic.onQuitClassroom.connect(function () { result.textContent = "left the room"; });
        on("join", function () {
            result.textContent = "joining\u2026";
            var param = {
                sdkAppId: SDK_APP_ID,
                userId: byId("userId").value,
                userSig: "demo-signature",
                roomId: ROOM,
                isOpenMic: false,
                sdkName: "TIC"
            };
            // TRTC first, so that the join also enters the audio and video room; 0 creates the
            // classroom (or finds it created) before entering it.
            invoke(rtc, "enableTrtc").then(function () {
                ic.joinClassroom(0, JSON.stringify(param));
            });
        });
        on("quit", function () { ic.quitClassroom(); });
    }

    function addChatLine(sender, seconds, text, kind) {
        var item = document.createElement("li");
        item.className = kind || "";
        var meta = document.createElement("span");
        meta.className = "meta";
        meta.textContent = (sender || "?") + " " + clock(seconds);
        item.appendChild(meta);
        item.appendChild(document.createTextNode(text));
        var list = byId("chat");
        list.appendChild(item);
        list.scrollTop = list.scrollHeight;
    }

    function wireChat(im, ic) {
        im.onSendGroupTextMessage.connect(function (module, code, text) {
            if (code !== 0) {
                addChatLine("not sent", 0, code + " " + text, "error");
                return;
            }
            var message = parsed(text) || {};
            addChatLine(message.Sender, message.ServerTime, message.Content || "", "mine");
        });
        ic.onRecvGroupTextMessage.connect(function (uniqueId, from, body) {
            var message = parsed(body) || {};
            addChatLine(message.Sender || from, message.ServerTime, message.Content || "");
        });
        ic.onRecvTextMessage.connect(function (from, body) {
            var message = parsed(body) || {};
            addChatLine((message.Sender || from) + " (to you)", message.ServerTime, message.Content || "");
        });
        var send = function () {
            var input = byId("chatText");
            im.sendGroupTextMessage(input.value);
            input.value = "";
        };
        on("send", send);
        byId("chatText").addEventListener("keydown", function (event) {
            if (event.key === "Enter") {
                send();
            }
        });
    }

    function wireMics(rtc) {
        var select = byId("mics");
        var showCurrent = function () {
            return invoke(rtc, "getCurrentMic").then(function (text) {
                var current = parsed(text);
                byId("currentMic").textContent = current ? current.Value + " (" + current.Key + ")" : "none";
            });
        };
        var list = function () {
            return invoke(rtc, "getMicList").then(function (text) {
                var mics = parsed(text) || [];
                select.textContent = "";
                mics.forEach(function (mic) {
                    var option = document.createElement("option");
                    option.value = mic.Key;
                    option.textContent = mic.Value;
                    select.appendChild(option);
                });
                if (!mics.length) {
                    var none = document.createElement("option");
                    none.textContent = "no microphone";
                    none.disabled = true;
                    select.appendChild(none);
                }
                return showCurrent();
            });
        };
        on("listMics", list);
        on("pickMic", function () {
            if (select.value) {
                rtc.setCurrentMic(select.value);
                showCurrent();
            }
        });
        on("startAudio", function () { rtc.startLocalAudio(); });
        on("stopAudio", function () { rtc.stopLocalAudio(); });
        return list();
    }

    // The window's player is under the page: keep it exactly behind the hole.
    function holeRect() {
        var hole = byId("videoHole");
        var box = hole.getBoundingClientRect();
        return {
            x: Math.round(box.left + hole.clientLeft),
            y: Math.round(box.top + hole.clientTop),
            width: hole.clientWidth,
            height: hole.clientHeight
        };
    }

    function wireMedia(rtc) {
        var place = function () {
            var r = holeRect();
            rtc.showMediaPlayer(r.x, r.y, r.width, r.height);
        };
        var log = logger("mediaEvents");
        rtc.onMediaPlayCallback.connect(function (eventType, value) {
            if (eventType === "positionChanged") {
                byId("position").textContent = value + " s";
                return;
            }
            log(eventType + " " + value);
        });
        on("play", function () { rtc.playVideo(SAMPLE); });
        on("pause", function () { rtc.pauseVideo(); });
        on("resume", function () { rtc.resumeVideo(); });
        on("stop", function () { rtc.stopVideo(); });
        on("seek", function () { rtc.seekTo(parseInt(byId("seekSecond").value, 10) || 0); });
        byId("mirrorH").addEventListener("change", function (event) { rtc.setHorientalMirror(event.target.checked); });
        byId("mirrorV").addEventListener("change", function (event) { rtc.setVerticalMirror(event.target.checked); });
        on("push", function () {
            rtc.startPushVideo(720);
            byId("pushResult").textContent = "pushing (720)";
        });
        on("stopPush", function () {
            rtc.stopPushVideo();
            byId("pushResult").textContent = "not pushing";
        });
        on("startCamera", function () {
            var r = holeRect();
            rtc.startLocalVideo(true, r.x, r.y, r.width, r.height);
        });
        window.addEventListener("resize", place);
        place();
    }

    function wireClassEvents(ic) {
        var log = logger("classEvents");
        ic.onClassRoomCallback.connect(function (type, userIds) { log(type + " " + userIds.trim()); });
        ic.onUserAudioAvailableCallback.connect(function (user, available) {
            log(user + (available ? " speaks" : " is silent"));
        });
        ic.onMicDidReadyCallback.connect(function () { log("the microphone is ready"); });
        ic.onConvEventCallback.connect(function (type, info) {
            var conv = parsed(info) || {};
            log(["conversation created", "conversation deleted", "conversation updated"][type] + " " + (conv.ConvId || ""));
        });
        ic.onRecvCustomMessage.connect(function (from, body) { log("custom message from " + from + ": " + body); });
        ic.onRecvGroupCustomMessage.connect(function (from, body) { log("group custom message from " + from + ": " + body); });
        ic.onRecvBoardMessage.connect(function (from, body) { log("board message from " + from + ": " + body); });
        ic.onRevokeCallback.connect(function (from, body) {
            var message = parsed(body) || {};
            log("revoked: " + (message.Sender || from) + " " + (message.Content || ""));
        });
        ic.onNetworkQualityCallback.connect(function (json) {
            byId("network").textContent = json.trim();
        });
    }

    shellReady().then(function () {
        return Promise.all(["IcManager", "ImManager", "RtcManager"].map(function (name) {
            return window.tarn.module(name);
        }));
    }).then(function (modules) {
        var ic = modules[0], im = modules[1], rtc = modules[2];
        wireClassEvents(ic);
        wireJoin(ic, rtc);
        wireChat(im, ic);
        wireMedia(rtc);
        return wireMics(rtc);
    }).catch(function (error) {
        byId("joinResult").textContent = "the classroom modules are missing: " + error.message;
    });
})();
