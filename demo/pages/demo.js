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

    function setStatus(text, kind) {
        var status = byId("status");
        status.textContent = text;
        status.className = "status " + (kind || "");
    }

    function showWindowInfo(text) {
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
        var closeProgram = function () { system.closeWindow(); };
        on("closeProgram", closeProgram);
        on("closeProgramToo", closeProgram);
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
            } else {
                wireSecond(context, system, connected.page);
            }
            return wireWindow(system);
        });
    }).catch(function (error) {
        setStatus("The shell refused: " + error.message, "error");
    });
})();
