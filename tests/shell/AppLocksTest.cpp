/*
 * Tests the single-instance start-up locks and the X11 window helpers that bring a running
 * instance to the front. The program also acts as its own client: tests run the executable again
 * with TARN_TEST_ROLE set. The registered roles then take the global and per-app locks, show a
 * titled main window and print tagged lines ("config", "lock", "running", "keeper", "dialog",
 * "refused") that the tests wait for. Window tests share one private Xvfb display per suite and
 * check stacking, focus, WM hints and root properties through a separate Xlib connection.
 * SecondStart tests pair a long-running first instance with a second start, whose MultiClickType
 * policy comes from the config file, from the first instance itself, or from environment
 * variables.
 */
#include "shell/AppIdentity.h"
#include "shell/AppLocks.h"
#include "shell/AppPaths.h"
#include "common/IniFile.h"
#include "platform/Processes.h"
#include "platform/Windows.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/Xvfb.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Xlib last: its macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Roles: this test program, started again by a test with TARN_TEST_ROLE set, plays one start of
// the client before any test runs and exits with the role's code.

void say(const QByteArray& line)
{
    // Log lines echoed to standard output end without a newline.
    std::printf("\n%s\n", line.constData());
    // Flushing is needed because the parent reads this output while the process is still running;
    // piped stdout is buffered, so without the flush a line could stay unseen until exit.
    std::fflush(stdout);
}

// Returns an empty string when the variable is unset, so callers treat unset and empty the same
// way.
QString setting(const char* name)
{
    return qEnvironmentVariable(name);
}

// Answers the second-start question the way a user would, after writing down what it showed.
class DialogClicker : public QObject {
public:
    // An empty button name never starts the timer, so any dialog the client shows stays unanswered
    // by this object.
    explicit DialogClicker(const QString& button) : button_(button)
    {
        if (button_.isEmpty())
            return;
        connect(&poll_, &QTimer::timeout, this, &DialogClicker::answer);
        // Polls every 20 ms because the message box runs its own nested event loop, and timers
        // still fire inside it.
        poll_.start(20);
    }

private:
    void answer()
    {
        // Anything other than a QMessageBox as the active modal widget is ignored until the next
        // tick.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The timer stops first, so each process logs and answers at most one box.
        poll_.stop();
        // "first" selects the Yes-role button and any other non-empty name selects the No-role
        // button; for example, TARN_TEST_CLICK=second clicks the No-role button.
        const QMessageBox::ButtonRole wanted = button_ == "first" ? QMessageBox::YesRole : QMessageBox::NoRole;
        QAbstractButton* target = nullptr;
        QStringList buttons;
        for (QAbstractButton* button : box->buttons()) {
            const QMessageBox::ButtonRole role = box->buttonRole(button);
            // Each button is logged as its text plus ":yes", ":no" or ":other"; if several buttons
            // share the wanted role, the last one found is clicked.
            buttons << button->text() + (role == QMessageBox::YesRole ? ":yes" : role == QMessageBox::NoRole ? ":no" : ":other");
            if (role == wanted)
                target = button;
        }
        // Sorting makes the logged list independent of the box's button order, so tests can
        // compare it literally, e.g. "不换:no,换:yes".
        buttons.sort();
        const QString icon = box->icon() == QMessageBox::Information ? "information" : "other";
        // The line has the form "dialog title|text|icon|buttons", which tests match against the
        // texts they expect.
        say(("dialog " + QStringList{box->windowTitle(), box->text(), icon, buttons.join(',')}.join('|')).toUtf8());
        // If no button has the wanted role, the box is logged but left open.
        if (target)
            target->click();
    }

    QString button_;
    QTimer poll_;
};

// Runs the event loop for up to 10 s, checking every 10 ms that the native window exists and is
// exposed; returns false on timeout.
bool waitUntilExposed(QWidget& window)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        QCoreApplication::processEvents();
        if (window.windowHandle() && window.windowHandle()->isExposed())
            return true;
        QThread::msleep(10);
    }
    return false;
}

