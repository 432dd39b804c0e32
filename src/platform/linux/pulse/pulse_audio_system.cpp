/*
 * Implements the audio system and a microphone input over the PulseAudio client API.
 * PulseAudioSystem keeps one shared connection, rebuilt when it is no longer ready. It uses that
 * connection to list sources, find the server's default input and learn whether the server lets
 * the user in. Each query runs under the connection's lock and waits through await while callbacks
 * signal the loop. PulseInput makes its own connection on first use. A non-monitor source must be
 * bound before start, which opens a mono float32 record stream; each fragment goes to the buffer
 * handler on the loop's thread until stop drops the stream and the connection.
 */
#include "platform/linux/pulse/pulse_audio_system.h"

#include "platform/linux/pulse/pulse_connection.h"

namespace tessavane::platform::pulse {
namespace {

// With kFragmentBytes' 960 frames, one fragment is 960 / 48000 = 20 ms.
constexpr std::uint32_t kRate = 48000;
// One 20 ms frame of mono float32. Without a fragment size the server hands
// capture over in blocks of about two seconds.
constexpr std::uint32_t kFragmentBytes = 960 * sizeof(float);

// A sample type without a case here still keeps its raw value in platformSampleType and gets the
// encoding other.
AudioFormat formatOf(const pa_sample_spec& sampleSpec) {
    AudioFormat format;
    format.sampleRate = sampleSpec.rate;
    format.channels = sampleSpec.channels;
    format.interleaved = true;  // PulseAudio has no planar layout
    format.platformSampleType = sampleSpec.format;
    switch (sampleSpec.format) {
    case PA_SAMPLE_FLOAT32NE: format.encoding = SampleEncoding::float32; break;
    case PA_SAMPLE_S16NE: format.encoding = SampleEncoding::int16; break;
    case PA_SAMPLE_S32NE: format.encoding = SampleEncoding::int32; break;
    default: format.encoding = SampleEncoding::other; break;
    }
    return format;
}

// Wakes every thread waiting in pa_threaded_mainloop_wait on this loop. The 0 means the signalling
// side does not wait for them to accept.
void signalOf(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// Shared between listSources and collectSource: the loop to signal at the end, and the devices
// gathered so far.
struct SourceList {
    pa_threaded_mainloop* loop;
    std::vector<AudioDevice> devices;
};

// Called once per source and then once more with eol nonzero, including when the list fails. Only
// that last call signals.
void collectSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* list = static_cast<SourceList*>(userdata);
    if (eol) {
        signalOf(list->loop);
        return;
    }
    // A monitor carries what an output plays; it is not a microphone.
    if (!info || info->monitor_of_sink != PA_INVALID_INDEX || info->sample_spec.channels == 0) return;
    AudioDevice device;
    // id is the server's index. uid is the name that bind and findSource look up by.
    device.id = info->index;
    device.uid = info->name ? info->name : "";
    device.name = info->description && *info->description ? info->description : "(unnamed)";
    device.inputChannels = info->sample_spec.channels;
    list->devices.push_back(std::move(device));
}

struct FoundSource {
    std::uint32_t index;
    pa_sample_spec sampleSpec;
    bool monitor;  // carries what an output plays: never recorded as a microphone
};

// Filled by lookUpSource. found stays empty when the server reports no source by that name.
struct SourceLookup {
    pa_threaded_mainloop* loop;
    std::optional<FoundSource> found;
};

void lookUpSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* lookup = static_cast<SourceLookup*>(userdata);
    if (eol) {
        signalOf(lookup->loop);
        return;
    }
    // Each call overwrites found, so the last entry seen before eol is the one kept.
    if (info) lookup->found = FoundSource{info->index, info->sample_spec, info->monitor_of_sink != PA_INVALID_INDEX};
}

// The caller holds the connection's lock. An unknown name, a failed query and a timeout all return
// nothing, so callers cannot tell these apart.
std::optional<FoundSource> findSource(PulseConnection& c, const std::string& name) {
    SourceLookup lookup{c.loop(), {}};
    if (!c.await(pa_context_get_source_info_by_name(c.context(), name.c_str(), lookUpSource, &lookup)))
        return std::nullopt;
    return lookup.found;
}

// The caller holds the lock. A failed or timed-out list throws the context's last error instead of
// returning a partial list.
std::vector<AudioDevice> listSources(PulseConnection& c) {
    SourceList list{c.loop(), {}};
    if (!c.await(pa_context_get_source_info_list(c.context(), collectSource, &list)))
        throw c.lastError("listing the sound server's inputs");
    return std::move(list.devices);
}

// Records from one named source. bind chooses source_, format reports that source's format, and
// start opens the stream; stop and the destructor release everything. It uses its own connection,
// separate from PulseAudioSystem's.
class PulseInput : public AudioInput {
public:
    explicit PulseInput(PulseOptions options) : options_(std::move(options)) {}
    ~PulseInput() override { stop(); }

