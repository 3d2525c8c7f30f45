// A sound file written block by block into a temporary file beside its
// target and moved into place only when complete, so a failed, cut-short or
// interrupted run never leaves a partial file under the target's name. The
// container follows the file's extension; "-" is standard output (a WAV).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvhost
{

// The libsndfile format for a path and a sample format name ("" for the
// container's usual one). Throws UserError naming what is possible.
int soundFileFormat(const std::string& path, const std::string& format);

// What was written that a file cannot hold as it is.
struct Levels
{
    int64_t clipped = 0;    // samples beyond full scale in an integer format
    int64_t firstClip = -1; // frame
    double peak = 0;        // the largest finite magnitude
    int64_t nonFinite = 0;  // NaN or infinite samples
    int64_t firstNonFinite = -1;
    // "" when every sample fits, else one line saying what did not.
    std::string problems(const std::string& path) const;
};

class WavWriter
{
public:
    // format: see soundFileFormat. frames: the length about to be written,
    // refused when it would not fit the free space (-1: not known).
    // Throws UserError.
    WavWriter(const std::string& path, const std::string& format, int channels, double rate,
              int64_t frames = -1);
    // Without commit, the temporary file is removed.
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends frames of interleaved samples; they reach the file in large
    // pieces (by commit at the latest). Allocates nothing. Throws UserError.
    void write(const float* interleaved, int64_t frames);
    // Closes the file and moves it into place; reports on stderr what did not
    // fit, or with strict refuses the file for it. Throws UserError.
    void commit(bool strict = false);

private:
    void checkLevels(const float* interleaved, int64_t frames);
    // Hands the held frames, then frames more from interleaved, to the file.
    void flush(const float* interleaved = nullptr, int64_t frames = 0);

    // Frames held before a write to the file: one system call per piece.
    static constexpr int64_t kHeldFrames = 16384;

    std::string path_;
    std::string temp_;
    SNDFILE* file_ = nullptr;
    int channels_;
    bool integer_;
    int64_t written_ = 0;
    Levels levels_;
    bool committed_ = false;
    int cleanupSlot_ = -1;
    std::vector<float> held_; // kHeldFrames interleaved frames
    int64_t heldFrames_ = 0;
};

} // namespace qvhost