// A child forked without exec shares the open lock file, and the lock on it with it: the keeper
// closes every other descriptor and holds that one until `ms` after this process ended (its own
// end comes within a minute and that time in any case). The keeper's pid, or -1.
qint64 keepLockAfterEnd(const QString& path, int ms)
{
    // Returns -1 when the lock file cannot be stat'ed.
    struct stat lockFile {};
    if (::stat(QFile::encodeName(path).constData(), &lockFile) != 0)
        return -1;
    int lockDescriptor = -1;
    // Descriptors are matched by device and inode rather than by path, so any descriptor open on
    // the same file counts; the scan covers 0 to 4095, and the highest matching number is kept.
    for (int descriptor = 0; descriptor < 4096; ++descriptor) {
        struct stat opened {};
        if (::fstat(descriptor, &opened) == 0 && opened.st_dev == lockFile.st_dev && opened.st_ino == lockFile.st_ino)
            lockDescriptor = descriptor;
    }
    if (lockDescriptor < 0)
        return -1;
    const pid_t owner = ::getpid();
    // The parent gets the keeper's pid back; a failed fork gives -1, which is returned unchanged.
    const pid_t keeper = ::fork();
    if (keeper != 0)
        return keeper;
    // Only async-signal-safe calls from here: the owner has other threads.
    if (lockDescriptor > 0)
        ::close_range(0, unsigned(lockDescriptor) - 1, 0);
    ::close_range(unsigned(lockDescriptor) + 1, ~0U, 0);
    // Polls every 10 ms, at most 6000 times (60 s), until getppid no longer returns the owner's
    // pid, i.e. the keeper has been reparented after the owner ended.
    const timespec step{0, 10 * 1000 * 1000};
    for (int i = 0; i < 6000 && ::getppid() == owner; ++i)
        ::nanosleep(&step, nullptr);
    // Splits ms into seconds and nanoseconds: 3000 gives {3, 0}, and 1500 gives {1, 500000000}.
    const timespec hold{ms / 1000, (ms % 1000) * 1000L * 1000L};
    ::nanosleep(&hold, nullptr);
    ::_exit(0);
}

// The home start-up cut down to the locks: global lock, app name, data root, per-app lock, main
// window with its stored title, event loop.
int instanceRole()
{
    // The global lock comes first; returning -2 shows up in the parent as exit code 254, the low
    // byte.
    if (!lockGlobal()) {
        say("global lock busy");
        return -2;
    }
    // These are static because QApplication keeps referring to argc and argv for as long as it
    // exists.
    static int argc = 1;
    static char program[] = "tarn";
    static char* argv[] = {program, nullptr};
    QApplication application(argc, argv);
    setAppName("math");
    // Exit code 3 means the data root could not be set up, before any per-app lock is attempted.
    if (!initDataRoot())
        return 3;
    // The printed paths let tests edit the config this client reads and inspect the lock file it
    // takes.
    say("config " + appPath(AppConfigFile).toUtf8());
    say("lock " + appPath(AppLockFile).toUtf8());
    // Lets this instance store a policy itself; toInt turns a non-number into 0.
    if (!setting("TARN_TEST_SET_POLICY").isEmpty())
        setMultiClickType(setting("TARN_TEST_SET_POLICY").toInt());
    // The override needs exactly three '|'-separated parts, so unset or malformed values keep the
    // defaults; the confirmed-dialog test shows them used as text, yes-button label and no-button
    // label.
    const QStringList dialog = setting("TARN_TEST_SET_DIALOG").split('|');
    if (dialog.size() == 3)
        setMultiClickDialog(dialog[0], dialog[1], dialog[2]);
    // Created before lockApplication so it can answer a dialog raised during that call.
    DialogClicker clicker(setting("TARN_TEST_CLICK"));

    // False means this start gave way to a running instance; exit 0 together with "refused" is
    // what SecondStart::refused checks for.
    if (!lockApplication()) {
        say("refused");
        return 0;
    }
    // Runs only once the per-app lock is held, so the keeper inherits an open descriptor on the
    // lock file.
    if (const int keepMs = setting("TARN_TEST_KEEP_LOCK_MS").toInt(); keepMs > 0)
        say("keeper " + QByteArray::number(keepLockAfterEnd(appPath(AppLockFile), keepMs)));
    QWidget window;
    window.resize(320, 200);
    // Splitting an empty value still yields one empty element, so first() is always valid.
    const QStringList titles = setting("TARN_TEST_TITLES").split('|');
    // The first title is set before showing; any later ones are applied only after the window is
    // exposed.
    setMainWindowTitle(&window, titles.first());
    window.show();
    if (!waitUntilExposed(window))
        return 4;
    // A page may rename the main window later; the second start must still find it.
    for (const QString& title : titles.mid(1))
        setMainWindowTitle(&window, title);
    // Flushes pending requests to the X server before "running" is printed, so a test reading that
    // line sees the final title.
    QGuiApplication::sync();
    say("running " + QByteArray::number(QCoreApplication::applicationPid()) + " " + QByteArray::number(quint64(window.winId())));
    // Ends the event loop after 60 s, so a leftover instance cannot outlive the test by long.
    QTimer::singleShot(60000, &application, &QCoreApplication::quit);
    return application.exec();
}

