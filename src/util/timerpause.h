#pragma once
// Stops a timer for the life of a modal box and starts it again however the
// box ends. Without a timer it does nothing.
#include <QTimer>

namespace util {

class TimerPause {
public:
    explicit TimerPause(QTimer *timer) : timer_(timer)
    {
        if (timer_)
            timer_->stop();
    }
    ~TimerPause()
    {
        if (timer_)
            timer_->start();
    }
    TimerPause(const TimerPause &) = delete;
    TimerPause &operator=(const TimerPause &) = delete;

private:
    QTimer *timer_;
};

} // namespace util
