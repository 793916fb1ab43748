/*
 * Carries out FileSwap's three steps with POSIX calls on paths in the file system's encoding.
 * linkPrevious records for each item whether the target exists and whether a hard link to its
 * second name succeeded. replace reads those two flags to choose between renaming the target aside
 * and relying on the link, and on the first failure undoes the earlier items in reverse.
 * removePrevious unlinks every second name and ignores the results.
 */
#include "util/fileswap.h"

#include "util/systemerror.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace util {

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// QFileInfo::exists follows links, so a dangling symlink is caught only by isSymLink.
bool exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

void FileSwap::linkPrevious(const std::function<void()> &beforeEach)
{
    for (Item &item : items_) {
        if (beforeEach)
            beforeEach();
        item.existed = exists(item.target);
        item.linked = false;
        if (!item.existed)
            continue;
        // The unlink result is ignored: a missing name is normal. A leftover name makes linkat
        // fail, and linked then stays false, so replace falls back to renaming.
        const QByteArray previous = native(item.previous);
        ::unlink(previous.constData());
        // A link at the target gets the second name itself (not followed).
        item.linked = ::linkat(AT_FDCWD, native(item.target).constData(), AT_FDCWD, previous.constData(), 0) == 0;
    }
}

FileSwap::Result FileSwap::replace(bool keepSources, const std::function<void()> &beforeEach, QString &failedTarget,
                                   QString &why)
{
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (beforeEach)
            beforeEach();
        const Item &item = items_[i];
        const QByteArray target = native(item.target);
        bool ok = true;
        // Without a link, the target must be moved aside first; with one, the source rename
        // replaces the target in one step.
        if (item.existed && !item.linked)
            ok = ::rename(target.constData(), native(item.previous).constData()) == 0;
        if (ok)
            ok = ::rename(native(item.source).constData(), target.constData()) == 0;
        if (ok)
            continue;
        // errno is read at once, before the back-out calls below can change it.
        why = systemError(errno);
        failedTarget = item.target;
        // Back out, newest first.
        bool undone = true;
        // If the target was moved aside but the source rename then failed, the target is missing,
        // so the previous file goes back.
        if (item.existed && !item.linked && !exists(item.target))
            undone = ::rename(native(item.previous).constData(), target.constData()) == 0;
        // j runs from i-1 down to 0; when the first item fails, nothing is undone here.
        for (std::size_t j = i; j-- > 0;) {
            const Item &done = items_[j];
            const QByteArray t = native(done.target);
            // If returning the new file to its source fails, that item is left as it is and the
            // result is Stuck.
            if (keepSources && ::rename(t.constData(), native(done.source).constData()) != 0) {
                undone = false;
                continue;
            }
            if (done.existed) {
                if (::rename(native(done.previous).constData(), t.constData()) != 0)
                    undone = false;
            } else if (!keepSources && ::unlink(t.constData()) != 0) {
                undone = false;
            }
        }
        return undone ? Result::PutBack : Result::Stuck;
    }
    return Result::Replaced;
}

void FileSwap::removePrevious(const std::function<void()> &beforeEach) const
{
    for (const Item &item : items_) {
        if (beforeEach)
            beforeEach();
        ::unlink(native(item.previous).constData());
    }
}

} // namespace util