// Takes only the global lock and keeps it for 60 s by sleeping; exits with 5 if the lock is
// already held.
int holdGlobalRole()
{
    if (!lockGlobal())
        return 5;
    say("held");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

// Runs during static initialisation, so both role names are registered before any test starts a
// child.
[[maybe_unused]] const bool instanceRoleRegistered = registerChildRole("locks.instance", instanceRole);
[[maybe_unused]] const bool holdGlobalRoleRegistered = registerChildRole("locks.holdGlobal", holdGlobalRole);



QString ownProgram()
{
    return platform::ownExecutablePath();
}

// A child of this program that is not reaped when it ends, until the object goes: the state a
// client is in when the launcher that started it does not wait for its children. Its output
// goes to a file.
class Unreaped {
public:
    // Forks and execs this program with no arguments and exactly the given environment; the
    // child's stdout goes to outputFile, truncated and created with mode 0600, and the child exits
    // with 127 if exec fails.
    Unreaped(const QProcessEnvironment& environment, const QString& outputFile) : outputFile_(outputFile)
    {
        // Everything the child needs is prepared before the fork: after it, only exec-safe calls.
        const QByteArray program = QFile::encodeName(ownProgram());
        const QByteArray output = QFile::encodeName(outputFile);
        std::vector<QByteArray> variables;
        for (const QString& variable : environment.toStringList())
            variables.push_back(variable.toLocal8Bit());
        std::vector<char*> envp;
        for (QByteArray& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.constData()), nullptr};
        // The parent never waits here, so once the child ends it stays a zombie until the
        // destructor; if fork fails, pid_ is -1 and the destructor does nothing.
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDOUT_FILENO);
            ::execve(program.constData(), argv, envp.data());
            ::_exit(127);
        }
    }

    // SIGKILL followed by waitpid reaps the child whether it is still running or already a zombie.
    ~Unreaped()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    qint64 pid() const { return pid_; }

    // Rereads the whole file every 20 ms, so lines written later are found, and returns nullopt
    // after timeoutMs (15 s by default); a file not yet created by the child just counts as no
    // match.
    std::optional<QString> line(const QByteArray& prefix, int timeoutMs = 15000) const
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            QFile file(outputFile_);
            if (file.open(QIODevice::ReadOnly)) {
                if (const std::optional<QString> found = findLine(file.readAll(), prefix))
                    return found;
            }
            if (clock.elapsed() > timeoutMs)
                return std::nullopt;
            QThread::msleep(20);
        }
    }

private:
    QString outputFile_;
    pid_t pid_ = -1;
};

// A client connection of the test itself, to look at windows from outside.
class XView {
public:
    // Holds null when no X server is reachable; tests assert on it before using the view.
    XView() : display_(XOpenDisplay(nullptr)) {}
    ~XView()
    {
        if (display_)
            XCloseDisplay(display_);
    }

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    Window createWindow(Window parent, const char* latin1Name = nullptr, bool map = true)
    {
        // Creates a 400x300 window at the origin with no border, and syncs so it exists on the
        // server before the caller continues.
        const Window window = XCreateSimpleWindow(display_, parent, 0, 0, 400, 300, 0, 0, 0);
        if (latin1Name)
            XStoreName(display_, window, latin1Name);
        if (map)
            XMapRaised(display_, window);
        XSync(display_, False);
        return window;
    }

    bool isViewable(Window window)
    {
        XWindowAttributes attributes{};
        // Returns false for a destroyed window as well, since XGetWindowAttributes then fails.
        return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
    }

    // Position among the root's children, bottom-most 0.
    int stackPosition(Window window)
    {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        int position = -1;
        // Returns -1 for a window that is not a direct child of the root; tests use this to see
        // that a window manager has reparented a client into a frame.
        XQueryTree(display_, root(), &rootReturn, &parent, &children, &count);
        for (unsigned int i = 0; i < count; ++i) {
            if (children[i] == window)
                position = int(i);
        }
        if (children)
            XFree(children);
        return position;
    }

    long hintFlags(Window window)
    {
        XWMHints* hints = XGetWMHints(display_, window);
        // Returns 0 when the window has no WM_HINTS at all.
        const long flags = hints ? hints->flags : 0;
        if (hints)
            XFree(hints);
        return flags;
    }

