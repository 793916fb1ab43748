#pragma once
// Puts new files in place of current ones by renaming, all or nothing. Each
// new file (the source) lies on its target's file system; each current
// target gets a second name while the swap runs, so that it can be put back:
//   1. linkPrevious(): the second name as a hard link where the file system
//      allows one (the target never goes missing); elsewhere replace()
//      renames the target to it;
//   2. replace(): each source renamed onto its target, in order (a link at
//      the target is replaced, not followed). When one rename fails, the
//      targets already replaced get their previous files back, in reverse
//      order;
//   3. removePrevious(): the second names go.
// The archive's staged files and the database restore both put their files
// in place this way; what each needs around it (flushing to disk, a marker
// of its own) stays with it.
#include <QString>

#include <functional>
#include <vector>

namespace util {

class FileSwap {
public:
    struct Item {
        QString source;       // the new file
        QString target;       // where it goes
        QString previous;     // the current target's second name while the swap runs
        bool existed = false; // the target was there when linkPrevious() ran
        bool linked = false;  // and its second name is a hard link
    };

    enum class Result {
        Replaced, // every source is at its target
        PutBack,  // a rename failed; every target is as it was
        Stuck,    // a rename failed, and so did putting some target back
    };

    explicit FileSwap(std::vector<Item> items) : items_(std::move(items)) {}

    const std::vector<Item> &items() const { return items_; }

    // Step 1. Notes which targets exist (a dangling link counts) and gives
    // each of those its second name, removing whatever was there under that
    // name. beforeEach runs before each item is looked at.
    void linkPrevious(const std::function<void()> &beforeEach = {});

    // Step 2. beforeEach runs before each item is renamed. On failure,
    // failedTarget and why say which rename failed and why. Putting back
    // moves each replaced target's new file back to its source when
    // keepSources is set (so that the swap can be done again, or finished
    // later); otherwise the new file is dropped: the previous file is
    // renamed over it, and a new file that had no previous one is removed.
    // The second names stay until removePrevious().
    Result replace(bool keepSources, const std::function<void()> &beforeEach, QString &failedTarget, QString &why);

    // Step 3. Removes every item's second name (also where no target
    // existed: a stale file of that name goes too). beforeEach runs before
    // each item's.
    void removePrevious(const std::function<void()> &beforeEach = {}) const;

private:
    std::vector<Item> items_;
};

} // namespace util
