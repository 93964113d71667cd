/*
 * Shows measured input levels as thin horizontal bars that turn red while a clip is lit. start()
 * builds the bars, show_levels() updates them with each measurement, and clear() removes them and
 * hides the widget. bars_, states_ and lit_ run in parallel, one entry a bar at the same index, so
 * they are filled and emptied together. Before start() or after clear(), show_levels() finds no
 * bars and changes none.
 */
#include "app/ui/level_meter.h"

#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <cmath>

namespace app {

namespace {

const char* bar_style(bool clip_lit) {
    return clip_lit ? "QProgressBar { border: 1px solid gray; background: white; }"
                      "QProgressBar::chunk { background-color: #c62828; }"
                    : "QProgressBar { border: 1px solid gray; background: white; }"
                      "QProgressBar::chunk { background-color: #2e7d32; }";
}

}  // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
    setAccessibleName("Pegel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // Hidden explicitly, so that showing the parent does not show the meter; Talvik::show_state()
    // reads isHidden() to decide whether to start or clear it.
    hide();
}

void LevelMeter::start(int channels) {
    // Clearing first lets a second start() replace the old bars instead of adding to them.
    clear();
    // More channels than bars: one bar, the loudest channel's, as levels_for_bars() gives it.
    const int count = channels > max_meter_bars ? 1 : channels;
    for (int c = 0; c < count; ++c) {
        auto* bar = new QProgressBar(this);
        bar->setRange(static_cast<int>(record::level_floor_dbfs), 0);
        bar->setValue(bar->minimum());
        bar->setTextVisible(false);
        bar->setFixedHeight(8);
        bar->setAccessibleName(count == 1 ? QString("Pegel")
                                          : QString("Pegel Kanal %1").arg(c + 1));
        bar->setStyleSheet(bar_style(false));
        bar->setProperty("clipped", false);
        layout()->addWidget(bar);
        bars_.push_back(bar);
    }
    states_.assign(bars_.size(), MeterBar{});
    // False matches the green style set above, so the first restyling comes only with a clip.
    lit_.assign(bars_.size(), false);
    show();
}

void LevelMeter::show_levels(const record::InputLevels& levels, Clock::time_point now) {
    const record::InputLevels shown = levels_for_bars(levels);
    QStringList description;
    for (std::size_t c = 0; c < bars_.size() && c < shown.peak_dbfs.size(); ++c) {
        MeterBar& state = states_[c];
        state.show(shown.peak_dbfs[c], shown.clipped[c], now);
        QProgressBar* bar = bars_[c];
        // QProgressBar ignores a value below its range and would keep the old one, so the level is
        // raised to the minimum: with a floor of -60, -23.6 shows as -24 and -75 as -60, described
        // as "still".
        const int value =
            std::max(bar->minimum(), static_cast<int>(std::lround(state.level_dbfs())));
        bar->setValue(value);
        // A style sheet is costly to apply: only when the light changes.
        if (lit_[c] != state.clip_lit()) {
            lit_[c] = state.clip_lit();
            bar->setProperty("clipped", state.clip_lit());
            bar->setStyleSheet(bar_style(state.clip_lit()));
        }
        description << (value <= bar->minimum() ? QString("still")
                                                : QString("%1 dBFS").arg(value)) +
                           (state.clip_lit() ? QString(", übersteuert") : QString());
    }
    setAccessibleDescription(description.join("; "));
}

void LevelMeter::clear() {
    // Deleting a bar also takes it out of the layout and the widget's children; the pointers left
    // in bars_ dangle until the next line empties it.
    for (QProgressBar* bar : bars_) delete bar;
    bars_.clear();
    states_.clear();
    lit_.clear();
    setAccessibleDescription({});
    hide();
}

}  // namespace app
