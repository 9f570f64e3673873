/* Drawing the progress line: sizes in binary units chosen from the total, and
   a redraw at most a few times a second, so that a build of many small files
   does not spend its time writing to the terminal. */
#include "console/progress_line.h"

#include <cinttypes>
#include <cmath>

namespace {

constexpr auto RedrawInterval = std::chrono::milliseconds(100);
// Before this much work the rate is mostly start-up cost and would mislead.
constexpr double RateSettleSeconds = 0.25;

struct SizeUnit {
    const char *Name;
    double Bytes;                       // bytes in one unit
};

constexpr SizeUnit SizeUnits[] = {{"B", 1}, {"KiB", 1024.0}, {"MiB", 1024.0 * 1024}, {"GiB", 1024.0 * 1024 * 1024}};

const SizeUnit &UnitFor(double bytes)
{
    const SizeUnit *chosen = &SizeUnits[0];
    for (const SizeUnit &unit : SizeUnits)
        if (bytes >= unit.Bytes)
            chosen = &unit;
    return *chosen;
}

std::string InUnit(double bytes, const SizeUnit &unit)
{
    char text[32];
    std::snprintf(text, sizeof text, unit.Bytes == 1 ? "%.0f" : "%.1f", bytes / unit.Bytes);
    return text;
}

std::string Duration(uint64_t seconds)
{
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", seconds / 3600,
                      static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    return text;
}

bool Finished(const BuildProgress &progress)
{
    return progress.BytesDone >= progress.BytesTotal && progress.FilesDone >= progress.FilesTotal;
}

} // namespace

std::string FormatProgress(const BuildProgress &progress, double seconds)
{
    const SizeUnit &unit = UnitFor(static_cast<double>(progress.BytesTotal));
    std::string line = InUnit(static_cast<double>(progress.BytesDone), unit) + " of " +
                       InUnit(static_cast<double>(progress.BytesTotal), unit) + " " + unit.Name + ", " +
                       std::to_string(progress.FilesDone) + " of " + std::to_string(progress.FilesTotal) +
                       (progress.FilesTotal == 1 ? " file" : " files");
    if (progress.BytesDone == 0 || seconds <= 0 || (seconds < RateSettleSeconds && !Finished(progress)))
        return line;
    double rate = static_cast<double>(progress.BytesDone) / seconds;
    const SizeUnit &rateUnit = UnitFor(rate);
    uint64_t bytesLeft = progress.BytesTotal > progress.BytesDone ? progress.BytesTotal - progress.BytesDone : 0;
    return line + ", " + InUnit(rate, rateUnit) + " " + rateUnit.Name + "/s, " +
           Duration(static_cast<uint64_t>(std::ceil(static_cast<double>(bytesLeft) / rate))) + " left";
}

void ProgressLine::Show(const BuildProgress &progress)
{
    Clock::time_point now = Clock::now();
    if (!started_) {
        started_ = true;
        start_ = now;
    } else if (!Finished(progress) && now - lastDrawn_ < RedrawInterval) {
        return;
    }
    std::string text = FormatProgress(progress, std::chrono::duration<double>(now - start_).count());
    if (text == line_)
        return;
    lastDrawn_ = now;
    // Spaces over whatever is left of a longer line before.
    std::string padding(line_.size() > text.size() ? line_.size() - text.size() : 0, ' ');
    std::fprintf(terminal_, "\r%s%s", text.c_str(), padding.c_str());
    std::fflush(terminal_);
    line_ = text;
}

void ProgressLine::End()
{
    if (line_.empty())
        return;
    std::fputc('\n', terminal_);
    std::fflush(terminal_);
    line_.clear();
}
