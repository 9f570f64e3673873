/* The progress line of a long build: one line on a terminal, rewritten in
   place (carriage return, no new line) with bytes and files done out of the
   total, the rate and the time left. sfxmake shows it only when standard
   error is a terminal and -q is not given, so scripts and logs stay clean. */
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "build_progress.h"

class ProgressLine {
public:
    explicit ProgressLine(std::FILE *terminal) : terminal_(terminal) {}
    ~ProgressLine() { End(); }
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // Redraws the line, at most every RedrawInterval, except that the first
    // state and the finished one are always drawn.
    void Show(const BuildProgress &progress);
    // Ends the line with a new line, so what is printed next starts on its
    // own; does nothing when nothing was drawn or the line was ended already.
    void End();

private:
    using Clock = std::chrono::steady_clock;

    std::FILE *terminal_;
    bool started_ = false;              // a first state was reported: start_ holds its time
    Clock::time_point start_;           // when the first state was reported
    Clock::time_point lastDrawn_;
    std::string line_;                  // the text on the terminal now, empty when none or ended
};

// The line for `progress` after `seconds` of work: "45.2 of 200.1 MiB, 1350
// of 3000 files, 38.5 MiB/s, 0:04 left". Rate and time left appear once there
// is a rate to tell; the time left is rounded up to whole seconds.
std::string FormatProgress(const BuildProgress &progress, double seconds);
