/*
 * Serves a set of IM SDK calls from state kept in this process: login, groups, conversations,
 * message history and callback registrations, all guarded by one mutex. Each call passes through
 * init, uninit or hubRequest, which take any scripted return code for the function, check init and
 * login, journal the call, run the handler or a scripted answer, and queue the completion
 * callback. Notifications the handlers raise gather in notes_ and are flushed as tasks to a single
 * detached delivery thread, which runs tasks without the lock held. While a user is logged in with
 * a hub folder open, the same thread polls the hub's files, where other processes append messages,
 * tips, reports and creations, and feeds each line back through the receive path. Control methods
 * script returns and answers, inject notifications, act as in-process peers and wait for delivery
 * to go idle.
 */
#include "ImService.h"

#include "ImJson.h"
#include "SdkJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

namespace {

// Codes put in an Answer when a handler refuses; the names are the only meaning the code gives
// them, beyond which branch returns each.
constexpr int kNoSuchMessage = 9005;
constexpr int kNotOwner = 10007;
constexpr int kOwnerCannotQuit = 10009;
constexpr int kNotMember = 10010;
constexpr int kAlreadyMember = 10013;
constexpr int kGroupExists = 10021;
constexpr int kGroupExistsOwned = 10025;
constexpr int kHubUnusable = 9006;
// A message past its bound is one the service cannot take, as a text that does not read.
constexpr int kMessageOverBound = 9004;
// Without a folder watch the hub is read this often; with one, now and then for what it misses.
constexpr auto kPollPeriod = std::chrono::milliseconds(50);
constexpr auto kWatchedPollPeriod = std::chrono::seconds(1);
// Sequence numbers stay exact in a JSON reader that keeps numbers as doubles.
constexpr uint64_t kLastSeq = (uint64_t(1) << 53) - 1;

// Wall-clock seconds since the epoch, used for join, active and server times; unlike Clock it can
// jump.
int64_t nowSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Builds the key for sequences_ so both sides of a one-to-one conversation share one counter: the
// pair is ordered, so conversationKey("bob", "alice", 1) and conversationKey("alice", "bob", 1)
// both give "c\nalice\nbob". A group (type 2) is keyed by its id alone, ignoring b.
std::string conversationKey(const std::string& a, const std::string& b, int convType)
{
    if (convType == 2)
        return "g\n" + a;
    return "c\n" + std::min(a, b) + "\n" + std::max(a, b);
}

} // namespace

ImService& ImService::instance()
{
    // Never destroyed: the delivery thread may still run at exit.
    static ImService* service = new ImService;
    return *service;
}

// The folder watch's callback only marks the hub changed and wakes the delivery loop; the reading
// itself always happens on the delivery thread (or in drain).
ImService::ImService()
    : hubWatch_([this] {
          std::lock_guard<std::mutex> lock(mutex_);
          hubChanged_ = true;
          changed_.notify_all();
      }),
      random_(std::random_device{}())
{
    // Detached, so instance() never joins it; it lives for the whole process and takes mutex_ for
    // everything except running a task.
    std::thread([this] { deliveryLoop(); }).detach();
}

// Holds mutex_ except while a task runs or while pollHub releases it; each turn runs one due task,
// or one poll, or sleeps until the next task or poll is due.
void ImService::deliveryLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Recorded so unregisterLocked and drain can tell they are called from a callback on this
    // thread and must not wait on it.
    deliveryThread_ = std::this_thread::get_id();
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Polling needs both an open hub and a login; endLoginLocked clears both, so a logout
        // stops reading at the next turn.
        const bool polling = hub_.isOpen() && !login_.empty();
        // Reading on where a poll stopped is never left to a wake-up that may not come.
        const bool timed = !hubReadOnlyOnWake_ || hubRetry_;
        const bool pollDue = polling && (hubChanged_ || (timed && now >= nextPoll_));
        // Reading and running take turns: what came due by the end of a poll runs before the next
        // one, what came due later after it. So however long the files, a completion or a
        // notification waits for one poll's piece at most, and no stream of calls holds reading up.
        const bool taskDue = !tasks_.empty() && tasks_.begin()->first.first <= now;
        // Worked order: a poll ends at polledAt_ = T; a task due at T-1 runs before the next poll
        // even if a poll is due, while a task due at T+1 waits until that poll is done. Ties in
        // due time keep queue order through taskOrder_.
        if (taskDue && (!pollDue || tasks_.begin()->first.first <= polledAt_)) {
            std::function<void()> run = std::move(tasks_.begin()->second);
            tasks_.erase(tasks_.begin());
            running_ = true;
            // Tasks run unlocked so a callback may call back into the service; running_ tells
            // drain a task is still in progress.
            lock.unlock();
            run();
            // The task's captures are destroyed here, outside the lock, before running_ is
            // cleared.
            run = nullptr;
            lock.lock();
            running_ = false;
            changed_.notify_all();
            continue;
        }
        if (pollDue) {
            // Cleared before reading so a watch event that arrives during the poll makes another
            // poll due.
            hubChanged_ = false;
            const ImHub::Read read = pollHub(lock);
            flushNotesLocked();
            polledAt_ = Clock::now();
            // More means the poll stopped with lines left; period zero makes the next poll due at
            // once, yet due tasks still run first by the rule above.
            hubRetry_ = read == ImHub::Read::More;
            const Clock::duration period = hubRetry_    ? Clock::duration::zero()
                                           : hubWatched_ ? Clock::duration(kWatchedPollPeriod)
                                                         : Clock::duration(kPollPeriod);
            nextPoll_ = polledAt_ + period;
            continue;
        }
        // The one-hour cap only bounds the sleep; any enqueue, watch event or readHubOnlyOnWake
        // change notifies changed_ and wakes it earlier.
        Clock::time_point wake = now + std::chrono::hours(1);
        if (!tasks_.empty())
            wake = std::min(wake, tasks_.begin()->first.first);
        if (polling && timed)
            wake = std::min(wake, nextPoll_);
        changed_.wait_until(lock, wake);
    }
}

// tasks_ is ordered by (due time, taskOrder_), so tasks due at the same instant run in the order
// they were queued.
void ImService::enqueueLocked(Clock::time_point due, std::function<void()> run)
{
    tasks_.emplace(std::make_pair(due, ++taskOrder_), std::move(run));
    changed_.notify_all();
}

