#pragma once

// Wall time, CPU time and resident memory of this process, for the benchmarks.

#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "record/recorder.h"
#include "record/store/export.h"
#include "record/store/pending.h"
#include "sources.h"

namespace bench {

// The recording engine as start-up makes it, for the HOME the benchmark has set.
struct Engine {
    const record::DataFolder folder = record::DataFolder::of_user();
    record::PendingRecordings pending{folder};
    test::TestSources sources;
    record::Recorder recorder{sources};

    // A recording without a stream, fed by the benchmark through feed().
    void start_without_stream(const record::DeviceInfo& device) {
        recorder.let_go();
        sources.choose(test::TestSources::Kind::fed);
        recorder.start(device, pending);
        if (!sources.tap().wait_until_started()) {
            std::fprintf(stderr, "the recording did not start\n");
            std::exit(1);
        }
    }
    void feed(const int16_t* samples, std::size_t frames) { sources.tap().append(samples, frames); }
    // The stop's export as output.mp3.
    void save() { record::export_recording(recorder.finish(), folder.output(), {}, pending); }
};

inline long resident_bytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// CPU time this process has used, all its threads.
inline double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

struct Run {
    double seconds;
    long peak_resident;
};

// Runs work while a sampler notes the highest resident set every few milliseconds.
inline Run measure(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::atomic<long> peak{resident_bytes()};
    std::thread sampler([&] {
        while (!done) {
            long now = resident_bytes();
            if (now > peak) peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    sampler.join();
    return {seconds, std::max(peak.load(), resident_bytes())};
}

// What every benchmark runs in: a Qt application and a temporary home folder for its files.
// quick: "--quick" was given, for a few minutes of audio instead of an hour.
class Environment {
public:
    Environment(int& argc, char** argv) : application_(argc, argv) {
        setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
        quick = argc > 1 && std::string(argv[1]) == "--quick";
    }
    const QTemporaryDir& home() const { return home_; }
    bool quick = false;

private:
    QCoreApplication application_;
    QTemporaryDir home_;
};

}  // namespace bench