    // Returns 0, or PA_ERR_NOENTITY when the source is unknown or a monitor; source_ is left
    // unchanged then. A failed connect throws from connection().
    int bind(const AudioDevice& device) override {
        PulseConnection& c = connection();
        PulseConnection::Lock lock(c);
        auto info = findSource(c, device.uid);
        if (!info || info->monitor) return PA_ERR_NOENTITY;
        source_ = device.uid;
        return 0;
    }

    AudioFormat format() override {
        // Never the server's default: that may be a monitor, which records what the computer plays.
        if (!source_) return {};
        PulseConnection& c = connection();
        PulseConnection::Lock lock(c);
        auto info = findSource(c, *source_);
        // Reports the source's own format, not the stream's. For a stereo 44100 Hz source this
        // says 2 channels at 44100, while start records mono float32 at 48000.
        return info && !info->monitor ? formatOf(info->sampleSpec) : AudioFormat{};
    }

    void start(BufferHandler onBuffer, EndedHandler onEnded) override {
        if (!source_)
            throw AudioSystemError(AudioSystemError::Kind::failed, "no input was chosen to record from",
                                   PA_ERR_INVALID);
        PulseConnection& c = connection();
        PulseConnection::Lock lock(c);
        // A second start while a stream exists returns without replacing the handlers.
        if (stream_) return;
        handler_ = std::move(onBuffer);
        onEnded_ = std::move(onEnded);
        // Reset so that a failure while connecting is thrown from here, not reported through
        // onEnded.
        ready_ = false;

        pa_channel_map map;
        pa_channel_map_init_mono(&map);
        // streamFormat_ is attached to every buffer onRead delivers: float32, 48000 Hz, one
        // channel.
        streamFormat_ = formatOf(sampleSpec_);
        stream_ = pa_stream_new(c.context(), "Microphone", &sampleSpec_, &map);
        if (!stream_) throw c.lastError("creating the record stream");
        pa_stream_set_state_callback(stream_, onState, this);
        pa_stream_set_read_callback(stream_, onRead, this);

        pa_buffer_attr attr;
        // -1 leaves these sizes to the server; only fragsize is set.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = kFragmentBytes;
        // Not moved when the source goes away: the server would move it to its
        // default, which may be a monitor. The stream ends and says so instead.
        if (pa_stream_connect_record(stream_, source_->c_str(), &attr,
                                     pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
            auto error = c.lastError("connecting the record stream");
            dropStream();
            throw error;
        }
        // Called with the lock held. The wait inside releases it, so the loop can run onState,
        // which signals on every state change.
        bool settled = c.waitUntil(
            [&] {
                auto state = pa_stream_get_state(stream_);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            c.timeout());
        // A timeout gets its own PA_ERR_TIMEOUT error, and a failed stream gets the context's last
        // error. Either way dropStream leaves stream_ null, so a later start can try again.
        if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
            auto error = settled ? c.lastError("starting the record stream")
                                 : AudioSystemError(AudioSystemError::Kind::failed,
                                                    "the sound server did not start the record stream in time",
                                                    PA_ERR_TIMEOUT);
            dropStream();
            throw error;
        }
    }

    void stop() override {
        // Nothing to release when no connection was ever made, or after an earlier stop.
        if (!connection_) return;
        {
            PulseConnection::Lock lock(*connection_);
            // The lock's scope ends before the reset, because closing the connection stops the
            // loop's thread, which must not be done while holding its lock.
            dropStream();
        }
        // Ends the capture thread; after this nothing can call the handler.
        connection_.reset();
    }

private:
    // Made on first need by bind, format or start. A failed connect throws and leaves connection_
    // empty, so the next call tries again. A connection that later dies is not replaced here.
    PulseConnection& connection() {
        if (!connection_) connection_ = std::make_unique<PulseConnection>(options_.server, options_.timeout, "tessavane.mic");
        return *connection_;
    }

    // The caller holds the lock. Clearing the callbacks first keeps them from running on a stream
    // being freed, and clearing onEnded_ means stop never reports an end. Only a stream still
    // creating or ready is disconnected.
    void dropStream() {
        if (!stream_) return;
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        onEnded_ = nullptr;
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // On the main loop's thread, with its lock held.
    static void onState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseInput*>(userdata);
        const auto state = pa_stream_get_state(stream);
        // ready_ is set back to false only by start.
        if (state == PA_STREAM_READY) self->ready_ = true;
        // A stream that never became ready is start()'s failure, not an end.
        if (!PA_STREAM_IS_GOOD(state) && self->ready_ && self->onEnded_) {
            // Moved out and cleared before the call, so an end is reported at most once even if
            // more state changes follow.
            auto onEnded = std::move(self->onEnded_);
            self->onEnded_ = nullptr;
            onEnded(endOf(pa_stream_get_context(stream)));
        }
        // Wakes start's waitUntil on every state change.
        signalOf(self->connection_->loop());
    }

    // A context that is no longer good gives noServer. PA_ERR_KILLED or PA_ERR_NOENTITY gives
    // inputGone. Any other code goes through errorFor.
    static AudioSystemError endOf(pa_context* context) {
        const int code = pa_context_errno(context);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            return AudioSystemError(AudioSystemError::Kind::noServer, pa_strerror(code), code);
        // The server kills a stream that may not move when its source goes.
        if (code == PA_ERR_KILLED || code == PA_ERR_NOENTITY)
            return AudioSystemError(AudioSystemError::Kind::inputGone, pa_strerror(code), code);
        return errorFor(code, "the record stream ended");
    }

    static void onRead(pa_stream* stream, size_t, void* userdata) {
        auto* self = static_cast<PulseInput*>(userdata);
        // For the mono float32 spec this is 4 bytes, so a 3840-byte fragment gives 960 frames.
        const std::size_t frameBytes = pa_frame_size(&self->sampleSpec_);
        // Bounded: each pass takes one fragment off the stream's queue.
        for (int pass = 0; pass < 64 && pa_stream_readable_size(stream) > 0; ++pass) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // On a peek failure or an empty queue the callback ends without a drop. A hole still
            // reaches pa_stream_drop below, since holes must also be taken off the queue.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            if (data) {  // no data with a length is a hole: nothing was recorded there
                // The pointer is the server's memory and holds only until pa_stream_drop. A
                // trailing partial frame is not counted.
                AudioBuffer buffer{data, bytes / frameBytes, self->streamFormat_};
                if (buffer.frames > 0 && self->handler_) self->handler_(buffer);
            }
            pa_stream_drop(stream);
        }
    }

