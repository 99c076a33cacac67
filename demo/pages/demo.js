// The demo's pages: each asks the shell for SystemUtil, shows its window's state, drags the
// window by the title bar and wires its buttons to native calls. The shell inserts its SDK
// script (window.tarn) once the document is ready, after this script ran.
(function () {
    "use strict";

    var SecondPage = {
        name: "SecondPage",
        url: "qrc:/demo/pages/second.html",
        title: "tarn demo: second page",
        width: 560,
        height: 480
    };

    var ClassroomPage = {
        name: "ClassroomPage",
        url: "qrc:/demo/pages/classroom.html",
        title: "tarn demo: classroom",
        width: 1120,
        height: 760
    };

    function byId(id) {
        return document.getElementById(id);
    }

    function shellReady() {
        if (window.tarn) {
            return window.tarn.ready;
        }
        return new Promise(function (resolve) {
            window.addEventListener("tarnready", function (event) { resolve(event.detail); }, { once: true });
        });
    }

    // A QWebChannel call as a promise: the channel hands results to a trailing callback.
    function invoke(object, method) {
        var args = Array.prototype.slice.call(arguments, 2);
        return new Promise(function (resolve) {
            object[method].apply(object, args.concat([resolve]));
        });
    }

    // The classroom page's script, loaded after this one, uses the same two.
    window.demoShell = { shellReady: shellReady, invoke: invoke };

    function setStatus(text, kind) {
        var status = byId("status");
        status.textContent = text;
        status.className = "status " + (kind || "");
    }

    function showWindowInfo(text) {
        if (!byId("windowInfo")) {
            return;
        }
        var shown = text;
        try {
            shown = JSON.stringify(JSON.parse(text), null, 2);
        } catch (e) {
            // Not JSON: show it as it came.
        }
        byId("windowInfo").textContent = shown;
    }

    function on(id, handler) {
        var element = byId(id);
        if (element) {
            element.addEventListener("click", handler);
        }
    }

    // The window follows the mouse while the shell's drag is on.
    function wireTitleBar(system) {
        var titleBar = byId("titlebar");
        titleBar.addEventListener("mousedown", function (event) {
            if (event.button === 0 && !event.target.closest("button")) {
                system.setBMove(true);
            }
        });
        window.addEventListener("mouseup", function () { system.setBMove(false); });
        titleBar.addEventListener("dblclick", function (event) {
            if (!event.target.closest("button")) {
                invoke(system, "maxNormalWindow");
            }
        });
    }

    function wireWindow(system) {
        var refresh = function () { return invoke(system, "getWindowInfo").then(showWindowInfo); };
        system.onWindowChange.connect(showWindowInfo);
        system.addWindowActiveListener();
        on("refreshInfo", refresh);
        // A configured page loads before it has a window: show the window's state once it gets one.
        window.addEventListener("resize", function () { setTimeout(refresh, 100); });
        on("minimise", function () { system.minWindow(); });
        on("maximise", function () { invoke(system, "maxNormalWindow"); });
        wireTitleBar(system);
        return refresh();
    }

    function wireHome(context, system) {
        var bridge = context.bridge;
        var result = byId("pageResult");
        on("openSecond", function () {
            invoke(bridge, "CreateNewPage", JSON.stringify(SecondPage)).then(function (ok) {
                result.textContent = ok ? "opened" : "refused";
            });
        });
        on("closeSecond", function () {
            invoke(bridge, "ClosePage", SecondPage.name).then(function (ok) {
                result.textContent = ok ? "closed" : "not open";
            });
        });
        on("openClassroom", function () {
            invoke(bridge, "CreateNewPage", JSON.stringify(ClassroomPage)).then(function (ok) {
                byId("classroomResult").textContent = ok ? "opened" : "refused";
            });
        });
        var closeProgram = function () { system.closeWindow(); };
        on("closeProgram", closeProgram);
        on("closeProgramToo", closeProgram);
    }

    function showJson(id, text) {
        var shown = text;
        try {
            shown = JSON.stringify(JSON.parse(text), null, 2);
        } catch (e) {
            // Not JSON: show it as it came.
        }
        byId(id).textContent = shown;
    }

    // scripts/run-demo passes its file server as the launch link's fileServer item, which the
    // shell appends to this page's address.
    function wireDownloads(system) {
        var server = new URLSearchParams(window.location.search).get("fileServer") || "";
        var lastPath = "";
        var result = byId("downloadResult");
        byId("fileServer").textContent = server || "none: start the demo with scripts/run-demo";
        system.onDownloadProgress.connect(function (data, progress) {
            byId("downloadProgress").value = progress;
            byId("downloadPercent").textContent = data + ": " + progress + "%";
        });
        system.onDownloadSucc.connect(function (data, path) {
            if (path) {
                lastPath = path;
                result.textContent = data + " saved as " + path;
            } else {
                byId("downloadProgress").value = 0;
                byId("downloadPercent").textContent = "";
                result.textContent = data + " failed";
            }
        });
        system.onGetMd5.connect(function (file, md5) {
            result.textContent = "MD5 of " + file + ": " + (md5 || "(none)");
        });
        var download = function (name, data) {
            byId("downloadProgress").value = 0;
            result.textContent = "downloading " + name + "\u2026";
            system.downloadFile("http://" + server + "/" + name, name, false, data);
        };
        on("downloadSample", function () { download("sample.bin", "sample"); });
        on("downloadMissing", function () { download("missing.bin", "missing"); });
        on("downloadMd5", function () { system.getMd5(lastPath); });
        on("downloadDelete", function () {
            invoke(system, "deleteLocalFile", lastPath).then(function (ok) {
                result.textContent = "deleteLocalFile(" + lastPath + "): " + ok;
            });
        });
        on("cacheSize", function () {
            invoke(system, "getCacheSize").then(function (mb) { byId("cacheResult").textContent = mb + " MB"; });
        });
        on("cacheClear", function () {
            invoke(system, "clearCache").then(function (ok) { byId("cacheResult").textContent = "clearCache: " + ok; });
        });
    }

    function wireCustomData(system) {
        var custom = byId("customResult");
        var crash = byId("crashResult");
        on("customSet", function () {
            invoke(system, "setCustomData", "Demo", byId("customKey").value, byId("customValue").value)
                .then(function (ok) { custom.textContent = "setCustomData: " + ok; });
        });
        on("customGet", function () {
            invoke(system, "getCustomData", "Demo", byId("customKey").value)
                .then(function (value) { custom.textContent = "\"" + value + "\""; });
        });
        on("crashSetInfo", function () {
            invoke(system, "setInfoForCrash", byId("crashInfo").value)
                .then(function (ok) { crash.textContent = "setInfoForCrash: " + ok; });
        });
        on("crashGet", function () {
            invoke(system, "getCrashInfo").then(function (info) { crash.textContent = info || "(no crash record)"; });
        });
        on("crashClear", function () {
            invoke(system, "clearCrashInfo").then(function (ok) { crash.textContent = "clearCrashInfo: " + ok; });
        });
        on("crashNow", function () {
            if (window.confirm("Crash the program now? The next start shows the crash record.")) {
                system.manualCrash();
            }
        });
    }

    function wireTimers(system) {
        var ticks = [];
        var tag = function () { return byId("timerTag").value; };
        var seconds = function () { return parseInt(byId("timerSeconds").value, 10) || 0; };
        system.onTimerTick.connect(function (firing) {
            ticks.unshift(new Date().toLocaleTimeString() + "  " + firing);
            byId("timerTicks").textContent = ticks.slice(0, 6).join("\n");
        });
        on("timerInterval", function () { system.setInterval(tag(), seconds()); });
        on("timerTimeout", function () { system.setTimeout(tag(), seconds()); });
        on("timerSecond", function () {
            invoke(system, "getTimerSecond", tag()).then(function (s) { byId("timerResult").textContent = s + " s"; });
        });
        on("timerClear", function () {
            invoke(system, "clearTimerTask", tag()).then(function (ok) {
                byId("timerResult").textContent = "clearTimerTask: " + ok;
            });
        });
    }

    function wireScreenshots(system) {
        var show = function (text) { showJson("shotResult", text); };
        on("shotPng", function () { invoke(system, "grabWindow", false, 0).then(show); });
        on("shotJpeg", function () { invoke(system, "grabWindow", true, 800).then(show); });
        on("shotChoose", function () { invoke(system, "selectScreenShotDir", "").then(show); });
        on("shotDir", function () { invoke(system, "getScreenShotDir").then(show); });
    }

    function wireVolume(system) {
        var slider = byId("volume");
        var result = byId("volumeResult");
        invoke(system, "getVolumeLevel").then(function (level) {
            slider.value = level;
            result.textContent = level;
        });
        slider.addEventListener("input", function () {
            var level = parseInt(slider.value, 10);
            invoke(system, "setVolumeLevel", level).then(function (ok) {
                result.textContent = ok ? String(level) : "no playback device";
            });
        });
    }

    function wireDevice(system) {
        var answers = {};
        var show = function () { byId("deviceResult").textContent = JSON.stringify(answers, null, 2); };
        system.onGetDeviceType.connect(function (type) {
            answers.deviceType = type;
            show();
        });
        var ask = function () {
            var names = ["getShellVersion", "getResourceVersion", "getDeviceId", "getDeviceName", "getMac",
                         "getOsType", "getSystemType", "getAppName", "getAppBit", "getDpiScale",
                         "isVideoDriverInstalled", "getAvailableGeometry"];
            return Promise.all(names.map(function (name) {
                return invoke(system, name).then(function (value) { answers[name] = value; });
            })).then(function () {
                show();
                system.getDeviceType();
            });
        };
        on("deviceRefresh", ask);
        return ask();
    }

    function wireFeatures(system) {
        wireDownloads(system);
        wireCustomData(system);
        wireTimers(system);
        wireScreenshots(system);
        wireVolume(system);
        wireDevice(system);
    }

    // A close of this window (its button, the window manager's close, Alt+F4, the HomePage's
    // ClosePage) only hides it, so the HomePage can open it again. Without a close listener a
    // system close would end the whole program. The listener is lifted for the shell's own close.
    function wireSecond(context, system, page) {
        var closeThisPage = function () {
            system.removeWindowCloseListener();
            context.bridge.ClosePage(page);
            system.addWindowCloseListener();
        };
        system.onWindowClose.connect(closeThisPage);
        system.addWindowCloseListener();
        on("closeThisPage", closeThisPage);
        // A page window starts minimised and turns normal only with a page load; this page was
        // loaded before it had a window, so it asks once when its window arrives, and sets its
        // close listener there (a listener needs the window).
        window.addEventListener("resize", function () {
            system.showNormal();
            system.addWindowCloseListener();
        }, { once: true });
    }

    shellReady().then(function (context) {
        return window.tarn.module("SystemUtil").then(function (system) {
            return invoke(context.bridge, "GetWebPageName").then(function (page) {
                setStatus("Connected to the shell as the page \"" + page + "\".", "ok");
                return { system: system, page: page };
            });
        }).then(function (connected) {
            var system = connected.system;
            if (document.body.dataset.page === "home") {
                wireHome(context, system);
                wireFeatures(system);
            } else {
                wireSecond(context, system, connected.page);
            }
            return wireWindow(system);
        });
    }).catch(function (error) {
        setStatus("The shell refused: " + error.message, "error");
    });
})();
