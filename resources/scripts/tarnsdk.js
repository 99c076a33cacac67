// Connects the page to the shell: window.tarn.ready resolves to { bridge, channel } once the
// page's QWebChannel is up (a "tarnready" event on window says the same), and
// window.tarn.module(name) resolves to a native module once the bridge has registered it.
(function () {
    "use strict";
    if (window.tarn) {
        return;
    }

    function loadChannelScript() {
        if (typeof QWebChannel !== "undefined") {
            return Promise.resolve();
        }
        return new Promise(function (resolve, reject) {
            var script = document.createElement("script");
            script.src = "qrc:///qtwebchannel/qwebchannel.js";
            script.onload = resolve;
            script.onerror = function () { reject(new Error("qwebchannel.js could not be loaded")); };
            (document.head || document.documentElement).appendChild(script);
        });
    }

    function connect() {
        return new Promise(function (resolve, reject) {
            if (!window.qt || !window.qt.webChannelTransport) {
                reject(new Error("this page has no web channel"));
                return;
            }
            new QWebChannel(window.qt.webChannelTransport, function (channel) {
                resolve({ bridge: channel.objects.bridge, channel: channel });
            });
        });
    }

    // The channel announces objects only at its start: ask again for the list and add what was
    // registered since, keeping the objects the page already holds (and their connections).
    function refreshObjects(channel) {
        return new Promise(function (resolve) {
            channel.exec({ type: QWebChannelMessageTypes.init }, function (data) {
                var added = [];
                Object.keys(data).forEach(function (name) {
                    if (!channel.objects[name]) {
                        added.push(new QObject(name, data[name], channel));
                    }
                });
                added.forEach(function (object) { object.unwrapProperties(); });
                resolve();
            });
        });
    }

    var ready = loadChannelScript().then(connect);
    var modules = {};

    function module(name) {
        if (!modules[name]) {
            modules[name] = ready.then(function (context) {
                return new Promise(function (resolve) {
                    context.bridge.RegistModule(name, resolve);
                }).then(function (code) {
                    if (code !== 0 && code !== 1) {
                        throw new Error("module " + name + " refused (" + code + ")");
                    }
                    return context.channel.objects[name] ? null : refreshObjects(context.channel);
                }).then(function () {
                    var object = context.channel.objects[name];
                    if (!object) {
                        throw new Error("module " + name + " is not on the channel");
                    }
                    return object;
                });
            });
            // A refused request may be asked again.
            modules[name].catch(function () { delete modules[name]; });
        }
        return modules[name];
    }

    window.tarn = { ready: ready, module: module };
    ready.then(function (context) {
        window.dispatchEvent(new CustomEvent("tarnready", { detail: context }));
    }, function (error) {
        console.error("tarn: " + error.message);
    });
})();