    void clearUrgency(Window window)
    {
        XWMHints* hints = XGetWMHints(display_, window);
        // Without existing hints, nothing is changed apart from the sync.
        if (hints) {
            hints->flags &= ~XUrgencyHint;
            XSetWMHints(display_, window, hints);
            XFree(hints);
        }
        XSync(display_, False);
    }

    void unmap(Window window)
    {
        XUnmapWindow(display_, window);
        XSync(display_, False);
    }

    Window focus()
    {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        return focused;
    }

    Window rootWindowProperty(const char* name)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        Window value = 0;
        // Reads a single 32-bit item from the root window; Xlib hands format-32 data back as
        // longs, hence the unsigned long read, and 0 is returned when the property is missing or
        // has a different shape.
        XGetWindowProperty(display_, root(), XInternAtom(display_, name, False), 0, 1, False, AnyPropertyType,
                           &type, &format, &count, &remaining, &data);
        if (data && count == 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        return value;
    }

private:
    Display* display_;
};

// Checks the condition at least once, then every 20 ms; returns false once timeoutMs (10 s by
// default) has passed with the condition still false.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// One private X server for the suite; DISPLAY is put back afterwards.
class OnXvfb : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Both objects live on the heap once per suite; DISPLAY is saved before the server is
        // created.
        previousDisplay_ = new QByteArray(qgetenv("DISPLAY"));
        server_ = new XvfbServer(1024, 768);
    }

    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
        qputenv("DISPLAY", *previousDisplay_);
        delete previousDisplay_;
    }

    // Each test stops at once if the shared server is not running.
    void SetUp() override { ASSERT_TRUE(server_->isRunning()) << "Xvfb did not start"; }

    static XvfbServer* server_;
    static QByteArray* previousDisplay_;
};

XvfbServer* OnXvfb::server_ = nullptr;
QByteArray* OnXvfb::previousDisplay_ = nullptr;

struct ShownWindow {
    std::unique_ptr<RunningChild> process;
    // Stays 0 when the helper never prints its window id.
    Window window = 0;
};

// Starts the proc_window helper with the title on the xcb platform and waits for its "ready <id>"
// line.
ShownWindow showWindow(const QString& title)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    ShownWindow shown;
    shown.process = std::make_unique<RunningChild>(QString(TEST_HELPERS_DIR) + "/proc_window", QStringList{title}, environment);
    const std::optional<QString> id = shown.process->line("ready ");
    if (id)
        shown.window = Window(id->toULongLong());
    return shown;
}

} // namespace

using TopLevelWindows = OnXvfb;

TEST_F(TopLevelWindows, FindsAWindowOfAnotherProcessByItsExactTitleAndShowsRaisesAndFlashesIt)
{
    XView view;
    ASSERT_TRUE(view.display());
    // The title mixes non-ASCII text with this pid, so the search must handle UTF-8 and cannot hit
    // a window left over from another run.
    const QString title = QString("课堂 Ω %1").arg(::getpid());
    ShownWindow shown = showWindow(title);
    ASSERT_NE(shown.window, 0u);

    EXPECT_EQ(platform::findTopLevelWindow(title), shown.window);
    // Only an exact match counts: a prefix, added spaces, lowercase and the empty title all return
    // 0.
    for (const QString& miss : {title.left(4), title + " ", " " + title, title.toLower(), QString()})
        EXPECT_EQ(platform::findTopLevelWindow(miss), 0u) << miss.toStdString();

    // A title only in WM_NAME, on a window one level below a top-level one (as in a frame).
    const Window frame = view.createWindow(view.root());
    // This name exists only as Latin-1 WM_NAME, and its window sits under an unnamed top-level
    // window, so the search has to look one level below the root.
    const QByteArray plainName = QString("Plain é %1").arg(::getpid()).toLatin1();
    const Window framed = view.createWindow(frame, plainName.constData());
    EXPECT_EQ(platform::findTopLevelWindow(QString::fromLatin1(plainName)), framed);

    // The cover is mapped raised, above the helper's window.
    const Window cover = view.createWindow(view.root());
    view.unmap(shown.window);
    ASSERT_FALSE(view.isViewable(shown.window));
    // Unmapped and covered, the window must be mapped again and stacked above the cover.
    EXPECT_TRUE(platform::showWindowNormal(shown.window));
    EXPECT_TRUE(eventually([&] { return view.isViewable(shown.window); }));
    EXPECT_GT(view.stackPosition(shown.window), view.stackPosition(cover));

    // The cover is raised again, so setForegroundWindow has to restack the window as well as give
    // it focus.
    XRaiseWindow(view.display(), cover);
    XSync(view.display(), False);
    EXPECT_TRUE(platform::setForegroundWindow(shown.window));
    EXPECT_GT(view.stackPosition(shown.window), view.stackPosition(cover));
    EXPECT_EQ(view.focus(), shown.window);

    const long before = view.hintFlags(shown.window);
    ASSERT_FALSE(before & XUrgencyHint);
    EXPECT_TRUE(platform::flashWindow(shown.window, 5, 80));
    // Equality checks that the urgency bit was added and every other flag was kept.
    EXPECT_EQ(view.hintFlags(shown.window), before | XUrgencyHint);

    XDestroyWindow(view.display(), framed);
    XSync(view.display(), False);
    // A destroyed window makes all three helpers return false, as does window 0.
    EXPECT_FALSE(platform::showWindowNormal(framed));
    EXPECT_FALSE(platform::setForegroundWindow(framed));
    EXPECT_FALSE(platform::flashWindow(framed, 5, 80));
    EXPECT_FALSE(platform::showWindowNormal(0));
}

