// Connects the page to the shell: window.tarn.ready resolves to { bridge, channel } once the
// page's QWebChannel is up (a "tarnready" event on window says the same; in a document the shell
// gives no channel, one not of the app, it never comes), and window.tarn.module(name) resolves to
// a native module once the bridge has registered it.
//
// A page may also open its own QWebChannel on qt.webChannelTransport, before or after this script
// connects. The transport has one onmessage: here it becomes a dispatcher, and a handler the page's
// channel sets is kept beside this script's own. This script's calls go out under ids of their own
// (negative), so each reply reaches the channel that asked; signals and property updates reach both.
(function () {
    "use strict";
    if (window.tarn) {
        return;
    }

    var ResponseType = 10;

    function currentTransport() {
        return (window.qt && window.qt.webChannelTransport) || null;
    }

    var hooked = null;
    var pageHandler = null;
    var ownTransport = {
        onmessage: null,
        send: function (text) {
            var transport = currentTransport();
            if (!transport) {
                return;
            }
            hook(transport);
            var message = JSON.parse(text);
            if (typeof message.id === "number") {
                message.id = -message.id - 1;
            }
            transport.send(JSON.stringify(message));
        }
    };

    function deliver(handler, text, receiver) {
        if (typeof handler === "function") {
            handler.call(receiver, { data: text });
        }
    }

    function dispatch(event) {
        var text = typeof event.data === "string" ? event.data : JSON.stringify(event.data);
        var message = JSON.parse(text);
        if (message.type === ResponseType && typeof message.id === "number" && message.id < 0) {
            message.id = -message.id - 1;
            deliver(ownTransport.onmessage, JSON.stringify(message), ownTransport);
            return;
        }
        if (message.type !== ResponseType) {
            deliver(ownTransport.onmessage, text, ownTransport);
        }
        deliver(pageHandler, text, this);
    }

    // Takes the transport's onmessage over; a handler already there (a page's channel that
    // connected first) or set later is the page's. A transport hooked before is dead once the shell
    // gave the document a new one: what a page's channel still sends there goes to the new one.
    function hook(transport) {
        if (transport === hooked) {
            return;
        }
        if (hooked) {
            Object.defineProperty(hooked, "send", {
                configurable: true,
                value: function (text) { var current = currentTransport(); if (current) { current.send(text); } }
            });
        }
        var existing = transport.onmessage;
        Object.defineProperty(transport, "onmessage", {
            configurable: true,
            enumerable: true,
            get: function () { return dispatch; },
            set: function (handler) { pageHandler = handler; }
        });
        if (typeof existing === "function" && existing !== dispatch) {
            pageHandler = existing;
        }
        hooked = transport;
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

    // Opens the channel once the document has a transport.
    var awaitingTransport = null;

    function connect() {
        return new Promise(function (resolve) {
            function open(transport) {
                hook(transport);
                new QWebChannel(ownTransport, function (channel) {
                    resolve({ bridge: channel.objects.bridge, channel: channel });
                });
            }
            var transport = currentTransport();
            if (transport) {
                open(transport);
                return;
            }
            // The shell may give the transport just after this script ran (a document of the app
            // that follows one that is not); it then calls transportChanged. Other documents never
            // get one.
            console.warn("tarn: this page has no web channel yet");
            awaitingTransport = open;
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

    // The shell calls this when it has given the document a transport (an earlier one is dead).
    function transportChanged() {
        var transport = currentTransport();
        if (!transport) {
            return;
        }
        var open = awaitingTransport;
        awaitingTransport = null;
        if (open) {
            open(transport);
        } else {
            hook(transport);
        }
    }

    window.tarn = { ready: ready, module: module };
    Object.defineProperty(window.tarn, "transportChanged", { value: transportChanged });
    ready.then(function (context) {
        window.dispatchEvent(new CustomEvent("tarnready", { detail: context }));
    }, function (error) {
        console.error("tarn: " + error.message);
    });
})();
