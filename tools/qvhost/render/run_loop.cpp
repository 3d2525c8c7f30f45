/*
 * Drives an engine block by block until its position reaches its length, reading the length again
 * each block because a patch that rings out can extend it. Notices the engine collects are printed
 * to standard error as they appear. A percent bar on standard error tracks progress when it is a
 * terminal and the run starts longer than one second.
 */
#include "run_loop.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace qvhost
{

namespace
{

class Progress
{
public:
    Progress(int64_t total, bool enabled) : total_(total), enabled_(enabled) {}
    ~Progress()
    {
        if (enabled_ && shown_ >= 0)
            std::fprintf(stderr, "\n");
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void setTotal(int64_t total) { total_ = total; } // a run that grew
    void update(int64_t done)
    {
        if (!enabled_)
            return;
        // Integer division truncates, so 1 of 3 frames done shows 33; a total below 1 counts as 1.
        const int percent = static_cast<int>(100 * done / std::max<int64_t>(total_, 1));
        if (percent == shown_)
            return;
        shown_ = percent;
        const int bars = percent / 4;
        std::fprintf(stderr, "\rrendering [%-25s] %3d%%", std::string(bars, '#').c_str(), percent);
        std::fflush(stderr);
    }

private:
    int64_t total_;
    bool enabled_;
    int shown_ = -1;
};

} // namespace

void runToEnd(qv::engine::Engine& engine, bool showNotices)
{
    size_t noticesShown = 0;
    auto showNew = [&]
    {
        // noticesShown counts notices already printed, so each is printed once.
        for (; showNotices && noticesShown < engine.notices().size(); ++noticesShown)
            std::fprintf(stderr, "qvhost: %s\n", engine.notices()[noticesShown].c_str());
    };
    showNew();
    const int64_t first = engine.length();
    Progress progress(first, isatty(fileno(stderr)) &&
                                 first > static_cast<int64_t>(engine.plan().sampleRate));
    while (engine.position() < engine.length())
    {
        // Example: with a block size of 512 and 100 frames left, the final block runs 100.
        const auto n = static_cast<int32_t>(
            std::min<int64_t>(engine.plan().blockSize, engine.length() - engine.position()));
        engine.runBlock(n);
        progress.setTotal(engine.length());
        progress.update(engine.position());
        showNew();
    }
}

} // namespace qvhost
