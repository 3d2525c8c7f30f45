// Where the bytes of an output named by the user go. A regular file (or a
// new name) is written into a temporary file beside it and moved into place
// only when complete, so a failed, cut-short or interrupted run never leaves a
// partial file under its name; a symbolic link is followed and the file it
// points to is replaced that way, in its own folder. A device node or a FIFO
// is written where it is: replacing it would take it from everything else on
// the machine that writes to it. "-" is standard output.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvhost
{

class OutputFile
{
public:
    // Opens the output for writing. Throws qv::Error saying why it cannot be.
    explicit OutputFile(const std::string& path);
    // Without commit, the temporary file is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The name for messages: "\"out.wav\"" or "standard output".
    const std::string& shown() const { return shown_; }
    // What to open when a writer wants a name rather than the descriptor.
    const std::string& writePath() const { return writePath_; }
    int descriptor() const { return fd_; }
    // Written where it is (a device, a FIFO, standard output): no free space
    // to check and nothing to move.
    bool inPlace() const { return temp_.empty(); }
    // Whether the writer may go back to fill in a header at the end.
    bool seekable() const;

    // Refused when bytes would not fit the free space of the folder the file
    // goes to (a pseudo file system without blocks is not counted). Throws.
    void checkRoomFor(long long bytes) const;
    // Closes the output and moves it into place. Throws qv::Error.
    void commit();

private:
    std::string shown_;
    std::string target_;    // the regular file finally written
    std::string temp_;      // empty when written in place
    std::string writePath_; // temp_ or the path itself
    int fd_ = -1;
    bool ownsFd_ = false;
    int cleanupSlot_ = -1;
    int mode_ = -1; // the permissions of the file replaced
};

// Whether an OutputFile for path could be opened, checked before a long run
// without touching the output. Throws qv::Error saying why not.
void checkOutputPath(const std::string& path);

// A whole file's bytes written through an OutputFile. Throws qv::Error.
void writeOutputFile(const std::string& path, const std::string& bytes);

// ---- sound files -----------------------------------------------------------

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
