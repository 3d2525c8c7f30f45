// A LADSPA plug-in from Debian's packages, run beside our modules on the same
// work for comparison.
#pragma once

#include <ladspa.h>

#include <dlfcn.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvbench
{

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
        for (unsigned long i = 0; describe && (descriptor_ = describe(i)); ++i)
            if (descriptor_->UniqueID == uniqueId)
                break;
        if (!descriptor_)
            throw std::runtime_error(path + " has no plug-in " + std::to_string(uniqueId));
        handle_ = descriptor_->instantiate(descriptor_, sampleRate);
        controls_.resize(descriptor_->PortCount, 0.0f);
        for (unsigned long p = 0; p < descriptor_->PortCount; ++p)
            if (LADSPA_IS_PORT_CONTROL(descriptor_->PortDescriptors[p]))
                descriptor_->connect_port(handle_, p, &controls_[p]);
    }
    ~LadspaPeer()
    {
        if (handle_)
            descriptor_->cleanup(handle_);
        if (library_)
            dlclose(library_);
    }
    LadspaPeer(const LadspaPeer&) = delete;
    LadspaPeer& operator=(const LadspaPeer&) = delete;

    float& control(const std::string& name) { return controls_[port(name)]; }
    void connectAudio(const std::string& name, float* buffer)
    {
        descriptor_->connect_port(handle_, port(name), buffer);
    }
    void activate()
    {
        if (descriptor_->activate)
            descriptor_->activate(handle_);
    }
    void run(unsigned long frames) { descriptor_->run(handle_, frames); }

private:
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

} // namespace qvbench
