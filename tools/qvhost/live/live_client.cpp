/*
 * Opens a JACK client without starting a server and, on each process cycle, runs the current set
 * of voice engines against the client's ports. The main thread hands over a new VoiceSet with
 * offer(). The process thread adopts it at the start of a cycle and parks the old set in retired_,
 * which the main thread frees in collectRetired(), so the audio thread never frees memory. Control
 * records from the controls queue are applied before the blocks run. Sends, positions, starts and
 * learned controllers go back as Reports, and pushes that find the queue full are counted in
 * lostReports. Each cycle's time against its budget, and its allocations, are recorded in load.
 */
#include "live_client.h"

#include "error.h"

#include "alloc_counter.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qvhost
{

namespace
{

void quietJack(const char*) {} // JACK's own complaints; ours are clearer

std::string serverStartHint()
{
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    // A non-empty JACK_DEFAULT_SERVER is passed to the suggested jackd with -n, so the hint starts
    // the server this client would look for.
    const std::string named = server && *server ? std::string(" -n ") + server : "";
    return "no JACK server is running; start one with: jackd" + named +
           " -d dummy -r 48000 -p 64 & (or -d alsa for a sound card)";
}

jack_client_t* openClient(const std::string& name)
{
    // JACK's own printing is silenced before opening, so a failed open is told only through the
    // qv::Error below.
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client)
        return client;
    // JackServerFailed means no server could be reached; any other failure is reported with its
    // raw status bits.
    if (status & JackServerFailed)
        throw qv::Error(serverStartHint());
    throw qv::Error("JACK would not open a client named \"" + name + "\" (status 0x" +
                    std::to_string(static_cast<int>(status)) + ")");
}

} // namespace

// Passes the first voice's logged sends to the main thread.
struct LiveClient::Observer final : qv::engine::SendObserver
{
    explicit Observer(LiveClient& client) : client(client) {}
    void sent(size_t node, const std::vector<qv::SentItem>& items) override
    {
        for (const auto& item : items)
        {
            Report report{Report::Kind::Sent,
                          item.kind,
                          item.streaming,
                          0,
                          static_cast<int32_t>(node),
                          item.pin,
                          item.time,
                          item.blockStart,
                          0,
                          0,
                          {}};
            // Only as many of the item's bytes as report.data can hold are copied, and size
            // records how many were kept.
            report.size = static_cast<uint8_t>(std::min(item.data.size(), sizeof report.data));
            std::memcpy(report.data, item.data.data(), report.size);
            client.report(report);
        }
    }
    LiveClient& client;
};

// rate_ and ports_ read client_, so client_ must be declared before them in the class; openClient
// throws before either is built.
LiveClient::LiveClient(const std::string& name)
    : client_(openClient(name)), rate_(jack_get_sample_rate(client_)), ports_(client_),
      observer_(std::make_unique<Observer>(*this))
{
}

LiveClient::~LiveClient()
{
    // Deactivating first stops the process callback before the sets below are freed.
    deactivate();
    jack_client_close(client_);
    delete current_;
    delete offered_.load();
    delete retired_.load();
}

std::string LiveClient::name() const
{
    return jack_get_client_name(client_);
}

double LiveClient::sampleRate() const
{
    return rate_;
}

int32_t LiveClient::bufferSize() const
{
    return static_cast<int32_t>(jack_get_buffer_size(client_));
}

void LiveClient::activate()
{
    jack_set_process_callback(client_, onProcess, this);
    jack_set_xrun_callback(
        client_,
        [](void* self)
        {
            static_cast<LiveClient*>(self)->xruns.fetch_add(1, std::memory_order_relaxed);
            return 0;
        },
        this);
    jack_set_buffer_size_callback(
        client_,
        [](jack_nframes_t frames, void* self)
        {
            // The main thread reads serverBlockSize to build engines for the new size; until then
            // runVoices splits each longer cycle into blocks.
            static_cast<LiveClient*>(self)->serverBlockSize.store(static_cast<int32_t>(frames));
            return 0;
        },
        this);
    jack_on_shutdown(
        client_, [](void* self) { static_cast<LiveClient*>(self)->serverGone.store(true); }, this);
    // Seeded before activation, so serverBlockSize already holds a value before any callback
    // reports a change.
    serverBlockSize.store(bufferSize());
    if (jack_activate(client_) != 0)
        throw qv::Error("JACK would not activate the client");
    active_ = true;
}

void LiveClient::deactivate()
{
    // After the server has shut down there is nothing to deactivate against, so only active_ is
    // cleared.
    if (active_ && !serverGone.load())
        jack_deactivate(client_);
    active_ = false;
}

void LiveClient::connect(const std::string& from, const std::string& to)
{
    for (const auto& name : {from, to})
        if (!jack_port_by_name(client_, name.c_str()))
            throw qv::Error("there is no JACK port \"" + name + "\" (jack_lsp lists them)");
    const int result = jack_connect(client_, from.c_str(), to.c_str());
    // EEXIST means the ports are already connected, which counts as success.
    if (result != 0 && result != EEXIST)
        throw qv::Error("JACK would not connect \"" + from + "\" to \"" + to + "\"");
}

