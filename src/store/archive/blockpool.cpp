#include "store/archive/blockpool.h"

#include <algorithm>

#include <zlib.h>

namespace archive {

// A zlib stream kept for the blocks one thread works on. Resetting it
// between blocks starts a new stream exactly as a fresh initialisation does,
// without allocating its tables again for every block.
struct BlockPool::Stream {
    z_stream zs{};
    bool ready = false;
    Mode mode;

    Stream(Mode m, int level) : mode(m)
    {
        ready = m == Deflate ? deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK
                             : inflateInit2(&zs, 15) == Z_OK;
    }
    ~Stream()
    {
        if (!ready)
            return;
        if (mode == Deflate)
            deflateEnd(&zs);
        else
            inflateEnd(&zs);
    }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    void process(PoolBlock &b)
    {
        b.result = PoolBlock::Failed;
        b.outLength = 0;
        if (!ready)
            return;
        if ((mode == Deflate ? deflateReset(&zs) : inflateReset(&zs)) != Z_OK)
            return;
        zs.next_in = reinterpret_cast<Bytef *>(b.in.data());
        zs.avail_in = uInt(b.n);
        zs.next_out = reinterpret_cast<Bytef *>(b.out.data());
        zs.avail_out = uInt(kArchiveBlock);
        if (mode == Deflate) {
            const int r = deflate(&zs, Z_FINISH);
            if (r == Z_STREAM_END) {
                b.result = PoolBlock::Compressed;
                b.outLength = int(kArchiveBlock - zs.avail_out);
            } else if ((r == Z_OK || r == Z_BUF_ERROR) && zs.avail_out == 0) {
                // The stream did not end within one block: the block is stored.
                b.result = PoolBlock::Stored;
            }
        } else {
            // A block is one complete stream: anything short of its end is damage.
            const int r = inflate(&zs, Z_FINISH);
            if (r == Z_STREAM_END) {
                b.result = PoolBlock::Compressed;
                b.outLength = int(kArchiveBlock - zs.avail_out);
            }
        }
    }
};

int BlockPool::workersFor(int requested)
{
    if (requested == 1)
        return 0;
    if (requested > 1)
        return std::min(requested, 8);
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores <= 1)
        return 0;
    return int(std::min(cores, 8u));
}

BlockPool::BlockPool(Mode mode, int workers, int level) : mode_(mode), level_(level)
{
    // A few blocks per worker keep every worker busy while the calling
    // thread reads and writes; without workers one block is enough.
    const std::size_t slots = workers > 0 ? std::size_t(workers) * 4 : 1;
    slots_.reserve(slots);
    for (std::size_t i = 0; i < slots; ++i)
        slots_.push_back(std::make_unique<PoolBlock>());
    done_.assign(slots, 0);
    if (workers == 0) {
        inlineStream_ = std::make_unique<Stream>(mode_, level_);
        return;
    }
    threads_.reserve(std::size_t(workers));
    for (int i = 0; i < workers; ++i)
        threads_.emplace_back([this, i] { run(std::size_t(i)); });
}

BlockPool::~BlockPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    workReady_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void BlockPool::submit()
{
    PoolBlock &b = next();
    const std::size_t index = submitted_ % slots_.size();
    if (!inlineStream_ && b.kind == PoolBlock::Data) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_[index] = 0;
            waiting_.push_back(index);
            ++submitted_;
        }
        workReady_.notify_one();
        return;
    }
    // Nothing for a worker, or no workers: done at once. Blocks without work
    // still keep their place in the order the caller takes them back in.
    if (b.kind == PoolBlock::Data)
        inlineStream_->process(b);
    std::lock_guard<std::mutex> lock(mutex_);
    done_[index] = 1;
    ++submitted_;
}

void BlockPool::run(std::size_t)
{
    Stream stream(mode_, level_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!waiting_.empty()) {
            const std::size_t index = waiting_.front();
            waiting_.pop_front();
            lock.unlock();
            stream.process(*slots_[index]);
            lock.lock();
            done_[index] = 1;
            blockDone_.notify_all();
            continue;
        }
        if (stop_)
            return;
        workReady_.wait(lock);
    }
}

PoolBlock &BlockPool::head()
{
    const std::size_t index = head_ % slots_.size();
    std::unique_lock<std::mutex> lock(mutex_);
    blockDone_.wait(lock, [&] { return done_[index] != 0; });
    return *slots_[index];
}

void BlockPool::discard()
{
    while (!empty()) {
        head();
        pop();
    }
}

} // namespace archive