// Each note becomes its own task due now, in note order; notes_ is emptied so a note is never
// delivered twice.
void ImService::flushNotesLocked()
{
    for (Note& note : notes_)
        enqueueLocked(Clock::now(), [this, note = std::move(note)] { deliverNote(note); });
    notes_.clear();
}

// Scripted return codes are a FIFO per function name; with none queued the result is 0.
int ImService::takeReturnLocked(const std::string& fn)
{
    auto it = nextReturns_.find(fn);
    if (it == nextReturns_.end() || it->second.empty())
        return 0;
    const int code = it->second.front();
    it->second.pop_front();
    return code;
}

// Precedence: a scripted code wins, then 9001 when init is needed and not done, then 9002 when
// login is needed and missing, else the caller's invalid code (0 for valid arguments). With take
// false the scripted code is only peeked, so a later call with take true still consumes it.
int ImService::gateLocked(const char* fn, bool needsInit, bool needsLogin, int invalid, bool take)
{
    int ret = 0;
    if (take) {
        ret = takeReturnLocked(fn);
    } else {
        auto it = nextReturns_.find(fn);
        ret = it == nextReturns_.end() || it->second.empty() ? 0 : it->second.front();
    }
    if (ret == 0) {
        if (needsInit && !initialised_)
            ret = 9001;
        else if (needsLogin && login_.empty())
            ret = 9002;
        else
            ret = invalid;
    }
    return ret;
}

// Calls without a hub file: the empty HubTarget means no file lock is taken and act ignores the
// hold.
int ImService::request(const char* fn, const Json::Value& args, bool needsInit, bool needsLogin, int invalid,
                       TIMCommCallback callback, void* userData, const std::function<Answer()>& act)
{
    return hubRequest(fn, args, needsInit, needsLogin, invalid, HubTarget(), callback, userData,
                      [&act](HubHold&) { return act(); });
}

// With the hub open the target carries how far the group's file has been read, so the hold can
// report what changed since; without a hub only the group id is given.
ImService::HubTarget ImService::memberTarget(const std::string& groupId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return hub_.isOpen() ? HubTarget::member(groupId, hub_.readTo(ImHub::groupFile(groupId)))
                         : HubTarget::group(groupId);
}

// Flow: optionally take the target file's lock, take the service lock, gate and journal, then run
// act (or a scripted answer) and queue its completion. A nonzero return means act was not run and
// no callback will follow.
int ImService::hubRequest(const char* fn, const Json::Value& args, bool needsInit, bool needsLogin, int invalid,
                          const HubTarget& target, TIMCommCallback callback, void* userData,
                          const std::function<Answer(HubHold&)>& act)
{
    // Last to go: the journal is waited for with neither the service's lock nor the file's held.
    SdkJournal::FlushOnExit journalled;
    // Destroyed after the lock below is left: the file's lock is dropped outside it too.
    HubHold hold;
    if (!target.file.empty()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Only peeked here: the file is taken only for a call that will pass the gate, and the
            // scripted code is consumed later at the real gate.
            if (gateLocked(fn, needsInit, needsLogin, invalid, false) == 0)
                hold.folder = hub_.folder();
        }
        // Another process's hold on the file is waited out here, with no lock of the service held.
        if (hold.folder)
            ImHub::hold(hold, target);
    }
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    // The file is held only while the service is this call's too: a writer that waited for the
    // service with its file held would hold up every other member's writer meanwhile.
    while (!lock.try_lock()) {
        if (hold.fd < 0) {
            lock.lock();
            break;
        }
        ImHub::letGo(hold);
        lock.lock();
        if (ImHub::takeAgain(hold, false))
            break;
        lock.unlock();
        if (!ImHub::takeAgain(hold, true)) {
            lock.lock();
            break;
        }
    }
    // Gated again under the lock because the state may have changed since the peek; this also
    // consumes the scripted code.
    const int ret = gateLocked(fn, needsInit, needsLogin, invalid, true);
    // Queued under the lock, so the call's line precedes its completion's.
    SdkJournal::queueCall("ImSDK", fn, args, ret);
    if (ret != 0)
        return ret;

    Answer answer;
    int delayMs = 0;
    auto scripted = nextResults_.find(fn);
    // A scripted answer replaces act entirely, so no state changes and nothing is written to the
    // hub for that call.
    if (scripted != nextResults_.end() && !scripted->second.empty()) {
        answer = scripted->second.front().answer;
        delayMs = scripted->second.front().delayMs;
        scripted->second.pop_front();
    } else {
        answer = act(hold);
    }
    const std::string name = fn;
    // Negative delays count as zero. With delay 0 the completion is queued before the notes
    // flushed below and runs first; with a positive delay the notes come first.
    enqueueLocked(Clock::now() + std::chrono::milliseconds(std::max(0, delayMs)),
                  [callback, userData, name, answer] {
                      if (!callback)
                          return;
                      Json::Value journal(Json::objectValue);
                      journal["code"] = answer.code;
                      journal["desc"] = answer.desc;
                      journal["json"] = answer.json;
                      SdkJournal::callback("ImSDK", name.c_str(), journal);
                      callback(answer.code, answer.desc.c_str(), answer.json.c_str(), userData);
                  });
    flushNotesLocked();
    return 0;
}

// invalid applies only when no scripted code is queued; the service counts as initialised only
// when the final result is 0.
int ImService::init(const Json::Value& args, int invalid)
{
    SdkJournal::FlushOnExit journalled;
    std::lock_guard<std::mutex> lock(mutex_);
    int ret = takeReturnLocked("TIMInit");
    if (ret == 0)
        ret = invalid;
    if (ret == 0)
        initialised_ = true;
    SdkJournal::queueCall("ImSDK", "TIMInit", args, ret);
    return ret;
}

// Uninit also ends any login, closing the hub, so no polling continues after it.
int ImService::uninit()
{
    SdkJournal::FlushOnExit journalled;
    std::lock_guard<std::mutex> lock(mutex_);
    int ret = takeReturnLocked("TIMUninit");
    if (ret == 0 && !initialised_)
        ret = 9001;
    if (ret == 0) {
        initialised_ = false;
        endLoginLocked();
    }
    SdkJournal::queueCall("ImSDK", "TIMUninit", Json::Value(Json::objectValue), ret);
    return ret;
}

