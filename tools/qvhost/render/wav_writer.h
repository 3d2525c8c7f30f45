// A sound file written block by block to an OutputFile, which puts it in
// place only when complete. The container follows the file's extension; "-"
// is standard output (a WAV).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvhost
{

// The libsndfile format for a path and a sample format name ("" for the
// container's usual one). Throws qv::Error naming what is possible.
int soundFileFormat(const std::string& path, const std::string& format);

// What was written beyond what a player takes as it is.
struct Levels
{
    bool integer = false;   // samples beyond full scale clip
    int64_t over = 0;       // samples beyond full scale
    int64_t firstOver = -1; // frame
    double peak = 0;        // the largest finite magnitude
    int64_t nonFinite = 0;  // NaN or infinite samples
    int64_t firstNonFinite = -1;
    // "" when every sample is finite and within full scale, else one line
    // saying which are not, after the output's name as shown.
    std::string problems(const std::string& shown) const;
    // What --strict refuses: lost samples (clipped or not finite), not float
    // samples above full scale, which the file holds as they are.
    bool refused() const { return (integer && over > 0) || nonFinite > 0; }
};

class OutputFile;

class WavWriter
{
public:
    // format: see soundFileFormat. frames: the length about to be written,
    // refused when it would not fit the free space (-1: not known).
    // Throws qv::Error.
    WavWriter(const std::string& path, const std::string& format, int channels, double rate,
              int64_t frames = -1);
    // Without commit, nothing is put in place.
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends frames of interleaved samples; they reach the file in large
    // pieces (by commit at the latest). Allocates nothing. Throws qv::Error.
    void write(const float* interleaved, int64_t frames);
    // Closes the file and puts it in place; reports on stderr samples beyond
    // full scale or not finite, or with strict refuses the file for samples
    // lost (see Levels::refused). Throws qv::Error.
    void commit(bool strict = false);

private:
    void checkLevels(const float* interleaved, int64_t frames);
    // Hands the held frames, then frames more from interleaved, to the file.
    void flush(const float* interleaved = nullptr, int64_t frames = 0);

    // Frames held before a write to the file: one system call per piece.
    static constexpr int64_t kHeldFrames = 16384;

    std::unique_ptr<OutputFile> out_;
    SNDFILE* file_ = nullptr;
    int channels_;
    int64_t written_ = 0;
    Levels levels_;
    std::vector<float> held_; // kHeldFrames interleaved frames
    int64_t heldFrames_ = 0;
};

} // namespace qvhost
