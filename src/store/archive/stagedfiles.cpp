/*
 * Stages files under hidden random names in each target's folder and records each temporary-target
 * pair. commit() hands every pair to util::FileSwap at once, while drop() and discard() unlink
 * temporary files and leave their targets as they were. After commit() or discard() the list is
 * empty.
 */
#include "store/archive/stagedfiles.h"

#include "util/fileswap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <unistd.h>

namespace archive {

bool StagedFiles::create(const QString &target, QFile &file, QString &why)
{
    const QFileInfo info(target);
    const QString dir = info.absolutePath();
    // A short, hidden name that no table or archive pattern matches.
    const QString stem = dir + QStringLiteral("/.") + info.fileName().left(64) + QLatin1Char('.');
    // NewOnly refuses an existing name. A failed open is retried with another random suffix only
    // when something already stands at that name, even a dangling link, which exists() misses; any
    // other failure ends at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString temp = stem + QString::number(QRandomGenerator::global()->generate(), 36) +
                             QStringLiteral(".part");
        file.setFileName(temp);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            items_.push_back({temp, target});
            return true;
        }
        const QFileInfo clash(temp);
        if (!clash.exists() && !clash.isSymLink()) {
            why = file.errorString();
            return false;
        }
    }
    why = QStringLiteral("no free temporary name");
    return false;
}

bool StagedFiles::drop(const QString &target)
{
    // Paths are compared cleaned and absolute, so "dir/../a.txt" and "a.txt" in the same current
    // folder name one item; only the first match is removed.
    const QString key = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (QDir::cleanPath(QFileInfo(it->target).absoluteFilePath()) == key) {
            ::unlink(QFile::encodeName(it->temp).constData());
            items_.erase(it);
            return true;
        }
    }
    return false;
}

bool StagedFiles::commit(QString &failedTarget, QString &why)
{
    std::vector<util::FileSwap::Item> swapItems;
    swapItems.reserve(items_.size());
    for (const Item &item : items_) {
        // A replaced regular file passes its permissions on.
        const QFileInfo old(item.target);
        if (!old.isSymLink() && old.isFile())
            QFile::setPermissions(item.temp, old.permissions());
        util::FileSwap::Item s;
        s.source = item.temp;
        s.target = item.target;
        s.previous = item.temp + QStringLiteral(".old");
        swapItems.push_back(s);
    }
    util::FileSwap swap(std::move(swapItems));
    swap.linkPrevious();
    const bool ok = swap.replace(false, {}, failedTarget, why) == util::FileSwap::Result::Replaced;
    swap.removePrevious();
    // A failed swap leaves no staged file behind: every temporary file is unlinked and the list is
    // emptied.
    if (!ok) {
        discard();
        return false;
    }
    items_.clear();
    return true;
}

void StagedFiles::discard()
{
    for (const Item &item : items_)
        ::unlink(QFile::encodeName(item.temp).constData());
    items_.clear();
}

} // namespace archive