// Shared by uninit, login change, logout and reset; groups and accounts stay, so a later login to
// the same hub finds them again.
void ImService::endLoginLocked()
{
    login_.clear();
    hub_.close();
    hubRetry_ = false;
    if (hubWatched_)
        hubWatch_.unwatch();
    hubWatched_ = false;
}

// ---- notifications and registrations

void ImService::deliverNote(const Note& note)
{
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Registration& registration : registrations_)
            if (registration.kind == note.kind)
                ids.push_back(registration.id);
    }
    for (uint64_t id : ids) {
        AnyFunction function = nullptr;
        void* userData = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = std::find_if(registrations_.begin(), registrations_.end(),
                                   [id](const Registration& r) { return r.id == id; });
            if (it == registrations_.end())
                continue;
            // Marks the registration in use so unregisterLocked can wait until this call of it
            // returns.
            activeRegistration_ = id;
            function = it->function;
            userData = it->userData;
        }
        callOut(note, function, userData);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            activeRegistration_ = 0;
        }
        changed_.notify_all();
    }
}

// Casts the stored pointer to the signature its kind implies; registrations store the function
// under the kind it was registered for, so the cast matches. Each call is journalled before the
// user's function runs.
void ImService::callOut(const Note& note, AnyFunction function, void* userData)
{
    Json::Value args(Json::objectValue);
    switch (note.kind) {
    case Kind::NewMessages:
        args["json"] = note.text;
        SdkJournal::callback("ImSDK", "TIMRecvNewMsgCallback", args);
        reinterpret_cast<TIMRecvNewMsgCallback>(function)(note.text.c_str(), userData);
        break;
    case Kind::KickedOffline:
        SdkJournal::callback("ImSDK", "TIMKickedOfflineCallback", args);
        reinterpret_cast<TIMKickedOfflineCallback>(function)(userData);
        break;
    case Kind::UserSigExpired:
        SdkJournal::callback("ImSDK", "TIMUserSigExpiredCallback", args);
        reinterpret_cast<TIMUserSigExpiredCallback>(function)(userData);
        break;
    case Kind::NetworkStatus:
        args["status"] = note.number;
        args["code"] = note.code;
        args["desc"] = note.text;
        SdkJournal::callback("ImSDK", "TIMNetworkStatusListenerCallback", args);
        reinterpret_cast<TIMNetworkStatusListenerCallback>(function)(note.number, note.code, note.text.c_str(),
                                                                      userData);
        break;
    case Kind::GroupTips:
        args["json"] = note.text;
        SdkJournal::callback("ImSDK", "TIMGroupTipsEventCallback", args);
        reinterpret_cast<TIMGroupTipsEventCallback>(function)(note.text.c_str(), userData);
        break;
    case Kind::MsgRevoke:
        args["json"] = note.text;
        SdkJournal::callback("ImSDK", "TIMMsgRevokeCallback", args);
        reinterpret_cast<TIMMsgRevokeCallback>(function)(note.text.c_str(), userData);
        break;
    case Kind::ConvEvent:
        args["event"] = note.number;
        args["json"] = note.text;
        SdkJournal::callback("ImSDK", "TIMConvEventCallback", args);
        reinterpret_cast<TIMConvEventCallback>(function)(note.number, note.text.c_str(), userData);
        break;
    }
}

// Removes the registrations at once, then, unless on the delivery thread, waits until none of them
// is the one running, so after return the caller's function is not being called.
void ImService::unregisterLocked(std::unique_lock<std::mutex>& lock, const std::vector<uint64_t>& ids)
{
    if (ids.empty())
        return;
    registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                        [&ids](const Registration& r) {
                                            return std::find(ids.begin(), ids.end(), r.id) != ids.end();
                                        }),
                         registrations_.end());
    // From inside the running delivery itself there is nothing to wait for.
    if (std::this_thread::get_id() == deliveryThread_)
        return;
    changed_.wait(lock, [&] {
        return std::find(ids.begin(), ids.end(), activeRegistration_) == ids.end();
    });
}

// A null function is ignored, and so is a repeat of the same function and userData; the same
// function with different userData registers again.
void ImService::addNewMessageCallback(AnyFunction function, void* userData)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!function)
        return;
    for (const Registration& r : registrations_)
        if (r.kind == Kind::NewMessages && r.function == function && r.userData == userData)
            return;
    registrations_.push_back({nextRegistration_++, Kind::NewMessages, function, userData});
}

// Removes every registration of the function, whatever userData it was added with.
void ImService::removeNewMessageCallback(AnyFunction function)
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<uint64_t> ids;
    for (const Registration& r : registrations_)
        if (r.kind == Kind::NewMessages && r.function == function)
            ids.push_back(r.id);
    unregisterLocked(lock, ids);
}

// Replaces every registration of the kind: the new one is added before the old ones are removed
// and waited out, so a null function just clears the kind.
void ImService::setCallback(Kind kind, AnyFunction function, void* userData)
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<uint64_t> ids;
    for (const Registration& r : registrations_)
        if (r.kind == kind)
            ids.push_back(r.id);
    if (function)
        registrations_.push_back({nextRegistration_++, kind, function, userData});
    unregisterLocked(lock, ids);
}

// ---- login

ImService::Answer ImService::loginLocked(const std::string& userId)
{
    // Logging in again as the current user changes nothing and keeps the hub open.
    if (login_ == userId)
        return {};
    // The previous login ends before the hub opens, so on a hub failure no one is logged in.
    endLoginLocked();
    const Answer hub = openHubLocked(userId);
    if (hub.code != 0)
        return hub;
    login_ = userId;
    // Makes sure the user has an account entry, empty on first login.
    accounts_[userId];
    return {};
}

