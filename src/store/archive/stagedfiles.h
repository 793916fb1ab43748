#pragma once
// Files written under temporary names beside their targets and put in place
// together by commit(); until then no target changes. Whatever was not
// committed is removed when the object goes, also when an exception passes.
// The archive writes its volumes and the files it restores this way.
#include <QString>

#include <vector>

class QFile;

namespace archive {

class StagedFiles {
public:
    struct Item {
        QString temp;
        QString target;
    };

    StagedFiles() = default;
    StagedFiles(const StagedFiles &) = delete;
    StagedFiles &operator=(const StagedFiles &) = delete;
    ~StagedFiles() { discard(); }

    const std::vector<Item> &items() const { return items_; }

    // Creates a new, empty temporary file in the target's folder and opens
    // file on it for writing. False (with the reason in why) when it cannot.
    bool create(const QString &target, QFile &file, QString &why);
    // Drops the item for target, if any (its temporary file goes).
    bool drop(const QString &target);
    // Renames every temporary file onto its target (a link at the target is
    // replaced, not followed). When one rename fails, the targets already
    // replaced get their previous files back, and failedTarget and why tell
    // which and why.
    bool commit(QString &failedTarget, QString &why);
    // Removes every temporary file not committed.
    void discard();

private:
    std::vector<Item> items_;
};

} // namespace archive
