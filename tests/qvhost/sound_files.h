// Sound files as the tests make and read them, through libsndfile.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

namespace qvtest
{

struct Sound
{
    int format = 0;
    int channels = 0;
    int rate = 0;
    std::vector<float> samples; // interleaved
    size_t frames() const { return channels ? samples.size() / channels : 0; }
    float at(size_t frame, int channel) const { return samples[frame * channels + channel]; }
};

// A float WAV unless the sound names another format.
inline void writeSound(const std::string& path, const Sound& sound)
{
    SF_INFO info{};
    info.channels = sound.channels;
    info.samplerate = sound.rate;
    info.format = sound.format ? sound.format : SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    sf_writef_float(f, sound.samples.data(), static_cast<sf_count_t>(sound.frames()));
    sf_close(f);
}

// Every frame libsndfile can decode (as many as the header says at most).
inline Sound readSound(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_TRUE(f) << path << ": " << sf_strerror(nullptr);
    if (!f)
        return {};
    Sound s{info.format, info.channels, info.samplerate, {}};
    std::vector<float> piece(static_cast<size_t>(1024 * info.channels));
    for (sf_count_t got = 1024; got == 1024;)
    {
        got = sf_readf_float(f, piece.data(), 1024);
        s.samples.insert(s.samples.end(), piece.begin(), piece.begin() + got * info.channels);
    }
    sf_close(f);
    return s;
}

} // namespace qvtest
