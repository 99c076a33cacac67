// Round trip of a page's call to a native module through the shell's bridge: a real page in a
// real view asks for SystemUtil the way the app's pages do, then calls its slot getJsObjName (it
// returns at once) first one call after another, then all calls at once. Times are measured in
// the page (performance.now) from issuing a call to its answer arriving.
//
//   bench_bridge [sequential calls] [concurrent calls]      (defaults 10000 and 1000)
//
// The view runs on a private X server with software rendering, as the tests do.

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Percentiles.h"
#include "modules/system/SystemModules.h"
#include "webhost/AppOrigins.h"
#include "webhost/CWebEngine.h"
#include "webhost/PageRegistry.h"
#include "webhost/WebHostFixture.h"

namespace {

const char* const BenchPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>bridge</title></head>
<body><p>bridge benchmark</p><script>
window.addEventListener('tarnready', function () { window.tarnConnected = true; });
// Resolves to { total, times }: milliseconds for the whole batch and for each call.
window.bench = function (count, atOnce) {
    return tarn.module('SystemUtil').then(function (system) {
        var times = [];
        var started = performance.now();
        return new Promise(function (resolve) {
            var finished = function () { resolve({ total: performance.now() - started, times: times }); };
            if (atOnce) {
                var answered = 0;
                for (var i = 0; i < count; ++i) {
                    (function () {
                        var issued = performance.now();
                        system.getJsObjName(function () {
                            times.push(performance.now() - issued);
                            if (++answered === count) finished();
                        });
                    })();
                }
                return;
            }
            var next = function () {
                if (times.length === count) { finished(); return; }
                var issued = performance.now();
                system.getJsObjName(function () { times.push(performance.now() - issued); next(); });
            };
            next();
        });
    });
};
</script></body></html>)";

bool report(const char* label, const QVariant& result, int expected)
{
    const QVariantMap batch = result.toMap();
    std::vector<double> times;
    for (const QVariant& time : batch.value("times").toList())
        times.push_back(time.toDouble());
    if (static_cast<int>(times.size()) != expected) {
        std::fprintf(stderr, "bench_bridge: %s: %zu of %d answers\n", label, times.size(), expected);
        return false;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-24s %6d calls: p50 %.3f ms, p99 %.3f ms per call, max %.3f ms; %.1f ms for the batch\n", label,
                expected, bench::percentile(times, 50), bench::percentile(times, 99), times.back(),
                batch.value("total").toDouble());
    return true;
}

int finish(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // Qt WebEngine may fault while tearing down at exit; nothing here needs it.
    std::_Exit(code);
}

} // namespace

int main(int argc, char** argv)
{
    const int sequential = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int atOnce = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;

    webApplication();
    registerSystemModules();
    LoopbackServer server;
    server.route("GET", "/bridge.html", htmlRoute(BenchPage));
    addAppOrigin(QString::fromStdString(server.baseUrl()));

    auto* view = new ostrel_lumio::CWebEngine();
    view->setPageName("HomePage");
    registerPage("HomePage", view);
    view->resize(800, 600);
    view->show();
    if (!loadAndWait(view, QString::fromStdString(server.baseUrl() + "/bridge.html"))
        || !waitUntil([&] { return evaluate(view->page(), "window.tarnConnected === true").toBool(); })) {
        std::fprintf(stderr, "bench_bridge: the page did not connect\n");
        return finish(1);
    }
    const int limitMs = 600000;
    if (evaluateAsync(view->page(), "bench(500, false).then(function (r) { return r.times.length; })", limitMs).toInt()
        != 500) {
        std::fprintf(stderr, "bench_bridge: SystemUtil did not answer\n");
        return finish(1);
    }
    const bool ok =
        report("one after another", evaluateAsync(view->page(), QString("bench(%1, false)").arg(sequential), limitMs),
               sequential)
        && report("all at once", evaluateAsync(view->page(), QString("bench(%1, true)").arg(atOnce), limitMs), atOnce);
    std::printf("reproduce: cmake --build <build> --target bench_bridge && <build>/bench/bench_bridge %d %d\n",
                sequential, atOnce);
    return finish(ok ? 0 : 1);
}