TEST_F(TopLevelWindows, UnderAWindowManagerFindsTheClientWindowAndAsksForItsActivation)
{
    if (QStandardPaths::findExecutable("openbox").isEmpty())
        GTEST_SKIP() << "openbox is not installed";
    XView view;
    ASSERT_TRUE(view.display());
    // Openbox is started without session management on the suite's display.
    RunningChild manager("openbox", {"--sm-disable"}, QProcessEnvironment::systemEnvironment());
    // While it starts, the manager drops map requests: it is ready once a window of ours is framed.
    ASSERT_TRUE(eventually([&] {
        const Window probe = view.createWindow(view.root());
        return eventually([&] { return view.stackPosition(probe) < 0; }, 300);
    }));

    const QString first = QString("erstes Fenster %1").arg(::getpid());
    const QString second = QString("zweites Fenster %1").arg(::getpid());
    ShownWindow one = showWindow(first);
    ShownWindow two = showWindow(second);
    ASSERT_NE(one.window, 0u);
    ASSERT_NE(two.window, 0u);
    // The manager puts each client into a frame of its own.
    ASSERT_TRUE(eventually([&] { return view.stackPosition(one.window) < 0; }));

    EXPECT_EQ(platform::findTopLevelWindow(first), one.window);
    EXPECT_TRUE(platform::showWindowNormal(one.window));
    EXPECT_TRUE(platform::setForegroundWindow(one.window));
    // Under a manager, activation is requested from it and shows up in the root's
    // _NET_ACTIVE_WINDOW; switching to the second window checks that a request is not satisfied
    // just by an earlier state.
    EXPECT_TRUE(eventually([&] { return view.rootWindowProperty("_NET_ACTIVE_WINDOW") == one.window; }));
    EXPECT_TRUE(platform::setForegroundWindow(two.window));
    EXPECT_TRUE(eventually([&] { return view.rootWindowProperty("_NET_ACTIVE_WINDOW") == two.window; }));
    // The flash is sent to the window that is no longer active.
    EXPECT_TRUE(platform::flashWindow(one.window, 5, 80));
    EXPECT_TRUE(view.hintFlags(one.window) & XUrgencyHint);
}

// Starts of the client as separate processes of this program on a private display, each with
// its own public root.
class SecondStart : public OnXvfb {
protected:
    QProcessEnvironment environment(const std::map<QString, QString>& extra = {}) const
    {
        // Sets the role, a public root inside this test's own temporary folder and the window
        // titles, then removes the listed variables so nothing from the outer shell leaks in;
        // extra is applied last and may override any of them.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", "locks.instance");
        environment.insert("TARN_PUBLIC_ROOT", folder_.path() + "/public");
        environment.insert("TARN_TEST_TITLES", title_);
        environment.insert("QT_QPA_PLATFORM", "xcb");
        for (const char* name : {"TARN_NONINTERACTIVE", "TARN_NONINTERACTIVE_ANSWER", "TARN_TEST_SET_POLICY",
                                 "TARN_TEST_SET_DIALOG", "TARN_TEST_CLICK", "TARN_TEST_KEEP_LOCK_MS"})
            environment.remove(name);
        for (const auto& [name, value] : extra)
            environment.insert(name, value);
        return environment;
    }

