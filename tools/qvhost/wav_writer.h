// A sound file written block by block into a temporary file beside its
// target and moved into place only when complete, so a failed or cut-short
// run never leaves a partial file under the target's name.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace qvhost
{

class WavWriter
{
public:
    // format: float, pcm16 or pcm24. Throws UserError.
    WavWriter(const std::string& path, const std::string& format, int channels, double rate);
    // Without commit, the temporary file is removed.
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends frames of interleaved samples. Throws UserError.
    void write(const float* interleaved, int64_t frames);
    // Closes the file and moves it into place. Throws UserError.
    void commit();

private:
    std::string path_;
    std::string temp_;
    SNDFILE* file_ = nullptr;
    bool committed_ = false;
};

} // namespace qvhost
