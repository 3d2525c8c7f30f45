// Patches built from JSON text and run on the engine, with a sink and an
// observer that keep what the patch produced, as a host would see it.
#pragma once

#include "engine.h"
#include "patch_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvtest
{

inline const std::vector<qv::PackDescription>& packDescriptions()
{
    static const auto packs = qv::loadDescriptions(QV_DESCRIPTION_DIR);
    return packs;
}

inline qv::engine::Plan planOf(const std::string& json)
{
    return qv::engine::makePlan(qv::engine::parsePatch(json, "test.json"), packDescriptions());
}

// That what throws a qv::Error whose text holds message.
template <class What> void expectError(What what, const std::string& message)
{
    try
    {
        what();
        ADD_FAILURE() << "no error";
    }
    catch (const qv::Error& e)
    {
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
}

// Keeps every channel's samples and every MIDI message with its frame.
// Storage is reserved up front so that blocks stay free of allocation.
class KeepingSink : public qv::engine::Sink
{
public:
    struct Message
    {
        size_t input;
        int64_t frame;
        std::vector<uint8_t> bytes;
    };
    explicit KeepingSink(size_t frames = 1 << 16) : frames_(frames) {}
    void audio(const float* const* channels, size_t count, int64_t, int32_t frames) override
    {
        samples.resize(count);
        for (size_t c = 0; c < count; ++c)
        {
            samples[c].reserve(frames_);
            samples[c].insert(samples[c].end(), channels[c], channels[c] + frames);
        }
    }
    void midi(size_t input, int64_t frame, const std::vector<uint8_t>& bytes) override
    {
        messages.push_back({input, frame, bytes});
    }
    std::vector<std::vector<float>> samples;
    std::vector<Message> messages;

private:
    size_t frames_;
};

// Every send of every node, with absolute times; and the blocks each node ran.
class KeepingObserver : public qv::engine::SendObserver
{
public:
    struct Send
    {
        qv::SentItem::Kind kind;
        int64_t frame;
        int32_t pin;
        bool streaming;
        std::vector<uint8_t> data;
    };
    void sent(size_t node, const std::vector<qv::SentItem>& items) override
    {
        ++blocksRun[node];
        for (const auto& item : items)
            sends[node].push_back(
                {item.kind, item.absoluteTime(), item.pin, item.streaming, item.data});
    }
    std::vector<Send> of(size_t node, qv::SentItem::Kind kind, int32_t pin) const
    {
        std::vector<Send> out;
        if (auto it = sends.find(node); it != sends.end())
            for (const auto& s : it->second)
                if (s.kind == kind && (pin < 0 || s.pin == pin))
                    out.push_back(s);
        return out;
    }
    std::map<size_t, std::vector<Send>> sends;
    std::map<size_t, int> blocksRun;
};

// A running patch: the engine, the sinks made for its "outputs" (in order)
// and an observer of every node's sends.
struct Running
{
    std::vector<KeepingSink*> sinks;
    KeepingObserver observer;
    std::unique_ptr<qv::engine::Engine> engine;
};

// adjust, when given, completes the services (a sound for a sampler, say).
inline std::unique_ptr<Running>
engineOf(const std::string& json,
         const std::function<void(qv::engine::Services&)>& adjust = nullptr)
{
    auto running = std::make_unique<Running>();
    qv::engine::Services services;
    services.pluginDir = QV_PLUGIN_DIR;
    if (adjust)
        adjust(services);
    services.openSink = [r = running.get()](const qv::engine::PlannedSink&, const qv::engine::Plan&)
    {
        auto sink = std::make_unique<KeepingSink>();
        r->sinks.push_back(sink.get());
        return sink;
    };
    running->engine = qv::engine::Engine::create(planOf(json), services);
    running->engine->setObserver(&running->observer, true);
    return running;
}

// The node's index in the plan, by name.
inline size_t nodeIndex(const qv::engine::Engine& engine, const std::string& name)
{
    const auto& nodes = engine.plan().nodes;
    for (size_t n = 0; n < nodes.size(); ++n)
        if (nodes[n].entry.name == name)
            return n;
    ADD_FAILURE() << "no node " << name;
    return 0;
}

} // namespace qvtest