    // The running first instance: its process, pid, main window and file paths.
    struct Instance {
        std::unique_ptr<RunningChild> process;
        qint64 pid = 0;
        Window window = 0;
        QString config;
        QString lock;
    };

    Instance start(const std::map<QString, QString>& extra = {}) const
    {
        Instance instance;
        instance.process = std::make_unique<RunningChild>(ownProgram(), QStringList{}, environment(extra));
        // Each field stays empty or 0 if its line never arrives; the "running" line must split
        // into exactly a pid and a window id.
        instance.config = instance.process->line("config ").value_or(QString());
        instance.lock = instance.process->line("lock ").value_or(QString());
        const QStringList running = instance.process->line("running ").value_or(QString()).split(' ');
        if (running.size() == 2) {
            instance.pid = running[0].toLongLong();
            instance.window = Window(running[1].toULongLong());
        }
        return instance;
    }

    ChildResult startAgain(const std::map<QString, QString>& extra = {}) const
    {
        // Waits for the second start to finish, bounded at 30 s.
        return runChild(ownProgram(), {}, 30000, environment(extra));
    }

    static void writeConfig(const QString& path, const char* section, const char* key, const std::string& value)
    {
        // Writes one value into the running instance's config file from outside the process.
        IniFile ini(QFile::encodeName(path).toStdString());
        ini.setValue(section, key, value);
    }

    static qint64 lockOwner(const QString& path)
    {
        // Reads the pid recorded in the lock file through QLockFile::getLockInfo without taking
        // the lock; returns 0 when no info can be read.
        QLockFile lock(path);
        qint64 pid = 0;
        QString host;
        QString application;
        return lock.getLockInfo(&pid, &host, &application) ? pid : 0;
    }

    static bool refused(const ChildResult& result)
    {
        // Requires a clean exit 0 with both the client's message about the running instance and
        // the role's own "refused" line.
        return result.finished && !result.crashed && result.exitCode == 0 &&
               result.standardOutput.contains("已有App启动中，执行激活流程") && result.standardOutput.contains("refused");
    }

    QTemporaryDir folder_;
    // Includes this pid so that windows from concurrent runs on other displays or leftovers cannot
    // match.
    QString title_ = QString("主窗口 %1").arg(::getpid());
};

TEST_F(SecondStart, GlobalLockHeldElsewhereFailsTheStartWithMinusTwoUntilItsOwnerIsGone)
{
    // The holder plays the holdGlobal role and keeps the global lock while it runs.
    auto holder = std::make_unique<RunningChild>(ownProgram(), QStringList{},
                                            environment({{"TARN_TEST_ROLE", "locks.holdGlobal"}}));
    ASSERT_TRUE(holder->line("held"));

    const ChildResult blocked = startAgain();
    ASSERT_TRUE(blocked.finished);
    // The role returned -2, whose low byte is 254.
    EXPECT_EQ(blocked.exitCode, 254);
    EXPECT_TRUE(blocked.standardOutput.contains("global lock busy"));

    // Once the holder object is released, a new start must get past the global lock.
    holder.reset();
    Instance instance = start();
    EXPECT_NE(instance.pid, 0) << "a lock left by a process that is gone is taken over";
}

