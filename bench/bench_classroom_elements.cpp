// One classroom group message of many text elements, delivered by the IM stand-in to the
// classroom core (libtic) and on to a message listener, against a peer that does the least any
// receiver must: the same batch text parsed once with jsoncpp, the message's styled text written
// once, and each element's text read. In one process, no hub, no page.
//
//   bench_classroom_elements [rounds]      (default 5; sizes 100, 1000 and 10000 elements)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "CoreClassroom.h"
#include "FiguresOutput.h"
#include "ImControl.h"
#include "Percentiles.h"
#include "common/StyledJson.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the texts of the message and wakes the benchmark at the batch that ends it.
class Receiver : public TICMessageListener {
public:
    void onTICRecvGroupTextMessage(const std::string&, const std::string&, const std::string&) override
    {
        const std::lock_guard<std::mutex> guard(lock_);
        ++texts_;
    }
    void onTICRecvMessage(const std::string&) override
    {
        const std::lock_guard<std::mutex> guard(lock_);
        ended_ = true;
        done_.notify_all();
    }

    // The texts of the one message, once its batch ended; -1 when it did not within a minute.
    long waitForMessage()
    {
        std::unique_lock<std::mutex> guard(lock_);
        done_.wait_for(guard, std::chrono::seconds(60), [this] { return ended_; });
        const long texts = ended_ ? texts_ : -1;
        texts_ = 0;
        ended_ = false;
        return texts;
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    long texts_ = 0;
    bool ended_ = false;
};

std::string batchOf(int elements)
{
    Json::Value message(Json::objectValue);
    message["message_conv_type"] = 2;
    message["message_conv_id"] = "1001";
    message["message_sender"] = "classmate";
    message["message_seq"] = 1;
    Json::Value& array = message["message_elem_array"];
    for (int i = 0; i < elements; ++i) {
        Json::Value element(Json::objectValue);
        element["elem_type"] = 0;
        element["text_elem_content"] = "text " + std::to_string(i) + " of the message";
        array.append(element);
    }
    Json::Value batch(Json::arrayValue);
    batch.append(message);
    return styledJson(batch);
}

// Milliseconds for the core to hand on the whole message; negative when a text was missing.
double ours(Receiver& receiver, const std::string& batch, int elements)
{
    // The previous message is freed on the delivery thread after its last call: not this one's cost.
    if (tarnImDrain(60000) != 0)
        return -1;
    const Clock::time_point started = Clock::now();
    if (tarnImInject("newMessages", 0, batch.c_str()) != 0 || receiver.waitForMessage() != elements)
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

double peer(const std::string& batch, int elements)
{
    const Clock::time_point started = Clock::now();
    Json::Value parsed;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(batch.data(), batch.data() + batch.size(), &parsed, &errors))
        return -1;
    const Json::Value& message = parsed[0];
    const std::string whole = styledJson(message);
    size_t bytes = whole.size();
    int texts = 0;
    for (const Json::Value& element : message["message_elem_array"]) {
        bytes += element["text_elem_content"].asString().size();
        ++texts;
    }
    const double time = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    return texts == elements && bytes > 0 ? time : -1;
}

} // namespace

int main(int argc, char** argv)
{
    // The core prints its steps to standard output: the figures go to a copy of it.
    FILE* out = bench::figuresOutput();
    if (!out)
        return 1;
    const int rounds = bench::countArgument(argc, argv, 1, 5);
    if (!bench::enterCoreClassroom("bench", 1001))
        return 1;
    Receiver receiver;
    TICManager::GetInstance().AddMessageListener(&receiver);

    const std::vector<int> sizes = {100, 1000, 10000};
    std::vector<std::string> batches;
    for (int size : sizes)
        batches.push_back(batchOf(size));
    // Unmeasured: both sides once per size.
    for (size_t s = 0; s < sizes.size(); ++s) {
        if (ours(receiver, batches[s], sizes[s]) < 0 || peer(batches[s], sizes[s]) < 0) {
            std::fprintf(stderr, "bench_classroom_elements: a message of %d texts did not arrive whole\n", sizes[s]);
            return 1;
        }
    }

    std::vector<std::vector<double>> oursTimes(sizes.size()), peerTimes(sizes.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t s = 0; s < sizes.size(); ++s) {
            const bool oursFirst = round % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                const bool isOurs = (side == 0) == oursFirst;
                const double time = isOurs ? ours(receiver, batches[s], sizes[s]) : peer(batches[s], sizes[s]);
                if (time < 0) {
                    std::fprintf(stderr, "bench_classroom_elements: a message of %d texts did not arrive whole\n",
                                 sizes[s]);
                    return 1;
                }
                (isOurs ? oursTimes : peerTimes)[s].push_back(time);
            }
        }
    }

    std::fprintf(out, "bench_classroom_elements: one group message of N text elements, %d rounds\n", rounds);
    const auto line = [out](const char* side, int size, const std::vector<double>& times) {
        std::fprintf(out, "  %6d texts, %-5s median %9.3f  min %9.3f  max %9.3f  ms;  per text %7.3f us (median)\n",
                     size, side, bench::median(times), *std::min_element(times.begin(), times.end()),
                     *std::max_element(times.begin(), times.end()), 1000.0 * bench::median(times) / size);
    };
    for (size_t s = 0; s < sizes.size(); ++s) {
        line("core", sizes[s], oursTimes[s]);
        line("peer", sizes[s], peerTimes[s]);
        std::vector<double> ratios;
        for (size_t r = 0; r < oursTimes[s].size(); ++r)
            ratios.push_back(oursTimes[s][r] / peerTimes[s][r]);
        std::fprintf(out, "  %6d texts, core/peer median %9.2f  min %9.2f  max %9.2f\n", sizes[s],
                     bench::median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                     *std::max_element(ratios.begin(), ratios.end()));
    }
    const auto perText = [&sizes](const std::vector<std::vector<double>>& times, size_t s) {
        return bench::median(times[s]) / sizes[s];
    };
    for (size_t s = 0; s + 1 < sizes.size(); ++s) {
        const size_t last = sizes.size() - 1;
        std::fprintf(out, "growth, time per text at %d / at %d texts (medians): core %.2f  peer %.2f\n", sizes[last],
                     sizes[s], perText(oursTimes, last) / perText(oursTimes, s),
                     perText(peerTimes, last) / perText(peerTimes, s));
    }
    TICManager::GetInstance().RemoveMessageListener(&receiver);
    return 0;
}
