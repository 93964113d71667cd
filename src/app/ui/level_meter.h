#pragma once

#include <QProgressBar>
#include <QWidget>
#include <vector>

#include "app/watch/level_watch.h"

namespace app {

// The input level while recording: a bar a channel from -60 to 0 dBFS, red while a clip is lit.
// Its accessible name is "Pegel"; each bar's value is its level in whole dBFS. Empty when idle.
class LevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit LevelMeter(QWidget* parent = nullptr);
    // A bar for each channel (or one for the loudest), all empty.
    void start(int channels);
    void show_levels(const record::InputLevels& levels, Clock::time_point now);
    // Idle: no bars.
    void clear();
    const std::vector<QProgressBar*>& bars() const { return bars_; }

private:
    std::vector<QProgressBar*> bars_;
    std::vector<MeterBar> states_;
    std::vector<bool> lit_;  // whether each bar shows the clip light now
};

}  // namespace app