TEST_F(SecondStart, WithoutAPolicyBringsTheRunningWindowToTheFrontAndEnds)
{
    // The main window is found by its latest title.
    title_ = "旧标题|" + title_;
    Instance first = start();
    ASSERT_NE(first.window, 0u);
    XView view;
    ASSERT_TRUE(view.display());
    // However old the lock file, its owner still runs.
    QFile lockFile(first.lock);
    ASSERT_TRUE(lockFile.open(QIODevice::ReadWrite));
    // Backdated by a day, so any age-based stale check would see an old file; lockOwner at the end
    // of each round must still report the first instance.
    ASSERT_TRUE(lockFile.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    lockFile.close();

    // Three cases: no key written, an empty value, and "1"; all of them are expected to activate
    // the running window.
    for (const std::optional<std::string>& policy : {std::optional<std::string>(), std::optional<std::string>(""),
                                                     std::optional<std::string>("1")}) {
        if (policy)
            writeConfig(first.config, "Config", "MultiClickType", *policy);
        // Every round adds a new cover and hides the window, so the second start must both show
        // and raise it again.
        const Window cover = view.createWindow(view.root());
        view.unmap(first.window);

        const ChildResult second = startAgain();
        EXPECT_TRUE(refused(second)) << second.standardOutput.toStdString();
        EXPECT_TRUE(second.standardOutput.contains("以正常大小显示窗口成功"));
        EXPECT_TRUE(second.standardOutput.contains("窗口置顶成功"));
        EXPECT_TRUE(eventually([&] { return view.isViewable(first.window); }));
        EXPECT_GT(view.stackPosition(first.window), view.stackPosition(cover));
        EXPECT_TRUE(first.process->isRunning());
        EXPECT_EQ(lockOwner(first.lock), first.pid);
    }
}

TEST_F(SecondStart, AWindowThatCannotBeFoundOnlyEndsTheSecondStart)
{
    Instance first = start();
    ASSERT_NE(first.pid, 0);
    // An empty stored title and a title no window has both end the second start without activating
    // anything.
    for (const char* stored : {"", "no such window"}) {
        writeConfig(first.config, "Window", "HomePageTitle", stored);
        const ChildResult second = startAgain();
        EXPECT_TRUE(refused(second)) << second.standardOutput.toStdString();
        EXPECT_TRUE(second.standardOutput.contains("窗口未找到，结束流程"));
        EXPECT_FALSE(second.standardOutput.contains("窗口置顶成功"));
        EXPECT_TRUE(first.process->isRunning());
    }
}

TEST_F(SecondStart, PolicyTwoSetByTheRunningInstanceFlashesItsWindowAndEnds)
{
    // The policy is stored by the running instance itself rather than written into the config by
    // the test.
    Instance first = start({{"TARN_TEST_SET_POLICY", "2"}});
    ASSERT_NE(first.window, 0u);
    XView view;
    // Clearing the hint first means any urgency seen afterwards can only come from the second
    // start.
    view.clearUrgency(first.window);

    const ChildResult second = startAgain();
    EXPECT_TRUE(refused(second)) << second.standardOutput.toStdString();
    EXPECT_TRUE(view.hintFlags(first.window) & XUrgencyHint);
    EXPECT_TRUE(first.process->isRunning());
}

TEST_F(SecondStart, PolicyZeroOtherNumbersAndNonNumbersStartBesideTheRunningInstance)
{
    Instance first = start();
    ASSERT_NE(first.pid, 0);
    // Zero, out-of-range numbers and a non-number are all expected to let the second start run
    // alongside the first.
    for (const char* policy : {"0", "7", "-1", "abc"}) {
        writeConfig(first.config, "Config", "MultiClickType", policy);
        Instance second = start();
        EXPECT_NE(second.pid, 0) << policy;
        EXPECT_TRUE(first.process->isRunning()) << policy;
        // The second runs without the lock, which stays with the first.
        EXPECT_EQ(lockOwner(first.lock), first.pid) << policy;
    }
}

TEST_F(SecondStart, PolicyThreeAsksWithTheDefaultTextsAndKeepsTheRunningInstanceWhenRefused)
{
    Instance first = start({{"TARN_TEST_SET_POLICY", "3"}});
    ASSERT_NE(first.window, 0u);
    XView view;
    // The window is hidden, so refusing in the dialog must still show the running instance again.
    view.unmap(first.window);

    const ChildResult second = startAgain({{"TARN_TEST_CLICK", "second"}});
    EXPECT_TRUE(refused(second)) << second.standardOutput.toStdString();
    // Compares the default title, text, icon and sorted buttons exactly; the trailing newline
    // shows that the line ends there.
    EXPECT_TRUE(second.standardOutput.contains(
        "dialog 启动提示|已有实例启动，请选择|information|取消启动:no,继续启动，关闭旧实例:yes\n"))
        << second.standardOutput.toStdString();
    EXPECT_TRUE(eventually([&] { return view.isViewable(first.window); }));
    EXPECT_TRUE(first.process->isRunning());
}

TEST_F(SecondStart, PolicyThreeConfirmedEndsTheRunningInstanceAndTakesItsLockEvenBeforeItIsReaped)
{
    // The first instance is never reaped by this test, and it sets custom dialog texts; the title
    // part stays the default.
    Unreaped first(environment({{"TARN_TEST_SET_POLICY", "3"}, {"TARN_TEST_SET_DIALOG", "换到这里？|换|不换"}}),
                   folder_.filePath("first.txt"));
    ASSERT_TRUE(first.line("running "));
    const QString lock = first.line("lock ").value_or(QString());

    Instance second = start({{"TARN_TEST_CLICK", "first"}});
    EXPECT_NE(second.pid, 0);
    // The second start shows the first instance's custom text and button labels.
    EXPECT_TRUE(second.process->line("dialog 启动提示|换到这里？|information|不换:no,换:yes"));
    // The first instance is a zombie here until the object goes, yet its end is expected to be
    // reported within 10 s.
    EXPECT_TRUE(platform::waitForProcessEnd(first.pid(), 10000));
    // The lock must then name the second start, even though the first pid still exists as a
    // zombie.
    EXPECT_EQ(lockOwner(lock), second.pid);
}

TEST_F(SecondStart, PolicyThreeWithoutADisplayOfDialogsAnswersAsTheEnvironmentSays)
{
    Instance first = start({{"TARN_TEST_SET_POLICY", "3"}});
    ASSERT_NE(first.pid, 0);

    // In non-interactive mode, without an answer the start declines and the first instance keeps
    // running.
    const ChildResult declined = startAgain({{"TARN_NONINTERACTIVE", "1"}});
    EXPECT_TRUE(refused(declined)) << declined.standardOutput.toStdString();
    EXPECT_TRUE(first.process->isRunning());

    // The answer "yes" ends the first instance and hands its lock over.
    Instance accepted = start({{"TARN_NONINTERACTIVE", "1"}, {"TARN_NONINTERACTIVE_ANSWER", "yes"}});
    EXPECT_NE(accepted.pid, 0);
    EXPECT_TRUE(platform::waitForProcessEnd(first.pid, 10000));
    EXPECT_EQ(lockOwner(first.lock), accepted.pid);
}

// The ended instance's lock outlives it while a child it forked without exec keeps the lock's
// descriptor: the confirmed second start waits for the lock and holds it, or, when it stays held
// past the bound, fails the start saying why.
TEST_F(SecondStart, PolicyThreeConfirmedWaitsForALockThatOutlivesTheEndedInstanceAndHoldsIt)
{
    // The keeper holds the lock descriptor for 3 s after the first instance has ended.
    Instance first = start({{"TARN_TEST_SET_POLICY", "3"}, {"TARN_TEST_KEEP_LOCK_MS", "3000"}});
    ASSERT_NE(first.pid, 0);
    // Missing output defaults to "0", so a failed keepLockAfterEnd fails the assertion below just
    // like -1 would.
    const qint64 keeper = first.process->line("keeper ").value_or("0").toLongLong();
    ASSERT_GT(keeper, 0);

    Instance second = start({{"TARN_NONINTERACTIVE", "1"}, {"TARN_NONINTERACTIVE_ANSWER", "yes"}});
    EXPECT_NE(second.pid, 0);
    EXPECT_TRUE(platform::waitForProcessEnd(first.pid, 10000));
    // Once the second start has taken over the lock, the keeper is killed so it does not linger.
    EXPECT_EQ(lockOwner(first.lock), second.pid);
    ::kill(pid_t(keeper), SIGKILL);
}

TEST_F(SecondStart, PolicyThreeConfirmedFailsTheStartSayingWhyWhenTheEndedInstancesLockStaysHeld)
{
    // The 30 s hold is expected to outlast the take-over bound kTakeOverMs, so the confirmed start
    // has to give up.
    Instance first = start({{"TARN_TEST_SET_POLICY", "3"}, {"TARN_TEST_KEEP_LOCK_MS", "30000"}});
    ASSERT_NE(first.pid, 0);
    const qint64 keeper = first.process->line("keeper ").value_or("0").toLongLong();
    ASSERT_GT(keeper, 0);

    // The keeper is killed right after the second start returns, so the first instance's lock does
    // not stay held for the rest of the hold.
    const ChildResult second = startAgain({{"TARN_NONINTERACTIVE", "1"}, {"TARN_NONINTERACTIVE_ANSWER", "yes"}});
    ::kill(pid_t(keeper), SIGKILL);
    EXPECT_TRUE(refused(second)) << second.standardOutput.toStdString();
    // The exact message names the app, the lock path and the bound in milliseconds taken from
    // kTakeOverMs.
    EXPECT_TRUE(second.standardError.contains(
        QString("tarn: cannot start: app math: its lock %1 was not free within %2 ms of the running instance's end\n")
            .arg(first.lock)
            .arg(kTakeOverMs)
            .toUtf8()))
        << second.standardError.toStdString();
    // Even though the start failed, the first instance is still expected to have been ended.
    EXPECT_TRUE(platform::waitForProcessEnd(first.pid, 10000));
}
