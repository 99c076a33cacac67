#include "common/ZipUtil.h"

#include "Log/log_helper.h"
#include "common/StringUtil.h"

#include <zip.h>

#include <fstream>
#include <iterator>
#include <list>
#include <sys/stat.h>

namespace {

const char* const NoFiles = "无文件";
const char* const NoReadableFiles = "没有可读取的文件";
const char* const CannotWriteArchive = "无法写入压缩文件";

// Owns an open archive; an archive that was not closed successfully is discarded, so libzip's
// temporary file never survives a failure.
class Archive {
public:
    explicit Archive(zip_t* archive) : archive_(archive) {}
    ~Archive()
    {
        if (archive_)
            zip_discard(archive_);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    zip_t* get() const { return archive_; }

    bool close()
    {
        if (zip_close(archive_) != 0)
            return false;
        archive_ = nullptr;
        return true;
    }

private:
    zip_t* archive_;
};

std::string openErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The whole content of a regular file, or false when it is missing or cannot be read.
bool readWholeFile(const std::string& path, std::string& content)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int32_t fail(const char** failure, const char* text)
{
    if (failure)
        *failure = text;
    return -1;
}

} // namespace

namespace ZipUtil {

int32_t packFiles(const std::string& zipPath, std::map<std::string, std::string> files, const char** failure)
{
    if (files.empty())
        return fail(failure, NoFiles);

    int openError = 0;
    Archive archive(zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError));
    if (!archive.get()) {
        LogError("%s %s: %s", CannotWriteArchive, zipPath.c_str(), openErrorText(openError).c_str());
        return fail(failure, CannotWriteArchive);
    }

    // libzip reads the buffers only when the archive is closed; list nodes never move.
    std::list<std::string> contents;
    for (const auto& [name, path] : files) {
        // Names and paths are outside text (a page names its downloads): one line each.
        PrintLine("key: %s value: %s", name.c_str(), path.c_str());
        std::string content;
        if (!readWholeFile(path, content)) {
            LogWarning("压缩时跳过无法读取的文件：%s", path.c_str());
            continue;
        }
        contents.push_back(std::move(content));
        const std::string& data = contents.back();
        zip_source_t* source = zip_source_buffer(archive.get(), data.data(), data.size(), 0);
        if (!source || zip_file_add(archive.get(), AnsiToUtf8(name).c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            LogWarning("压缩时跳过文件 %s: %s", name.c_str(), zip_strerror(archive.get()));
            zip_source_free(source);
            contents.pop_back();
        }
    }

    // libzip removes the file of an archive without entries instead of writing one.
    if (contents.empty()) {
        LogError("%s: %s", NoReadableFiles, zipPath.c_str());
        return fail(failure, NoReadableFiles);
    }
    if (!archive.close()) {
        LogError("%s %s: %s", CannotWriteArchive, zipPath.c_str(), zip_strerror(archive.get()));
        return fail(failure, CannotWriteArchive);
    }
    return 0;
}

} // namespace ZipUtil