// A hub folder that does not exist is made; one that cannot be used refuses the login, since
// alone the user would reach nobody.
ImService::Answer ImService::openHubLocked(const std::string& userId)
{
    const char* hub = std::getenv("TARN_IM_HUB");
    if (!hub || !*hub) {
        // Without a hub folder the identity is {0, 0}; groups survive only if the previous login
        // also had none.
        keepGroupsOfHubLocked({0, 0});
        return {};
    }
    std::string folder = hub;
    // A trailing slash would make the system follow a link in the folder's place.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string own = ImHub::oneToOneFile(userId);
    const std::string fault = hub_.open(folder, own);
    if (!fault.empty()) {
        std::fprintf(stderr, "ImSDK: the IM hub folder (TARN_IM_HUB) cannot be used (%s); the login is refused\n",
                     fault.c_str());
        return {kHubUnusable, "the IM hub folder cannot be used: " + folder + ": " + fault, ""};
    }
    // Groups kept from an earlier login stay only if the folder is the same hub as before.
    keepGroupsOfHubLocked(hub_.identity());
    hub_.watch(own, std::string(), -1);
    // Each group the user is a member of gets its file watched, keyed by its id.
    for (const auto& group : groups_)
        if (isMember(group.second, userId))
            hub_.watch(ImHub::groupFile(group.first), group.first, -1);
    // hubWatched_ records whether the folder watch took; it selects the polling period in
    // deliveryLoop.
    hubWatched_ = hubWatch_.watch(hub_.path());
    // Makes the first poll due at once.
    nextPoll_ = Clock::now();
    return {};
}

// Groups known in this process belong to one hub; a different hub identity drops them all.
void ImService::keepGroupsOfHubLocked(std::pair<uint64_t, uint64_t> hub)
{
    if (hub != groupsHub_)
        groups_.clear();
    groupsHub_ = hub;
}

ImService::Answer ImService::logoutLocked()
{
    endLoginLocked();
    return {};
}

// ---- groups

bool ImService::isMember(const Group& group, const std::string& user) const
{
    return std::find(group.members.begin(), group.members.end(), user) != group.members.end();
}

// Only the logged-in user hears tips, and only about someone else: at most one note is queued,
// when login_ is a member and is not user.
void ImService::noteTipsLocked(const Group& group, const std::string& groupId, int type, const std::string& user)
{
    Json::Value tips(Json::objectValue);
    tips["group_tips_elem_tip_type"] = type;
    tips["group_tips_elem_group_id"] = groupId;
    tips["group_tips_elem_op_user"] = user;
    tips["group_tips_elem_user_array"] = Json::Value(Json::arrayValue);
    tips["group_tips_elem_user_array"].append(user);
    // Sent to the callback as compact JSON text built from this object.
    tips["group_tips_elem_time"] = Json::Int64(nowSeconds());
    for (const std::string& member : group.members)
        if (member != user && member == login_)
            notes_.push_back({Kind::GroupTips, 0, 0, imCompact(tips)});
}

// An id already known here gives a distinct code when the caller owns it. With the hub, the
// group's file decides: a held file not dismissed means the group exists elsewhere.
ImService::Answer ImService::createGroupLocked(const Json::Value& params, HubHold& hold)
{
    const std::string id = imText(params, "create_group_param_group_id");
    auto it = groups_.find(id);
    if (it != groups_.end()) {
        if (it->second.owner == login_)
            return {kGroupExistsOwned, "the group already exists and is yours", ""};
        return {kGroupExists, "the group already exists", ""};
    }
    const Answer exists{kGroupExists, "the group already exists", ""};
    const Answer unusable{kHubUnusable, "the group could not be started in the IM hub", ""};
    // Where the file's lines of this group start.
    int64_t from = 0;
    if (hub_.isOpen()) {
        // The file first: a group whose old dismissal does not stand there exists for the others.
        // A file another process makes meanwhile is its group.
        if (hub_.held(hold)) {
            if (!hold.dismissed)
                return exists;
            // Never started over: the members of the group dismissed read on to its dismissal.
            if (!hub_.append(hold, ImHub::line(ImHub::kCreation, ImHub::creation(id, login_))))
                return unusable;
            // Reading for the new group starts after its creation line, so the dismissed group's
            // old lines are not read as this one's.
            from = hold.end;
        } else if (hub_.missing(hold)) {
            const int made = hub_.make(hold);
            // EEXIST means another process made the file first, so its group exists.
            if (made != 0)
                return made == EEXIST ? exists : unusable;
        } else {
            return unusable;
        }
    }
    // Without a hub, from stays 0 and nothing is watched; the group lives only in this process.
    Group& group = groups_[id];
    group.owner = login_;
    group.members.push_back(login_);
    group.joinTimes[login_] = nowSeconds();
    if (hub_.isOpen())
        hub_.watch(hold.file, id, from);
    return {};
}

// Only a member who is the owner may delete. With the hub the dismissal is written first; if it
// cannot be written the group stays.
ImService::Answer ImService::deleteGroupLocked(const std::string& groupId, HubHold& hold)
{
    auto it = groups_.find(groupId);
    if (it == groups_.end() || !isMember(it->second, login_))
        return {kNotMember, "no such group, or not a member of it", ""};
    if (it->second.owner != login_)
        return {kNotOwner, "only the owner can delete the group", ""};

    Json::Value element(Json::objectValue);
    element["elem_type"] = 8;
    element["group_report_elem_report_type"] = 5;
    element["group_report_elem_group_id"] = groupId;
    element["group_report_elem_op_user"] = login_;
    Json::Value report(Json::objectValue);
    report["message_conv_id"] = groupId;
    report["message_conv_type"] = 3;
    report["message_sender"] = login_;
    report["message_server_time"] = Json::Int64(nowSeconds());
    report["message_elem_array"].append(element);

    if (hub_.isOpen()) {
        if (!hub_.append(hold, ImHub::line(ImHub::kReport, report)))
            return {kHubUnusable, "the deletion could not be written to the IM hub", ""};
        hub_.unwatch(hold.file);
    }
    // Members are copied before erase, which invalidates the iterator.
    const std::vector<std::string> members = it->second.members;
    groups_.erase(it);
    // Members in this process receive the report as a message; those elsewhere read it from the
    // file.
    for (const std::string& member : members)
        if (member != login_)
            receiveLocked(member, report);
    return {};
}

