#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

// Exchanges a folder and a link beside it (renameat2 with RENAME_EXCHANGE, one step each time),
// as another program that may write their parent would, on a thread of its own until stopped;
// stop() (or the destructor) leaves the folder under its own name again. Made and stopped on one
// thread.
class FolderLinkExchange {
public:
    FolderLinkExchange(const QString& folder, const QString& link);
    ~FolderLinkExchange();
    void stop();
    int count() const { return exchanges; }

private:
    bool exchange();
    void run();

    const QByteArray folder;
    const QByteArray link;
    std::atomic<bool> stopping{false};
    std::atomic<int> exchanges{0};
    std::thread thread;
};