bool LiveClient::offer(std::unique_ptr<VoiceSet>& voices)
{
    // Frees the set the process thread last swapped out, making room for it to adopt the next one.
    collectRetired();
    VoiceSet* expected = nullptr;
    // Only one set can wait at a time: while an earlier offer is still unadopted, this returns
    // false and the caller keeps ownership.
    if (!offered_.compare_exchange_strong(expected, voices.get(), std::memory_order_acq_rel))
        return false;
    voices.release();
    return true;
}

void LiveClient::collectRetired()
{
    delete retired_.exchange(nullptr, std::memory_order_acq_rel);
}

qv::engine::SendObserver& LiveClient::observer()
{
    return *observer_;
}

int LiveClient::onProcess(jack_nframes_t frames, void* self)
{
    return static_cast<LiveClient*>(self)->process(frames);
}

int LiveClient::process(jack_nframes_t frames)
{
    const auto begin = std::chrono::steady_clock::now();
    qv::alloc::beginCounting(true);
    ports_.beginCycle(frames);
    adoptOffered();
    if (current_)
    {
        applyControls();
        runVoices(frames);
        passOnLearned();
    }
    ports_.meterOutputs(frames);
    const size_t allocations = qv::alloc::endCounting();
    const auto busy = std::chrono::steady_clock::now() - begin;
    // Worked example: 64 frames at 48000 Hz give a budget of 1e9 * 64 / 48000, about 1333333 ns.
    const auto budgetNs = static_cast<uint64_t>(1e9 * frames / rate_);
    load.record(static_cast<uint64_t>(std::chrono::nanoseconds(busy).count()), budgetNs,
                allocations);
    return 0;
}

// The previous set is handed back only once the main thread has freed the
// one before it, so nothing is ever freed here.
void LiveClient::adoptOffered()
{
    // While the main thread has not yet freed the previous set, adoption waits a cycle; storing
    // current_ now would overwrite the only pointer to that set.
    if (retired_.load(std::memory_order_acquire))
        return;
    VoiceSet* offered = offered_.exchange(nullptr, std::memory_order_acq_rel);
    if (!offered)
        return;
    // On the first adoption current_ is null, so retired_ stays empty.
    retired_.store(current_, std::memory_order_release);
    current_ = offered;
}

void LiveClient::report(const Report& report)
{
    if (!reports.push(report))
        lostReports.fetch_add(1, std::memory_order_relaxed);
}

void LiveClient::applyControls()
{
    ControlRecord record;
    while (controls.pop(record))
    {
        if (record.action == ControlRecord::Action::Position)
        {
            report({Report::Kind::Position,
                    {},
                    false,
                    0,
                    0,
                    0,
                    0,
                    current_->engines.front()->position(),
                    jack_last_frame_time(client_),
                    0,
                    {}});
            continue;
        }
        if (record.action == ControlRecord::Action::Learn)
        {
            // The first voice learns; the others take what it bound.
            qv::engine::PlannedController pattern;
            std::memcpy(&pattern, record.bytes, sizeof pattern);
            current_->engines.front()->learn(pattern);
            continue;
        }
        // Any other record sets one input pin on every voice, so all voices see the same control
        // values.
        for (auto& engine : current_->engines)
            engine->setInput({static_cast<size_t>(record.node), record.pin}, record.bytes,
                             record.size);
    }
}

void LiveClient::passOnLearned()
{
    auto& engines = current_->engines;
    const auto learned = engines.front()->takeLearned();
    if (!learned)
        return;
    for (size_t v = 1; v < engines.size(); ++v)
        engines[v]->addController(*learned);
    Report found{
        Report::Kind::Learned, {}, false, 1, static_cast<int32_t>(learned->source), learned->number,
        learned->channel,      0,  0,     0, {static_cast<uint8_t>(learned->kind)}};
    report(found);
}

// A cycle longer than the engines' block (the server has just grown it and
// new engines are being made) runs as several blocks.
void LiveClient::runVoices(jack_nframes_t frames)
{
    auto& engines = current_->engines;
    // Position 0 means no block has run yet, so Started carries the JACK frame time and the block
    // size the engines were made for.
    if (engines.front()->position() == 0)
    {
        Report report{
            Report::Kind::Started, {}, false, 0, 0, 0, 0, 0, jack_last_frame_time(client_),
            current_->blockSize,   {}};
        if (!reports.push(report))
            lostReports.fetch_add(1, std::memory_order_relaxed);
    }
    const auto total = static_cast<int32_t>(frames);
    for (int32_t offset = 0; offset < total;)
    {
        // Worked example: a 256-frame cycle with a blockSize of 64 runs as four pieces. Each piece
        // takes blockStart from the first engine's position before it runs.
        const int32_t piece = std::min(total - offset, current_->blockSize);
        ports_.cycle.blockStart = engines.front()->position();
        ports_.cycle.pieceOffset = offset;
        for (auto& engine : engines)
            engine->runBlock(piece);
        offset += piece;
    }
    uint64_t dropped = 0;
    for (auto& engine : engines)
        dropped += engine->droppedEvents();
    // Each cycle stores the current total over all voices rather than adding to the previous
    // value.
    droppedEvents.store(dropped, std::memory_order_relaxed);
}

} // namespace qvhost