// Only the logged-in user's own join goes through the hub; a peer's join (peerJoin) changes local
// state only.
ImService::Answer ImService::joinGroupLocked(const std::string& user, const std::string& groupId, HubHold& hold)
{
    auto it = groups_.find(groupId);
    const bool known = it != groups_.end();
    const bool viaHub = user == login_ && hub_.isOpen();
    const Answer noSuchGroup{kNotMember, "no such group", ""};
    const Answer unusable{kHubUnusable, "the join could not be written to the IM hub", ""};
    // A group created by another process is known only through its hub file, read under its lock.
    if (!known) {
        // An unknown group with no hub, or an empty id, cannot be joined; a missing file means no
        // such group, any other failure to hold it means the hub is unusable.
        if (!viaHub || groupId.empty())
            return noSuchGroup;
        if (!hub_.held(hold))
            return hub_.missing(hold) ? noSuchGroup : unusable;
        if (hold.dismissed)
            return noSuchGroup;
    }
    if (known && isMember(it->second, user))
        return {kAlreadyMember, "already a member of the group", ""};
    // The other processes hear of the join first: one they cannot hear of does not happen.
    if (viaHub && !hubTipLocked(hold, 1))
        return unusable;
    // A group known only through its file is added here with no owner recorded.
    if (!known)
        it = groups_.emplace(groupId, Group()).first;
    Group& group = it->second;
    group.members.push_back(user);
    group.joinTimes[user] = nowSeconds();
    noteTipsLocked(group, groupId, 1, user);
    // From past the own tip: what was there before the join is not this member's to hear.
    if (viaHub)
        hub_.watch(hold.file, groupId, hold.end);
    return {};
}

// The owner cannot quit. For the logged-in user with the hub open, a group ended since last read
// counts as not joined, and the leave tip must be written before local state changes.
ImService::Answer ImService::quitGroupLocked(const std::string& user, const std::string& groupId, HubHold& hold)
{
    auto it = groups_.find(groupId);
    if (it == groups_.end() || !isMember(it->second, user))
        return {kNotMember, "no such group, or not a member of it", ""};
    Group& group = it->second;
    if (group.owner == user)
        return {kOwnerCannotQuit, "the owner cannot quit the group", ""};
    if (user == login_ && hub_.isOpen()) {
        if (hold.endedSince)
            return {kNotMember, "no such group, or not a member of it", ""};
        if (!hubTipLocked(hold, 2))
            return {kHubUnusable, "the quit could not be written to the IM hub", ""};
        hub_.unwatch(hold.file);
    }
    // Safe: isMember above proved user is in the list.
    group.members.erase(std::find(group.members.begin(), group.members.end(), user));
    group.joinTimes.erase(user);
    noteTipsLocked(group, groupId, 2, user);
    return {};
}

// An empty or absent filter lists every member; non-string filter entries are skipped, so a filter
// of only such entries also lists everyone.
ImService::Answer ImService::memberListLocked(const Json::Value& params)
{
    const std::string id = imText(params, "group_get_members_info_list_param_group_id");
    auto it = groups_.find(id);
    if (it == groups_.end() || !isMember(it->second, login_))
        return {kNotMember, "no such group, or not a member of it", ""};
    std::vector<std::string> wanted;
    const Json::Value& filter = params["group_get_members_info_list_param_identifier_array"];
    if (filter.isArray())
        for (const Json::Value& user : filter)
            if (user.isString())
                wanted.push_back(user.asString());
    Json::Value list(Json::arrayValue);
    for (const std::string& member : it->second.members) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), member) == wanted.end())
            continue;
        Json::Value info(Json::objectValue);
        info["group_member_info_identifier"] = member;
        info["group_member_info_name_card"] = "";
        // operator[] yields 0 for a member with no recorded join time, as for a group learned from
        // its file.
        info["group_member_info_join_time"] = Json::Int64(it->second.joinTimes[member]);
        list.append(info);
    }
    Json::Value result(Json::objectValue);
    result["group_get_memeber_info_list_result_info_array"] = list;
    return {0, "", imCompact(result)};
}

// ---- messages and conversations

ImService::Conversation& ImService::conversationLocked(const std::string& user, const std::string& convId,
                                                       int convType, bool* created)
{
    auto& conversations = accounts_[user].conversations;
    const auto key = std::make_pair(convType, convId);
    auto it = conversations.find(key);
    *created = it == conversations.end();
    if (*created) {
        it = conversations.emplace(key, Conversation()).first;
        it->second.id = convId;
        it->second.type = convType;
        it->second.activeTime = nowSeconds();
    }
    return it->second;
}

namespace {

// Lends values to another for as long as it lives: each pair swapped now and back at the end.
class Lent {
public:
    Lent() = default;
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    ~Lent()
    {
        // Each borrowed value goes back to its owner, so the lender's value is intact after the
        // scope ends.
        for (const auto& pair : pairs_)
            pair.first->swap(*pair.second);
    }
    void lend(Json::Value* from, Json::Value* to)
    {
        from->swap(*to);
        pairs_.emplace_back(from, to);
    }

private:
    std::vector<std::pair<Json::Value*, Json::Value*>> pairs_;
};

} // namespace

// With one set, only the first conversation is written, as a single object; otherwise an array.
// last, when given, is the front conversation's last message already parsed, lent in place of
// parsing it again from history.
std::string ImService::conversationsText(const std::vector<Conversation*>& conversations, bool one,
                                         Json::Value* last) const
{
    // One conversation at a time, each let go once written: a last message is held parsed only
    // while its conversation is written.
    ImArrayText list;
    for (Conversation* conversation : conversations) {
        Json::Value json(Json::objectValue);
        json["conv_id"] = conversation->id;
        json["conv_type"] = conversation->type;
        json["conv_active_time"] = Json::Int64(conversation->activeTime);
        json["conv_unread_num"] = conversation->unread;
        json["conv_is_has_lastmsg"] = !conversation->messages.empty();
        Lent lent;
        if (!conversation->messages.empty()) {
            if (last && conversation == conversations.front())
                lent.lend(last, &json["conv_last_msg"]);
            else
                json["conv_last_msg"] = ImHistory::message(conversation->messages.back());
        }
        if (one)
            return imCompact(json);
        list.append(json);
    }
    return list.take();
}