    PulseOptions options_;
    std::unique_ptr<PulseConnection> connection_;
    std::optional<std::string> source_;
    pa_stream* stream_ = nullptr;
    BufferHandler handler_;
    EndedHandler onEnded_;
    bool ready_ = false;  // the stream has run, so a failure from now on is an end
    // What the stream asks for; the server converts from the source's own format.
    pa_sample_spec sampleSpec_{PA_SAMPLE_FLOAT32NE, kRate, 1};
    // Set by start from sampleSpec_ and read by onRead.
    AudioFormat streamFormat_;
};

// Filled by defaultInputID's callback. sourceName stays empty when the server names no default
// source or an empty one.
struct ServerDefault {
    pa_threaded_mainloop* loop;
    bool answered = false;
    std::optional<std::string> sourceName;
};

}  // namespace

PulseAudioSystem::PulseAudioSystem(PulseOptions options) : options_(std::move(options)) {}
PulseAudioSystem::~PulseAudioSystem() = default;

// mutex_ keeps two callers from both building a connection. Callers still holding the old
// shared_ptr keep it until they let go. If the new connect throws, connection_ stays empty.
std::shared_ptr<PulseConnection> PulseAudioSystem::connection() {
    std::lock_guard guard(mutex_);
    if (!connection_ || !connection_->alive()) {
        // Released before the new one is built, so when this was the last owner its loop thread
        // stops first.
        connection_.reset();
        connection_ = std::make_shared<PulseConnection>(options_.server, options_.timeout, "tessavane.audio");
    }
    return connection_;
}

std::vector<AudioDevice> PulseAudioSystem::inputDevices() {
    auto c = connection();
    // Held for the whole listing, so the loop's callbacks run only while await waits.
    PulseConnection::Lock lock(*c);
    return listSources(*c);
}

std::optional<std::uint32_t> PulseAudioSystem::defaultInputID() {
    auto c = connection();
    PulseConnection::Lock lock(*c);
    ServerDefault result{c->loop(), false, std::nullopt};
    // Captures nothing, so it converts to the plain function pointer the C API takes.
    auto answer = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* r = static_cast<ServerDefault*>(userdata);
        r->answered = true;
        if (info && info->default_source_name && *info->default_source_name) r->sourceName = info->default_source_name;
        signalOf(r->loop);
    };
    // A failed or timed-out query throws. A server that simply names no default source returns
    // nothing.
    if (!c->await(pa_context_get_server_info(c->context(), answer, &result)))
        throw c->lastError("asking the sound server for its default input");
    if (!result.sourceName) return std::nullopt;
    // A second round trip under the same lock, to turn the name into an index and to reject a
    // monitor.
    auto info = findSource(*c, *result.sourceName);
    // A monitor as the default is no default: it would record what the computer plays.
    if (!info || info->monitor) return std::nullopt;
    return info->index;
}

// Only access denial counts as not allowed. PA_ERR_AUTHKEY becomes accessDenied and returns false.
// PA_ERR_CONNECTIONREFUSED becomes noServer and still returns true.
bool PulseAudioSystem::recordingAllowed() {
    try {
        connection();
        return true;
    } catch (const AudioSystemError& e) {
        return e.kind != AudioSystemError::Kind::accessDenied;
    }
}

// Each input gets a copy of the options and later makes its own connection.
std::unique_ptr<AudioInput> PulseAudioSystem::makeInput() { return std::make_unique<PulseInput>(options_); }

}  // namespace tessavane::platform::pulse
