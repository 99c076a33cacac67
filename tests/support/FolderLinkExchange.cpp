/*
 * A background thread swaps a folder and a link until stopped, counting only the swaps that
 * succeeded.
 */
#include "support/FolderLinkExchange.h"

#include <QFile>

#include <fcntl.h>
#include <stdio.h>

FolderLinkExchange::FolderLinkExchange(const QString& folder, const QString& link)
    : folder(QFile::encodeName(folder)), link(QFile::encodeName(link)), thread([this] { run(); })
{
}

FolderLinkExchange::~FolderLinkExchange()
{
    stop();
}

void FolderLinkExchange::stop()
{
    if (!thread.joinable())
        return;
    stopping = true;
    thread.join();
    // An odd count means the names are still swapped, so one more exchange restores the folder,
    // e.g. 7 swaps become 8.
    if (exchanges % 2 != 0 && exchange())
        ++exchanges;
}

bool FolderLinkExchange::exchange()
{
    return ::renameat2(AT_FDCWD, folder.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE) == 0;
}

void FolderLinkExchange::run()
{
    while (!stopping) {
        if (exchange())
            ++exchanges;
    }
}