// Conversation events are heard only by the logged-in user; other accounts' conversations change
// silently. Events used here: 0 on creation, 1 on deletion, 2 on change.
void ImService::noteConvEventLocked(const std::string& user, int event, Conversation& conversation, Json::Value* last)
{
    if (user != login_)
        return;
    notes_.push_back({Kind::ConvEvent, event, 0, conversationsText({&conversation}, false, last)});
}

// Only one-to-one (1) and group (2) messages touch a conversation, raising unread by one; any
// other type is delivered but kept in no history.
void ImService::receiveLocked(const std::string& user, Json::Value message)
{
    const int type = imInt(message, "message_conv_type");
    Conversation* conversation = nullptr;
    bool created = false;
    if (type == 1 || type == 2) {
        conversation = &conversationLocked(user, imText(message, "message_conv_id"), type, &created);
        conversation->unread += 1;
        conversation->activeTime = nowSeconds();
    }
    if (user == login_) {
        // The message is swapped into a one-element array for the note and swapped back, so it is
        // written without a copy.
        Json::Value batch(Json::arrayValue);
        Json::Value& kept = batch.append(Json::Value());
        kept.swap(message);
        notes_.push_back({Kind::NewMessages, 0, 0, imCompact(batch)});
        kept.swap(message);
    } else {
        // An in-process peer's inbox keeps its own copy.
        accounts_[user].inbox.add(message);
    }
    if (!conversation)
        return;
    // Kept as text; the parsed message serves the event and goes.
    conversation->messages.add(message);
    // The parsed message is lent to the event as its last message, avoiding a parse of the stored
    // text.
    noteConvEventLocked(user, created ? 0 : 2, *conversation, &message);
}

// Order: check membership, stamp the service's fields, check the bound, write to the hub, then
// store and deliver. Each refusal puts the sequence back, so a refused send leaves no gap.
ImService::Answer ImService::sendLocked(const std::string& from, const std::string& convId, int convType,
                                        Json::Value message, HubHold& hold, bool toHub)
{
    std::vector<std::string> receivers;
    if (convType == 2) {
        auto it = groups_.find(convId);
        // A group dismissed (maybe made again) since the member last read its file is no longer
        // its group, though it has not heard so yet.
        if (it == groups_.end() || !isMember(it->second, from) || (toHub && hold.endedSince))
            return {kNotMember, "no such group, or not a member of it", ""};
        for (const std::string& member : it->second.members)
            if (member != from)
                receivers.push_back(member);
    } else if (convId != from) {
        receivers.push_back(convId);
    }

    const int64_t now = nowSeconds();
    constexpr uint64_t below53 = (uint64_t(1) << 53) - 1;
    message["message_conv_id"] = convId;
    message["message_conv_type"] = convType;
    message["message_sender"] = from;
    uint64_t& seq = sequences_[conversationKey(convId, from, convType)];
    const uint64_t previousSeq = seq;
    // Saturates: once at kLastSeq the counter stays there instead of passing 2^53 - 1.
    seq = std::min(seq + 1, kLastSeq);
    message["message_seq"] = Json::UInt64(seq);
    message["message_rand"] = Json::UInt64(random_() & 0xffffffffu);
    // Kept below 2^53 and odd, so never 0; revokeLocked treats 0 as no unique id.
    message["message_unique_id"] = Json::UInt64((random_() & below53) | 1);
    message["message_server_time"] = Json::Int64(now);
    if (!message["message_client_time"].isIntegral())
        message["message_client_time"] = Json::Int64(now);
    message["message_status"] = 2;
    // Bounded as written, the service's fields in: every reader takes what was sent.
    std::string echo = imCompact(message);
    const std::string over = imOverBound(echo.data(), echo.size(), kImMessageMaxBytes, kImMessageMaxValues);
    if (!over.empty()) {
        seq = previousSeq;
        std::fprintf(stderr, "ImSDK: a message %s as written was refused (%d)\n", over.c_str(), kMessageOverBound);
        return {kMessageOverBound, "the message is " + over + " as written, past the bound of a message", ""};
    }
    // The hub first: a message the other processes cannot get is sent to nobody.
    if (toHub && hub_.isOpen()) {
        Json::Value line(Json::objectValue);
        Lent lent;
        // The lent message goes back to its owner when this block ends, before the copies below
        // are made.
        lent.lend(&message, &line[ImHub::kMessage]);
        if (!hub_.append(hold, line)) {
            seq = previousSeq;
            return {kHubUnusable, "the message could not be written to the IM hub", ""};
        }
    }

    // Copies are made after every field is stamped, so every receiver gets the same message as the
    // echo.
    std::vector<Json::Value> copies(receivers.size(), message);
    bool created = false;
    Conversation& own = conversationLocked(from, convId, convType, &created);
    own.messages.add(echo, message);
    own.activeTime = now;
    noteConvEventLocked(from, created ? 0 : 2, own, &message);

    for (size_t i = 0; i < receivers.size(); ++i) {
        if (convType == 1)
            copies[i]["message_conv_id"] = from; // the receiver's conversation is with the sender
        receiveLocked(receivers[i], std::move(copies[i]));
    }
    return {0, "", std::move(echo)};
}

// Without a last message (seq 0) the listing starts at the newest end, or oldest when forward.
// Example: seqs 1 to 5, last seq 4, count 2, backward gives 3 then 2; forward with last seq 2
// gives 3 then 4. A count of 0 or less means 20.
ImService::Answer ImService::messageListLocked(const std::string& convId, int convType, const Json::Value& params)
{
    auto& conversations = accounts_[login_].conversations;
    auto it = conversations.find(std::make_pair(convType, convId));
    // Only the messages answered with are parsed, one at a time, each let go once written.
    ImArrayText list;
    if (it == conversations.end())
        return {0, "", list.take()};
    const ImHistory& messages = it->second.messages;
    const uint64_t lastSeq = imUInt64(params["msg_getmsglist_param_last_msg"], "message_seq");
    int count = imInt(params, "msg_getmsglist_param_count");
    if (count <= 0)
        count = 20;
    const Json::Value& forwardValue = params["msg_getmsglist_param_is_forward"];
    const bool forward = forwardValue.isBool() && forwardValue.asBool();
    if (forward) {
        for (auto m = messages.begin(); m != messages.end() && list.size() < size_t(count); ++m)
            if (lastSeq == 0 || m->seq > lastSeq)
                list.append(ImHistory::message(*m));
    } else {
        const auto rend = std::make_reverse_iterator(messages.begin());
        for (auto m = std::make_reverse_iterator(messages.end()); m != rend && list.size() < size_t(count); ++m)
            if (lastSeq == 0 || m->seq < lastSeq)
                list.append(ImHistory::message(*m));
    }
    return {0, "", list.take()};
}

