#include "platform/SystemVolume.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/volume.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The server resolves this name to its default sink, which saves asking for the server info.
const char* const DefaultSinkName = "@DEFAULT_SINK@";

// One connection for one call. A private main loop driven with explicit time-outs, so no wait can
// outlast the call's deadline (a server that accepts and never answers would hang pa_mainloop_run).
class Connection {
public:
    Connection() : deadline(Clock::now() + std::chrono::milliseconds(VolumeCallBoundMs))
    {
        loop = pa_mainloop_new();
        if (!loop)
            return;
        context = pa_context_new(pa_mainloop_get_api(loop), "tarn");
        if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        runUntil([this] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
    }

    ~Connection()
    {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop)
            pa_mainloop_free(loop);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isReady() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }

    pa_context* handle() const { return context; }

    // Waits for a request to complete. False: it could not be sent, the connection broke or the
    // deadline passed (then it is cancelled, so its callback never runs on a freed answer).
    bool complete(pa_operation* operation)
    {
        if (!operation)
            return false;
        const bool done = runUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!done)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

private:
    template <typename Done>
    bool runUntil(Done done)
    {
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            if (pa_mainloop_prepare(loop, static_cast<int>(left)) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    }

    const Clock::time_point deadline;
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
};

struct Sink {
    bool found = false;
    uint32_t index = PA_INVALID_INDEX;
    pa_cvolume volume{};
};

void takeSink(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    if (eol != 0 || !info)
        return;
    auto* sink = static_cast<Sink*>(data);
    sink->found = true;
    sink->index = info->index;
    sink->volume = info->volume;
}

void takeSuccess(pa_context*, int success, void* data)
{
    *static_cast<bool*>(data) = success != 0;
}

std::optional<Sink> defaultSink(Connection& connection)
{
    if (!connection.isReady())
        return std::nullopt;
    Sink sink;
    if (!connection.complete(pa_context_get_sink_info_by_name(connection.handle(), DefaultSinkName, takeSink, &sink)) ||
        !sink.found || !pa_cvolume_valid(&sink.volume))
        return std::nullopt;
    return sink;
}

// Rounded up, so that the truncating read (and pactl's rounding) gives the same percentage back.
pa_volume_t volumeOfLevel(int level)
{
    const uint64_t limited = static_cast<uint64_t>(std::clamp(level, 0, 100));
    return static_cast<pa_volume_t>((limited * PA_VOLUME_NORM + 99) / 100);
}

} // namespace

bool setSystemVolume(int level)
{
    Connection connection;
    const std::optional<Sink> sink = defaultSink(connection);
    if (!sink)
        return false;
    pa_cvolume volume = sink->volume;
    // Scaling by the loudest channel keeps the balance; all channels at zero all get the level.
    pa_cvolume_scale(&volume, volumeOfLevel(level));
    bool succeeded = false;
    return connection.complete(pa_context_set_sink_volume_by_index(connection.handle(), sink->index, &volume,
                                                                   takeSuccess, &succeeded)) &&
           succeeded;
}

std::optional<int> systemVolume()
{
    Connection connection;
    const std::optional<Sink> sink = defaultSink(connection);
    if (!sink)
        return std::nullopt;
    const uint64_t loudest = pa_cvolume_max(&sink->volume);
    return static_cast<int>(std::min<uint64_t>(100, loudest * 100 / PA_VOLUME_NORM));
}

} // namespace platform
