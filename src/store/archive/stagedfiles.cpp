#include "store/archive/stagedfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace archive {

namespace {

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

} // namespace

bool StagedFiles::create(const QString &target, QFile &file, QString &why)
{
    const QFileInfo info(target);
    const QString dir = info.absolutePath();
    // A short, hidden name that no table or archive pattern matches.
    const QString stem = dir + QStringLiteral("/.") + info.fileName().left(64) + QLatin1Char('.');
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString temp =
            stem + QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".part");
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
    struct Done {
        QByteArray target;
        QByteArray previous; // the replaced file under a spare name; empty when there was none
    };
    std::vector<Done> done;
    bool ok = true;
    for (const Item &item : items_) {
        const QByteArray temp = QFile::encodeName(item.temp);
        const QByteArray target = QFile::encodeName(item.target);
        const QFileInfo old(item.target);
        QByteArray previous;
        if (old.exists() || old.isSymLink()) {
            // A replaced regular file passes its permissions on.
            if (!old.isSymLink() && old.isFile())
                QFile::setPermissions(item.temp, old.permissions());
            // Keep the previous file under a second name (a hard link, so
            // the target never goes missing), to be put back on failure.
            previous = temp + ".old";
            ::unlink(previous.constData());
            if (::linkat(AT_FDCWD, target.constData(), AT_FDCWD, previous.constData(), 0) != 0 &&
                ::rename(target.constData(), previous.constData()) != 0) {
                why = systemError(errno);
                failedTarget = item.target;
                ok = false;
                break;
            }
        }
        if (::rename(temp.constData(), target.constData()) != 0) {
            why = systemError(errno);
            failedTarget = item.target;
            if (!previous.isEmpty())
                ::rename(previous.constData(), target.constData());
            ok = false;
            break;
        }
        done.push_back({target, previous});
    }
    if (!ok) {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            if (it->previous.isEmpty())
                ::unlink(it->target.constData());
            else
                ::rename(it->previous.constData(), it->target.constData());
        }
        discard();
        return false;
    }
    for (const Done &d : done)
        if (!d.previous.isEmpty())
            ::unlink(d.previous.constData());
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