ImService::Answer ImService::revokeLocked(const std::string& convId, int convType, const Json::Value& message)
{
    auto& conversations = accounts_[login_].conversations;
    auto it = conversations.find(std::make_pair(convType, convId));
    const uint64_t uniqueId = imUInt64(message, "message_unique_id");
    const uint64_t seq = imUInt64(message, "message_seq");
    const ImHistory::Entry* found = nullptr;
    if (it != conversations.end()) {
        for (const ImHistory::Entry& m : it->second.messages) {
            // Matched by unique id when the given message has one; otherwise by a nonzero seq.
            // With neither, nothing matches.
            if (uniqueId ? m.uniqueId == uniqueId : (seq && m.seq == seq)) {
                found = &m;
                break;
            }
        }
    }
    if (!found)
        return {kNoSuchMessage, "no such message in the conversation", ""};
    const uint64_t id = found->uniqueId;
    const std::string sender = imText(ImHistory::message(*found), "message_sender");

    // Every account holding the message marks it revoked; each account other than the logged-in
    // one also gets a revoke locator in its inbox.
    for (auto& account : accounts_) {
        for (auto& entry : account.second.conversations) {
            for (ImHistory::Entry& m : entry.second.messages) {
                if (m.uniqueId != id)
                    continue;
                m.revoked = true;
                if (account.first == login_)
                    continue;
                const Json::Value kept = ImHistory::message(m);
                Json::Value locator(Json::objectValue);
                locator["message_locator_conv_id"] = entry.second.id;
                locator["message_locator_conv_type"] = entry.second.type;
                locator["message_locator_is_revoked"] = true;
                locator["message_locator_time"] = kept["message_server_time"];
                locator["message_locator_rand"] = kept["message_rand"];
                locator["message_locator_is_self"] = account.first == sender;
                locator["message_locator_unique_id"] = Json::UInt64(id);
                account.second.inbox.add(locator);
            }
        }
    }
    return {};
}

ImService::Answer ImService::reportReadLocked(const std::string& convId, int convType, const Json::Value& message)
{
    auto& conversations = accounts_[login_].conversations;
    auto it = conversations.find(std::make_pair(convType, convId));
    if (it == conversations.end())
        return {};
    // A seq of 0 marks every message read; unread is reset to 0 in any case.
    const uint64_t upTo = imUInt64(message, "message_seq");
    for (ImHistory::Entry& m : it->second.messages)
        if (upTo == 0 || m.seq <= upTo)
            m.read = true;
    it->second.unread = 0;
    noteConvEventLocked(login_, 2, it->second);
    return {};
}

ImService::Answer ImService::convListLocked()
{
    std::vector<Conversation*> sorted;
    for (auto& entry : accounts_[login_].conversations)
        sorted.push_back(&entry.second);
    // Newest activity first; stable, so equal times keep the map's order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Conversation* a, const Conversation* b) { return a->activeTime > b->activeTime; });
    return {0, "", conversationsText(sorted, false)};
}

ImService::Answer ImService::convCreateLocked(const std::string& convId, int convType)
{
    bool created = false;
    Conversation& conversation = conversationLocked(login_, convId, convType, &created);
    if (created)
        noteConvEventLocked(login_, 0, conversation);
    // The answer is the single conversation object, whether new or already there.
    return {0, "", conversationsText({&conversation}, true)};
}

ImService::Answer ImService::convDeleteLocked(const std::string& convId, int convType)
{
    auto& conversations = accounts_[login_].conversations;
    auto it = conversations.find(std::make_pair(convType, convId));
    if (it != conversations.end()) {
        // The deletion event is noted before erase, since it writes the conversation.
        noteConvEventLocked(login_, 1, it->second);
        conversations.erase(it);
    }
    return {};
}

// ---- the hub

// The login's own join or leave, for the members in other processes: written by the service,
// never by a member's message.
bool ImService::hubTipLocked(HubHold& hold, int type)
{
    Json::Value tip(Json::objectValue);
    tip["group_tips_elem_tip_type"] = type;
    tip["group_tips_elem_op_user"] = login_;
    return hub_.append(hold, ImHub::line(ImHub::kTip, tip));
}

// With no login there is nothing to read for, so the read reports Done at once.
ImHub::Read ImService::pollHub(std::unique_lock<std::mutex>& lock)
{
    if (login_.empty())
        return ImHub::Read::Done;
    return hub_.poll(lock, changed_,
                     [this](Json::Value& line, const std::string& groupId) { return readHubLineLocked(line, groupId); });
}

// The return value is passed back to hub_.poll; false is returned only after a dismissal or a new
// creation ended the group this file was being read for.
bool ImService::readHubLineLocked(Json::Value& line, const std::string& groupId)
{
    if (Json::Value* message = ImHub::content(line, ImHub::kMessage)) {
        // A member's message, of the conversation its file holds.
        const int convType = imInt(*message, "message_conv_type");
        // The one-to-one file (groupId empty) accepts only one-to-one messages; a group file only
        // group messages naming its own group.
        if (groupId.empty() ? convType == 1 : convType == 2 && imText(*message, "message_conv_id") == groupId)
            readHubMessageLocked(*message, groupId);
    } else if (const Json::Value* tip = ImHub::content(line, ImHub::kTip)) {
        // A join or leave of a member elsewhere, told as the service tells those of this process.
        const int type = imInt(*tip, "group_tips_elem_tip_type");
        const std::string user = imText(*tip, "group_tips_elem_op_user");
        auto group = groups_.find(groupId);
        // Tips for unknown groups, by this login, or with no user or an unknown type are ignored.
        if ((type == 1 || type == 2) && !user.empty() && user != login_ && group != groups_.end())
            noteTipsLocked(group->second, groupId, type, user);
    } else if (Json::Value* report = ImHub::content(line, ImHub::kReport)) {
        // Only the dismissal of the file's own group: any other would end a group by another's
        // name. Nothing after it is the group's: not the lines lagging members write, nor a group
        // created again under its id.
        if (!groupId.empty() && ImHub::dismisses(*report, groupId) && readHubMessageLocked(*report, groupId)) {
            groups_.erase(groupId);
            return false;
        }
    } else if (const Json::Value* creation = ImHub::content(line, ImHub::kCreation)) {
        // The group read for is gone (its dismissal went unread): what follows is another's.
        if (!groupId.empty() && ImHub::creates(*creation, groupId)) {
            groups_.erase(groupId);
            return false;
        }
    }
    return true;
}

