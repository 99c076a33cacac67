// Pasting from the clipboard of the tests' X server through SystemUtil.getClipboard, with the
// server's credentials from a loopback service and uploads into the object-storage stand-in.

#include "webhost/WebHostFixture.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/DeploymentSettings.h"
#include "common/GlobalData.h"
#include "common/SessionInfo.h"
#include "http/ServerApi.h"
#include "modules/system/SystemUtil.h"
#include "shell/AppPaths.h"
#include "support/LoopbackServer.h"
#include "support/OssStandIn.h"
#include "support/PoolGate.h"
#include "support/RawHttpServer.h"

using ostrel_lumio::SystemUtil;

namespace {

// The token route is registered on the loopback service with this exact spelling, double slash
// included. grantCredentials and the refusal case answer on it, so a token request is only
// answered if it carries this path.
const char* const TokenPath = "/zoza-webapp//common/getOSSToken";
const char* const AccessKeyId = "LTAI-clip-0123456789";
const char* const AccessKeySecret = "SEC-clip-9d8c7b6a5f4e3d2c1b0a";
const char* const SecurityToken = "STS-clip-4f1e8a7c9b2d6e3f0a5c";
const char* const UserId = "u-7";
// The paste limit is probed from both sides: 2 * MiB + 1 bytes must give TooBig, and exactly 2 *
// MiB bytes must upload.
const int MiB = 1024 * 1024;

// These are the expected error contents, compared verbatim against an answer's content.
const QString TooBig = QStringLiteral("文件超过指定大小，最大2M");
const QString EmptyOrFolder = QStringLiteral("文件为空或者文件夹");
const QString OnlyOne = QStringLiteral("一次只能粘贴一张图片");

// Gives an empty array when the file cannot be opened, so a missing file shows up as a mismatch in
// the caller, not here.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper only returns from the helper, so the test goes on and a failed
// write also shows as later mismatches.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Turns a path into a file URL, so a test can paste it as plain text.
QString fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path).toString();
}

// One onGetClipboard emission as the slot in SetUp records it; onGuiThread is whether it was
// emitted on the application's main thread.
struct Answer {
    QString type;
    QString content;
    bool onGuiThread = false;
};

class ClipboardTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(webApplication(), nullptr);
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(service.isRunning());
        ASSERT_TRUE(storage.running());
        storage.addCredentials(AccessKeyId, AccessKeySecret, SecurityToken);
        useService(service.baseUrl());
        SessionInfo::setUserId(UserId);
        QObject::connect(&module, &SystemUtil::onGetClipboard, [this](const QString& type, const QString& content) {
            answers.push_back({type, content, QThread::currentThread() == qApp->thread()});
        });
    }

    // Resets the process-wide state the tests change: the settings file variable, the reloaded
    // settings, the OSS configuration held in GlobalData and the clipboard. The next test then
    // starts from the defaults.
    void TearDown() override
    {
        unsetenv("TARN_CONFIG");
        DeploymentSettings::reload();
        GlobalData::instance().setOssConfig(OssConfig());
        QGuiApplication::clipboard()->clear();
    }

    // Token requests go to `base`; uploads reach the stand-in.
    void useService(const std::string& base, std::string connectTo = std::string())
    {
        if (connectTo.empty())
            connectTo = storage.connectTo();
        // Each call gets a fresh numbered file, so a second call in one test writes tarn-2.ini
        // beside tarn-1.ini.
        const QString path = folder.filePath(QStringLiteral("tarn-%1.ini").arg(++settingsFiles));
        // The non-test bases name hosts under the reserved .invalid domain, which never resolve;
        // only the test bases lead to `base`.
        writeFile(path, QByteArray::fromStdString("[Service]\nWebappBase=https://webapp.invalid/zoza-webapp/\n"
                                                  "WebappTestBase=" + base + "/zoza-webapp/\n"
                                                  "ApiBase=https://api.invalid\nApiTestBase=" + base + "\n"
                                                  "[Security]\nSignKey=clip-test-key\n"
                                                  "[Oss]\nConnectTo=" + connectTo + "\nAllowLoopbackHttp=1\n"));
        // Overwrite is 1, so a value left by an earlier call is replaced; the reload makes the new
        // file take effect at once.
        setenv("TARN_CONFIG", QFile::encodeName(path).constData(), 1);
        DeploymentSettings::reload();
    }

    void grantCredentials(const std::string& keyId = AccessKeyId, const std::string& secret = AccessKeySecret,
                          const std::string& token = SecurityToken)
    {
        service.route("POST", TokenPath,
                      Route::reply(200, std::string(R"({"errorCode":0,"result":{"securityToken":")") + token +
                                            R"(","accessKeySecret":")" + secret + R"(","accessKeyId":")" + keyId +
                                            R"(","expiration":"2031-01-01T00:00:00Z",)"
                                            R"("bucket":"class-bucket","path":"paste","endPoint":")" +
                                            storage.endpoint() + R"("}})"));
    }

    // Puts `data` on the clipboard and pastes; the answers given before the slot returned.
    std::vector<Answer> paste(QMimeData* data)
    {
        // The clipboard takes ownership of `data`, so the callers allocate it with new and never
        // delete it.
        QGuiApplication::clipboard()->setMimeData(data);
        // Cleared first, so the returned copy holds only what getClipboard emitted before it
        // returned; later answers land in `answers` after the copy is made.
        answers.clear();
        module.getClipboard();
        return answers;
    }

    // Pastes and waits for the one answer that comes later.
    Answer pasteAndWait(QMimeData* data)
    {
        // The streamed message is only evaluated when the expectation fails, so front() is never
        // called on an empty vector.
        const std::vector<Answer> immediate = paste(data);
        EXPECT_TRUE(immediate.empty()) << immediate.front().type.toStdString();
        // Waits at most 30 s. A default Answer has an empty type, so the caller's type check fails
        // rather than reading past the end.
        EXPECT_TRUE(waitUntil([&] { return !answers.empty(); }, 30000));
        return answers.empty() ? Answer() : answers.front();
    }

    QString objectAddress(const OssStandIn::Object& object) const
    {
        return QStringLiteral("http://class-bucket.oss-test.example:%1/%2")
            .arg(storage.port())
            .arg(QString::fromStdString(object.key));
    }

    // Members are destroyed in reverse order: `module` goes before the two servers and before the
    // folder holding the settings files.
    QTemporaryDir folder;
    LoopbackServer service;
    OssStandIn storage;
    int settingsFiles = 0;
    SystemUtil module;
    std::vector<Answer> answers;
};

