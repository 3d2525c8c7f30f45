// A LADSPA plug-in from Debian's packages, run beside our modules on the same
// work for comparison.
#pragma once

#include "module_runner.h"

#include <ladspa.h>

#include <dlfcn.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvbench
{

// Owns one loaded plug-in library and one instance of a plug-in from it; control ports read from
// the object's own float slots, while audio ports read and write buffers the caller connects.
class LadspaPeer
{
public:
    // Loads /usr/lib/ladspa/<file> and instantiates the plug-in with uniqueId.
    LadspaPeer(const std::string& file, unsigned long uniqueId, unsigned long sampleRate)
    {
        const std::string path = "/usr/lib/ladspa/" + file;
        library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library_)
            throw std::runtime_error("cannot load " + path + " (install swh-plugins)");
        auto describe =
            reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library_, "ladspa_descriptor"));
        // describe(i) returns null past the last plug-in, so without a matching UniqueID the loop
        // ends with descriptor_ null; a missing ladspa_descriptor symbol also leaves it null, and
        // both cases reach the throw below.
        for (unsigned long i = 0; describe && (descriptor_ = describe(i)); ++i)
            if (descriptor_->UniqueID == uniqueId)
                break;
        if (!descriptor_)
            throw std::runtime_error(path + " has no plug-in " + std::to_string(uniqueId));
        handle_ = descriptor_->instantiate(descriptor_, sampleRate);
        // One slot per port, so a port number indexes its slot directly; the plug-in keeps these
        // slot addresses, so controls_ must not grow after this.
        controls_.resize(descriptor_->PortCount, 0.0f);
        for (unsigned long p = 0; p < descriptor_->PortCount; ++p)
            if (LADSPA_IS_PORT_CONTROL(descriptor_->PortDescriptors[p]))
                descriptor_->connect_port(handle_, p, &controls_[p]);
    }
    // The instance is cleaned up before the library is closed, because cleanup runs code inside
    // that library.
    ~LadspaPeer()
    {
        if (handle_)
            descriptor_->cleanup(handle_);
        if (library_)
            dlclose(library_);
    }
    // A copy would clean up the same handle and close the library twice.
    LadspaPeer(const LadspaPeer&) = delete;
    LadspaPeer& operator=(const LadspaPeer&) = delete;

    // Writing through the reference changes what the plug-in reads at its next run call.
    float& control(const std::string& name) { return controls_[port(name)]; }
    void connectAudio(const std::string& name, float* buffer)
    {
        descriptor_->connect_port(handle_, port(name), buffer);
    }
    void activate()
    {
        // LADSPA lets activate be null, and such a plug-in runs without it.
        if (descriptor_->activate)
            descriptor_->activate(handle_);
    }
    void run(unsigned long frames) { descriptor_->run(handle_, frames); }

private:
    // Matches the plug-in's port names exactly, case included; an unknown name throws with the
    // plug-in's label.
    unsigned long port(const std::string& name) const
    {
        for (unsigned long p = 0; p < descriptor_->PortCount; ++p)
            if (name == descriptor_->PortNames[p])
                return p;
        throw std::runtime_error(std::string(descriptor_->Label) + " has no port \"" + name + "\"");
    }

    void* library_ = nullptr;
    const LADSPA_Descriptor* descriptor_ = nullptr;
    LADSPA_Handle handle_ = nullptr;
    std::vector<LADSPA_Data> controls_;
};

// Runs a peer over noise; between blocks, move() may change its controls
// (a peer takes new control values only once per run call).
inline void runPeer(benchmark::State& state,
                    const std::function<std::unique_ptr<LadspaPeer>()>& make,
                    const std::function<void(LadspaPeer&, int64_t block)>& move,
                    const std::string& inPort, const std::string& outPort)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    auto peer = make();
    std::vector<float> in(frames), out(frames);
    fillSignal(in.data(), frames, -0.5f, 0.5f);
    peer->connectAudio(inPort, in.data());
    peer->connectAudio(outPort, out.data());
    peer->activate();
    int64_t block = 0;
    // move sees block numbers 0, 1, 2, ..., one per timed iteration, before that block runs.
    for (auto _ : state)
    {
        if (move)
            move(*peer, block++);
        peer->run(frames);
        benchmark::ClobberMemory();
    }
    reportPerSample(state, frames);
}

inline void registerPeer(const char* name, std::function<std::unique_ptr<LadspaPeer>()> make,
                         std::function<void(LadspaPeer&, int64_t)> move = nullptr,
                         std::string inPort = "Input", std::string outPort = "Output")
{
    // The lambda holds copies of make, move and the port names because the registered benchmark
    // outlives this call; each peer runs at 64- and 1024-sample blocks.
    benchmark::RegisterBenchmark(name, [=](benchmark::State& s)
                                 { runPeer(s, make, move, inPort, outPort); })
        ->Arg(64)
        ->Arg(1024);
}

} // namespace qvbench