// Skips lines with no sender and those the login wrote itself, which were already stored when
// sent, returning false for them.
bool ImService::readHubMessageLocked(Json::Value& message, const std::string& groupId)
{
    const std::string sender = imText(message, "message_sender");
    if (sender.empty() || sender == login_)
        return false;
    // In the own one-to-one file the receiver's conversation is with the sender.
    if (groupId.empty())
        message["message_conv_id"] = sender;
    const uint64_t claimed = imUInt64(message, "message_seq");
    uint64_t& seq =
        sequences_[conversationKey(imText(message, "message_conv_id"), login_, imInt(message, "message_conv_type"))];
    // Lifts the local counter to the sender's claim, so the next own send follows it; a claim past
    // kLastSeq is ignored.
    if (claimed <= kLastSeq)
        seq = std::max(seq, claimed);
    receiveLocked(login_, std::move(message));
    return true;
}

// ---- control

void ImService::nextReturn(const std::string& fn, int code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (code != 0)
        nextReturns_[fn].push_back(code);
}

// Scripted answers are used in order, one per call of fn, instead of running its handler.
void ImService::nextResult(const std::string& fn, const Answer& answer, int delayMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nextResults_[fn].push_back({answer, delayMs});
}

// An unknown kind returns -1 and queues nothing; otherwise the note goes to every registration of
// the kind, in registration order.
int ImService::inject(const std::string& kind, int number, const std::string& json)
{
    static const std::map<std::string, Kind> kinds = {
        {"newMessages", Kind::NewMessages},     {"kickedOffline", Kind::KickedOffline},
        {"userSigExpired", Kind::UserSigExpired}, {"networkStatus", Kind::NetworkStatus},
        {"groupTips", Kind::GroupTips},         {"msgRevoke", Kind::MsgRevoke},
        {"convEvent", Kind::ConvEvent}};
    auto it = kinds.find(kind);
    if (it == kinds.end())
        return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back({it->second, number, 0, json});
    flushNotesLocked();
    return 0;
}

int ImService::peerJoin(const std::string& user, const std::string& groupId)
{
    // An empty user returns 9003 before any state is touched.
    if (user.empty())
        return 9003;
    // An empty hold: the group's file is not taken for a peer's change.
    HubHold none;
    std::lock_guard<std::mutex> lock(mutex_);
    const int code = joinGroupLocked(user, groupId, none).code;
    flushNotesLocked();
    return code;
}

int ImService::peerQuit(const std::string& user, const std::string& groupId)
{
    if (user.empty())
        return 9003;
    HubHold none;
    std::lock_guard<std::mutex> lock(mutex_);
    const int code = quitGroupLocked(user, groupId, none).code;
    flushNotesLocked();
    return code;
}

int ImService::peerSend(const std::string& user, const std::string& convId, int convType, const char* json)
{
    // A one-to-one message needs a receiver; a group send may name any id and is refused later if
    // not a member.
    if (user.empty() || (convType != 1 && convType != 2) || (convType == 1 && convId.empty()))
        return 9003;
    Json::Value message;
    if (!imParseMemberMessage(json, &message))
        return 9004;
    HubHold none;
    std::lock_guard<std::mutex> lock(mutex_);
    // toHub false: a peer's message is delivered only within this process.
    const int code = sendLocked(user, convId, convType, std::move(message), none, false).code;
    flushNotesLocked();
    return code;
}

// Returns what the peer has received, oldest first, and empties its inbox, so each entry is
// returned once.
std::string ImService::peerInbox(const std::string& user)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ImHistory& inbox = accounts_[user].inbox;
    ImArrayText list;
    for (const ImHistory::Entry& entry : inbox)
        list.append(ImHistory::message(entry));
    inbox = ImHistory();
    return list.take();
}

// The notify makes the delivery loop recompute whether it still polls on a timer.
void ImService::readHubOnlyOnWake(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hubReadOnlyOnWake_ = on;
    changed_.notify_all();
}

// Called from a callback on the delivery thread it returns -1, since it would wait for itself.
// Otherwise it reads the hub to its end (unless reading only on wake), then waits up to timeoutMs
// for no queued or running task: 0 when idle, -1 on timeout.
int ImService::drain(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (std::this_thread::get_id() == deliveryThread_)
        return -1;
    // What each piece brings goes to the delivery thread at once, to run while the next is read.
    for (ImHub::Read read = hubReadOnlyOnWake_ ? ImHub::Read::Done : ImHub::Read::More;
         read == ImHub::Read::More; flushNotesLocked())
        read = pollHub(lock);
    flushNotesLocked();
    const bool idle = changed_.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                        [this] { return tasks_.empty() && !running_; });
    return idle ? 0 : -1;
}

void ImService::reset()
{
    // unique_lock because unregisterLocked may wait on changed_, which releases it.
    std::unique_lock<std::mutex> lock(mutex_);
    initialised_ = false;
    hubReadOnlyOnWake_ = false;
    endLoginLocked();
    groups_.clear();
    groupsHub_ = {0, 0};
    accounts_.clear();
    sequences_.clear();
    nextReturns_.clear();
    nextResults_.clear();
    notes_.clear();
    std::vector<uint64_t> ids;
    for (const Registration& r : registrations_)
        ids.push_back(r.id);
    // Every registration goes last, after a wait for any running callback, so none is called after
    // reset returns.
    unregisterLocked(lock, ids);
}
