#pragma once
// A small pool of worker threads that deflates or inflates archive blocks.
// Every block is an independent zlib stream, so blocks can be worked on
// side by side; the caller fills blocks in order, hands them over, and takes
// the results back in the same order. A fixed ring of blocks (a few per
// worker) bounds the memory, whatever the size of the files.
//
// With no workers the work runs at once on the calling thread, block after
// block: the plain single-threaded writer and reader.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace archive {

constexpr int kArchiveBlock = 16384;

// One block on its way through the pool.
struct PoolBlock {
    enum Kind {
        Data,   // `in` holds n bytes: file data to deflate, or one zlib stream to inflate
        Raw,    // nothing to do: the n bytes in `in` are the result (a block stored as it is)
        Marker, // no bytes: the end, or a fault met while reading ahead; `marker` tells which
    };
    enum Result {
        Compressed, // `out` holds outLength bytes: one complete zlib stream, or the inflated bytes
        Stored,     // deflate did not fit into one block: store `in` as it is
        Failed,     // zlib failed
    };
    std::array<char, kArchiveBlock> in{};
    std::array<char, kArchiveBlock> out{};
    Kind kind = Data;
    int n = 0; // bytes in `in`
    int marker = 0;
    Result result = Failed;
    int outLength = 0;
};

class BlockPool {
public:
    enum Mode { Deflate, Inflate };
    // workers 0: the work runs in submit(), on the calling thread.
    // level: the deflate level (Deflate only).
    BlockPool(Mode mode, int workers, int level);
    ~BlockPool();
    BlockPool(const BlockPool &) = delete;
    BlockPool &operator=(const BlockPool &) = delete;

    // The number of worker threads for a requested count: 0 means one per
    // core, at most 8; 1 means none (everything on the calling thread).
    static int workersFor(int requested);

    // True when another block can be handed over before the oldest is taken back.
    bool hasRoom() const { return submitted_ - head_ < slots_.size(); }
    bool empty() const { return submitted_ == head_; }
    // The block to fill next (only while hasRoom()).
    PoolBlock &next() { return *slots_[submitted_ % slots_.size()]; }
    // Hands the block from next() over.
    void submit();
    // Waits for the oldest block handed over and returns it (only while !empty()).
    PoolBlock &head();
    // Gives the oldest block's place back.
    void pop() { ++head_; }
    // Waits for every block handed over and forgets them.
    void discard();

private:
    void run(std::size_t index);

    struct Stream;
    Mode mode_;
    int level_;
    std::vector<std::unique_ptr<PoolBlock>> slots_;
    std::vector<char> done_;
    // The places of the blocks handed over that no worker has started on, in
    // order. Only blocks with work go in, so a worker never looks at a place
    // the caller may already have given back and filled again.
    std::deque<std::size_t> waiting_;
    std::uint64_t submitted_ = 0; // blocks handed over
    std::uint64_t head_ = 0;      // blocks given back
    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable blockDone_;
    bool stop_ = false;
    std::unique_ptr<Stream> inlineStream_; // without workers
    std::vector<std::thread> threads_;
};

} // namespace archive