// A fresh object per call, since each paste hands its data to the clipboard.
QMimeData* textData(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

QMimeData* urlData(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

} // namespace

// Everything but an upload is answered before the slot returns, and none of it asks the server.
TEST_F(ClipboardTest, ImmediateAnswersAskNothingOfTheServer)
{
    // The big file's name holds a space and a non-ASCII character, so the TooBig answers show that
    // a URL-encoded local path is decoded before its size is read.
    const QString big = folder.filePath("big 课.bin");
    const QString empty = folder.filePath("empty.png");
    const QString small = folder.filePath("small.png");
    const QString dir = folder.filePath("dir");
    const QString fifo = folder.filePath("fifo");
    // The big file is one byte over the limit; the small one holds 3 bytes.
    writeFile(big, QByteArray(2 * MiB + 1, 'b'));
    writeFile(empty, QByteArray());
    writeFile(small, "png");
    ASSERT_TRUE(QDir().mkpath(dir));
    // A FIFO is neither a regular file nor a folder. Opening it for reading with no writer would
    // block, yet it must be answered at once with EmptyOrFolder.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // Each case builds its data lazily, because the clipboard owns and frees what was pasted
    // before.
    struct Case {
        const char* name;
        std::function<QMimeData*()> data;
        QString type;
        QString content;
    };
    const std::vector<Case> cases = {
        {"html and text", [] {
             auto* data = textData("plain");
             // With both html and text set, the html is what is answered; the "plain" text is
             // ignored.
             data->setHtml("<b>课堂</b>");
             return data;
         }, "html", "<b>课堂</b>"},
        {"text", [] { return textData("hello 课堂\n"); }, "text", "hello 课堂\n"},
        {"file-like text", [] { return textData("filename.txt"); }, "error", EmptyOrFolder},
        {"text: empty file", [&] { return textData(fileUrl(empty)); }, "error", EmptyOrFolder},
        {"text: folder", [&] { return textData(fileUrl(dir)); }, "error", EmptyOrFolder},
        {"text: missing", [&] { return textData(fileUrl(folder.filePath("missing.png"))); }, "error", EmptyOrFolder},
        {"text: pipe", [&] { return textData(fileUrl(fifo)); }, "error", EmptyOrFolder},
        {"text: too big, CRLF", [&] { return textData(fileUrl(big) + "\r\n"); }, "error", TooBig},
        {"text: two lines", [&] { return textData(fileUrl(small) + "\n" + fileUrl(small)); }, "error", OnlyOne},
        {"text: caret", [&] { return textData(fileUrl(small) + "^" + fileUrl(small)); }, "error", OnlyOne},
        {"uri-list only, CRLF", [&] {
             auto* data = new QMimeData;
             // Set as raw bytes ending in CRLF, with no text beside it, so the trailing CR and LF
             // must be dropped before the path is checked.
             data->setData("text/uri-list", QUrl::fromLocalFile(big).toEncoded() + "\r\n");
             return data;
         }, "error", TooBig},
        {"uri-list: two files", [&] { return urlData({small, empty}); }, "error", OnlyOne},
        {"uri-list: folder", [&] { return urlData({dir}); }, "error", EmptyOrFolder},
        {"uri-list with a plain path beside it", [&] {
             QMimeData* data = urlData({big});
             // Both formats name the big file, and the answer is TooBig, not OnlyOne: the text
             // beside the URL list does not count as a second file.
             data->setText(big);
             return data;
         }, "error", TooBig},
        {"nothing", [] { return new QMimeData; }, "unknown", ""},
        {"another format", [] {
             auto* data = new QMimeData;
             // A format the module does not read gives "unknown" with empty content, the same as
             // an empty clipboard.
             data->setData("application/x-lesson", "bytes");
             return data;
         }, "unknown", ""},
    };
    // The ASSERT stops the loop at the first case that does not get exactly one immediate answer.
    for (const Case& c : cases) {
        const std::vector<Answer> immediate = paste(c.data());
        ASSERT_EQ(immediate.size(), 1u) << c.name;
        EXPECT_EQ(immediate[0].type, c.type) << c.name;
        EXPECT_EQ(immediate[0].content, c.content) << c.name;
    }
    // Waits 500 ms for a single request to the service; none may come from any of the cases.
    EXPECT_FALSE(service.waitForRequests(1, 500));
}

// The limit itself goes through; the answer is the object's address, on the GUI thread. An image
// gets a name of its own when one of its second is there already, and stays after the upload.
TEST_F(ClipboardTest, UploadsAFileAtTheLimitAndAnImageAndAnswersTheirAddresses)
{
    grantCredentials();
    const QString exact = folder.filePath("exact.bin");
    // A varying pattern, so a truncated or shifted body differs. For example, byte 40 is 280 % 253
    // = 27.
    QByteArray limit(2 * MiB, '\0');
    for (int i = 0; i < limit.size(); ++i)
        limit[i] = char(i * 7 % 253);
    writeFile(exact, limit);

    const Answer file = pasteAndWait(urlData({exact}));
    ASSERT_EQ(file.type, "url") << file.content.toStdString();
    EXPECT_TRUE(file.onGuiThread);
    std::vector<OssStandIn::Object> objects = storage.objects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(file.content, objectAddress(objects[0]));
    EXPECT_EQ(objects[0].body, limit.toStdString());
    // u-7 is the user id set in SetUp.
    EXPECT_NE(objects[0].key.find("/Log/Windows/u-7/"), std::string::npos) << objects[0].key;

    const QString images = appPath(ImageDir);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList placeholders;
    // Seven placeholders, one per second from now - 1 to now + 5. Whichever second the save falls
    // in, its plain name is taken, so the new file must carry the _1 suffix.
    for (qint64 second = now - 1; second <= now + 5; ++second) {
        placeholders << images + QString::number(second) + ".png";
        writeFile(placeholders.back(), "earlier paste");
    }
    // Taken after the placeholders are written, so `added` holds only the pasted image's file.
    const QStringList before = QDir(images).entryList(QDir::Files);
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    auto* data = new QMimeData;
    data->setImageData(image);

    const Answer pasted = pasteAndWait(data);
    ASSERT_EQ(pasted.type, "url") << pasted.content.toStdString();
    QStringList added = QDir(images).entryList(QDir::Files);
    for (const QString& name : before)
        added.removeAll(name);
    ASSERT_EQ(added.size(), 1) << added.join(' ').toStdString();
    // For example, "12345_1.png" matches.
    EXPECT_TRUE(QRegularExpression("^\\d+_1\\.png$").match(added[0]).hasMatch()) << added[0].toStdString();
    // The existing files of that second are not overwritten.
    for (const QString& placeholder : placeholders)
        EXPECT_EQ(readFile(placeholder), "earlier paste");
    objects = storage.objects();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(pasted.content, objectAddress(objects[1]));
    EXPECT_NE(objects[1].key.find("/Picture/u-7/"), std::string::npos) << objects[1].key;
    // The uploaded body equals the saved file, so the saved PNG is exactly what goes up.
    EXPECT_EQ(QByteArray::fromStdString(objects[1].body), readFile(images + added[0]));
    const QImage uploaded = QImage::fromData(QByteArray::fromStdString(objects[1].body), "PNG");
    EXPECT_EQ(uploaded.size(), QSize(64, 48));
    EXPECT_EQ(uploaded.pixelColor(5, 5), QColor(10, 200, 30));
    // Removes everything this test wrote into the image folder.
    for (const QString& path : placeholders + QStringList{images + added[0]})
        QFile::remove(path);
}

// A refused token request keeps the saved PNG and uploads nothing; an image that cannot be saved
// asks nothing; a service that does not answer gives its transfer error.
TEST_F(ClipboardTest, FailuresAnswerErrorsAndUploadNothing)
{
    // The refusal comes in the body, errorCode 1, under HTTP status 200.
    service.route("POST", TokenPath, Route::reply(200, R"({"errorCode":1,"errorMsg":"refused"})"));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString images = appPath(ImageDir);
    const QStringList before = QDir(images).entryList(QDir::Files);
    auto* data = new QMimeData;
    data->setImageData(image);
    const Answer refused = pasteAndWait(data);
    EXPECT_EQ(refused.type, "error");
    QStringList added = QDir(images).entryList(QDir::Files);
    for (const QString& name : before)
        added.removeAll(name);
    // The PNG was saved before the token request and is kept after the refusal.
    ASSERT_EQ(added.size(), 1);
    EXPECT_FALSE(QImage(images + added[0]).isNull());
    QFile::remove(images + added[0]);

    // The image folder is a file now: nothing can be saved there.
    const QString moved = folder.filePath("Images-moved");
    // The folder's name, without its trailing separator (chopped(1)), becomes a regular file. The
    // folder is restored right after the paste and before any ASSERT, so a failing assertion
    // cannot leave it moved.
    ASSERT_TRUE(QDir().rename(images, moved));
    writeFile(images.chopped(1), "in the way");
    // Counted here and compared at the end: neither the unsavable image nor the unreachable
    // service adds a request.
    const size_t requests = service.requests().size();
    data = new QMimeData;
    data->setImageData(image);
    const std::vector<Answer> unsaved = paste(data);
    QFile::remove(images.chopped(1));
    ASSERT_TRUE(QDir().rename(moved, images));
    ASSERT_EQ(unsaved.size(), 1u);
    EXPECT_EQ(unsaved[0].type, "error");
    EXPECT_EQ(unsaved[0].content, QStringLiteral("图片保存失败"));

    std::string closedBase;
    {
        // The server is destroyed when the block ends, so its base URL names a port it no longer
        // listens on.
        LoopbackServer gone;
        closedBase = gone.baseUrl();
    }
    useService(closedBase);
    const QString small = folder.filePath("small.txt");
    writeFile(small, "notes");
    const Answer unreachable = pasteAndWait(urlData({small}));
    EXPECT_EQ(unreachable.type, "error");
    EXPECT_FALSE(unreachable.content.isEmpty());

    EXPECT_EQ(service.requests().size(), requests);
    EXPECT_TRUE(storage.requests().empty());
}

// As many pasted files as the HTTP client has workers, their credentials answered at once, to an
// endpoint that takes each slowly (2 MiB at 2 KiB/s): a request to the service made then is
// answered at once, as the uploads run on the task pool, not on the HTTP workers.
TEST_F(ClipboardTest, ServiceRequestsAreAnsweredWhilePastedFilesUploadSlowly)
{
    // hardware_concurrency may return 0; the max makes it at least one paste.
    const unsigned workers = std::max(std::thread::hardware_concurrency(), 1u);
    const QString path = folder.filePath("slow.bin");
    QByteArray content(2 * MiB, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 % 253);
    writeFile(path, content);
    auto endpoint = std::make_unique<RawHttpServer>(RawHttpServer::Script{
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 0, 500, 2048, 0, 4096});
    ASSERT_TRUE(endpoint->isRunning());
    useService(service.baseUrl(), endpoint->connectTo());
    grantCredentials();
    QGuiApplication::clipboard()->setMimeData(urlData({path}));
    answers.clear();
    // The clipboard is set once and pasted `workers` times; each call pastes the same file.
    for (unsigned i = 0; i < workers; ++i)
        module.getClipboard();
    EXPECT_TRUE(answers.empty());
    // The endpoint has received its first body byte, so an upload is under way.
    ASSERT_TRUE(endpoint->waitForBodyBytes(1, 20000));
    // Time for a credentials request, and an upload, of every paste, as the fault had it.
    service.waitForRequests(workers, 3000);

    // The promise is shared with the callback, so it outlives this scope if the answer comes late;
    // set_value runs once.
    auto answered = std::make_shared<std::promise<bool>>();
    ServerApi::requestOssToken([answered](bool success, std::string) { answered->set_value(success); });
    std::future<bool> answer = answered->get_future();
    // Where the fault held every worker for the uploads' 20 s window at least.
    const bool inTime = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "the service request waits behind the uploads";
    EXPECT_TRUE(answers.empty()) << "the uploads are slow, not stalled";

    // The endpoint goes: the upload under way fails, and so do the others in their turn.
    endpoint.reset();
    EXPECT_TRUE(waitUntil([&] { return answers.size() == workers; }, 60000));
    // get() is only called when the future is ready; otherwise it would block.
    if (inTime) {
        EXPECT_TRUE(answer.get());
    }
    for (const Answer& result : answers)
        EXPECT_EQ(result.type, "error") << result.content.toStdString();
}

// A pasted file waits behind other work on the task pool: its credentials are asked for when its
// turn comes, not at the paste, so it goes with those the service gives then.
TEST_F(ClipboardTest, PastedFileAsksForCredentialsWhenItsUploadsTurnComes)
{
    const char* const LaterKeyId = "LTAI-clip-later-0001";
    const char* const LaterSecret = "SEC-clip-later-0a1b2c3d4e5f";
    const char* const LaterToken = "STS-clip-later-6a7b8c9d";
    storage.addCredentials(LaterKeyId, LaterSecret, LaterToken);
    grantCredentials();
    const QString file = folder.filePath("notes.txt");
    writeFile(file, "lesson notes");
    {
        PoolGate gate;
        QGuiApplication::clipboard()->setMimeData(urlData({file}));
        module.getClipboard();
        // Time for a request made at the paste to be answered, as the fault had it.
        service.waitForRequests(1, 5000);
        // The route's answer changes while `gate` still lives; the block's end then destroys the
        // gate before the wait below.
        grantCredentials(LaterKeyId, LaterSecret, LaterToken);
    }
    ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }, 30000));
    EXPECT_EQ(answers[0].type, "url") << answers[0].content.toStdString();
    ASSERT_EQ(storage.requests().size(), 1u);
    // The single upload was signed with the later key.
    EXPECT_NE(storage.requests()[0].authorization.find(LaterKeyId), std::string::npos)
        << storage.requests()[0].authorization;
    // Exactly one token request reached the service: the one made when the upload's turn came.
    EXPECT_EQ(service.requests().size(), 1u);
}
