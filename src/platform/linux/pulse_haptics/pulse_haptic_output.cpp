/*
 * Plays haptic signals through the sound server's sinks. PulseHapticOutput keeps one shared
 * connection, replaces it when it is no longer ready and counts each attempt. It lists sinks with
 * their USB IDs and the USB device found through sysfs, and opens streams on them. Each
 * PulseHapticStream holds the connection it was opened on and connects a float32 playback stream
 * to the named sink using the sink's own channel map. Whenever the server asks for data, the
 * renderer fills the server's buffer in place. A failed state marks the stream failed, and each
 * underflow adds to a counter shared with the output.
 */
#include "platform/linux/pulse_haptics/pulse_haptic_output.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <utility>

#include "platform/linux/pulse/pulse_connection.h"
#include "platform/linux/pulse_haptics/usb_sound_card.h"

namespace tessavane::platform::pulse {
namespace {

constexpr const char* kThreadName = "tessavane.haptics";

// noServer stays noServer, and every other kind, access denial included, becomes failed. The step
// is always reported as pa_context_connect.
std::unique_ptr<PulseConnection> connect(const std::optional<std::string>& server, std::chrono::milliseconds timeout) {
    try {
        return std::make_unique<PulseConnection>(server, timeout, kThreadName);
    } catch (const AudioSystemError& error) {
        auto kind = error.kind == AudioSystemError::Kind::noServer ? HapticOutputError::Kind::noServer
                                                                   : HapticOutputError::Kind::failed;
        throw HapticOutputError(kind, "pa_context_connect", error.code, error.what());
    }
}

// A failed error carrying the library's message for the code.
HapticOutputError failure(const std::string& step, int code) {
    return HapticOutputError(HapticOutputError::Kind::failed, step, code, pa_strerror(code));
}

// The first key with a non-empty value wins, so later spellings are only fallbacks.
std::optional<std::string> property(const pa_proplist* list, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const char* value = pa_proplist_gets(list, key);
        if (value && *value) return std::string(value);
    }
    return std::nullopt;
}

// Pointers to sinks()' own locals, valid only while sinks() waits on the listing.
struct Listing {
    std::vector<HapticSink>* sinks;
    const std::filesystem::path* sysfsRoot;
};

void addSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    // The end-of-list call and a call without info add nothing.
    if (eol || !info) return;
    auto* listing = static_cast<Listing*>(userdata);
    HapticSink sink;
    // id is the sink's server name, which open later passes to the stream. name is left as it was
    // when there is no description.
    sink.id = info->name ? info->name : "";
    if (info->description && *info->description) sink.name = info->description;
    sink.channels = info->sample_spec.channels;
    // PulseAudio writes "054c"; PipeWire's server writes "0x054c" and dashes in some keys.
    if (auto v = property(info->proplist, {"device.vendor.id"})) sink.vendorID = parseUSBID(*v);
    if (auto p = property(info->proplist, {"device.product.id"})) sink.productID = parseUSBID(*p);
    // sysfsRoot_ is passed on, so the USB device is looked up in whichever sysfs tree the output
    // was given.
    sink.usbDevicePath =
        usbDeviceOfSoundCard(property(info->proplist, {"sysfs.path", "device.sysfs.path"}),
                             property(info->proplist, {"device.bus_path", "device.bus-path"}), *listing->sysfsRoot);
    listing->sinks->push_back(std::move(sink));
}

class PulseHapticStream : public HapticStream {
public:
    // The renderer is held by reference and must outlive the stream. A failed start is closed
    // here, because the destructor does not run when a constructor throws.
    PulseHapticStream(std::shared_ptr<PulseConnection> connection, const std::string& sinkName, int channels,
                      HapticRenderer& renderer, std::shared_ptr<std::atomic<std::uint64_t>> lateWrites)
        : connection_(std::move(connection)), renderer_(renderer), channels_(channels), lateWrites_(std::move(lateWrites)) {
        try {
            start(sinkName);
        } catch (...) {
            close();
            throw;
        }
    }
    ~PulseHapticStream() override { close(); }

    bool failed() const override { return failed_.load(std::memory_order_relaxed); }

private:
    void start(const std::string& sinkName) {
        PulseConnection::Lock lock(*connection_);
        pa_context* context = connection_->context();

        // The sink's own channel map, so that no remapping moves the
        // actuator pair off the card's last two channels.
        struct Query {
            pa_channel_map map{};
            bool found = false;
        } query;
        // The callback copies the sink's map. A call with eol or without info changes nothing, so
        // found stays false for an unknown sink.
        pa_operation* op = pa_context_get_sink_info_by_name(
            context, sinkName.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                if (eol || !info) return;
                auto* q = static_cast<Query*>(userdata);
                q->map = info->channel_map;
                q->found = true;
            },
            &query);
        // A failed query, a timeout and an unknown sink are all reported as PA_ERR_NOENTITY.
        if (!connection_->await(op) || !query.found) throw failure("pa_context_get_sink_info_by_name", PA_ERR_NOENTITY);

        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(kHapticSampleRate),
                            static_cast<std::uint8_t>(channels_)};
        pa_channel_map map = query.map;
        // When the sink's map has a different count, a new map of channels_ positions is made in
        // its place.
        if (map.channels != channels_) pa_channel_map_init_extend(&map, channels_, PA_CHANNEL_MAP_AUX);
        stream_ = pa_stream_new(context, "Tessavane haptics", &spec, &map);
        if (!stream_) throw failure("pa_stream_new", pa_context_errno(context));
        // channels times 4 bytes, so 4 channels give 16-byte frames.
        frameBytes_ = pa_frame_size(&spec);

        pa_stream_set_state_callback(stream_, onState, this);
        pa_stream_set_write_callback(stream_, onWrite, this);
        pa_stream_set_underflow_callback(stream_, onUnderflow, this);

        const auto latency = static_cast<pa_usec_t>(PulseHapticOutput::kTargetLatency.count());
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // tlength is the target latency in bytes, and minreq is a quarter of it, so the server
        // asks for more each time a quarter has drained.
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(latency, &spec));
        // Start at once and never wait for a refill: the player renders its own silence.
        attr.prebuf = 0;
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(latency / 4, &spec));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // DONT_MOVE keeps the stream off any other sink when this one goes. NO_REMAP and NO_REMIX
        // keep each channel as written.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                    PA_STREAM_NO_REMAP_CHANNELS | PA_STREAM_NO_REMIX_CHANNELS);
        if (pa_stream_connect_playback(stream_, sinkName.c_str(), &attr, flags, nullptr, nullptr) < 0)
            throw failure("pa_stream_connect_playback", pa_context_errno(context));
        bool settled = connection_->waitUntil(
            [&] {
                auto state = pa_stream_get_state(stream_);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            connection_->timeout());
        // A timeout reports PA_ERR_TIMEOUT. A stream that reached a failed state reports the
        // context's error.
        if (!settled) throw failure("pa_stream_connect_playback", PA_ERR_TIMEOUT);
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            throw failure("pa_stream_connect_playback", pa_context_errno(context));
    }

    // Leaves connection_ empty, so a second call does nothing.
    void close() {
        if (!connection_) return;
        {
            // Callbacks run with the loop's lock held: once they are cleared
            // under it, none of this stream's can be running or start.
            PulseConnection::Lock lock(*connection_);
            if (stream_) {
                pa_stream_set_write_callback(stream_, nullptr, nullptr);
                pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
        }
        // Drops this stream's share. The connection closes only once the output and every stream
        // holding it have let go.
        connection_.reset();
    }

    static void onState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseHapticStream*>(userdata);
        auto state = pa_stream_get_state(stream);
        // failed_ is never set back to false.
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            self->failed_.store(true, std::memory_order_relaxed);
        // Wakes start's wait on every state change.
        pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    }

    // The server ran out before our write came: this process was late, not the player's ring
    // (an empty ring is written as silence).
    static void onUnderflow(pa_stream*, void* userdata) {
        static_cast<PulseHapticStream*>(userdata)->lateWrites_->fetch_add(1, std::memory_order_relaxed);
    }

    // The server asks for more; the player fills the server's own buffer in place.
    static void onWrite(pa_stream* stream, std::size_t requested, void* userdata) {
        auto* self = static_cast<PulseHapticStream*>(userdata);
        // Goes on while at least one whole frame is still asked for.
        while (requested >= self->frameBytes_) {
            void* data = nullptr;
            std::size_t bytes = requested;
            // The server may hand out fewer bytes than asked, in which case the loop takes more
            // until requested is spent.
            if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) return;
            // A trailing partial frame is left unwritten.
            std::size_t frames = bytes / self->frameBytes_;
            if (frames == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            // The renderer writes frames × channels floats straight into the server's buffer.
            self->renderer_.render(static_cast<float*>(data), frames, self->channels_);
            std::size_t written = frames * self->frameBytes_;
            // Writing the same pointer that pa_stream_begin_write returned hands the buffer over
            // without a copy.
            if (pa_stream_write(stream, data, written, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            // With requested 4096, 16-byte frames and 1024 bytes granted: 64 frames are written,
            // and 3072 remain for the next pass.
            requested = written >= requested ? 0 : requested - written;
        }
    }

    std::shared_ptr<PulseConnection> connection_;
    HapticRenderer& renderer_;
    const int channels_;
    pa_stream* stream_ = nullptr;
    std::size_t frameBytes_ = 0;
    std::atomic<bool> failed_{false};
    const std::shared_ptr<std::atomic<std::uint64_t>> lateWrites_;
};

}  // namespace

PulseHapticOutput::PulseHapticOutput(std::optional<std::string> server, std::filesystem::path sysfsRoot,
                                     std::chrono::milliseconds timeout)
    : server_(std::move(server)), sysfsRoot_(std::move(sysfsRoot)), timeout_(timeout) {}

// connectionLock_ keeps two callers from both connecting. Every new attempt is counted, including
// one that throws.
std::shared_ptr<PulseConnection> PulseHapticOutput::connection() {
    std::lock_guard guard(connectionLock_);
    if (connection_ && connection_->alive()) return connection_;
    // A dropped connection stays with the streams that still hold it; they report themselves failed.
    connection_.reset();
    ++connectionAttempts_;
    connection_ = connect(server_, timeout_);
    return connection_;
}

// The counter is shared with every stream opened, so its count survives closing them.
std::uint64_t PulseHapticOutput::lateWrites() const { return lateWrites_->load(std::memory_order_relaxed); }

int PulseHapticOutput::connectionAttempts() const {
    std::lock_guard guard(connectionLock_);
    return connectionAttempts_;
}

std::vector<HapticSink> PulseHapticOutput::sinks() {
    auto connection = this->connection();
    std::vector<HapticSink> sinks;
    Listing listing{&sinks, &sysfsRoot_};
    // Taken after connection(), whose own mutex guards only connection_. This lock is held through
    // the listing.
    PulseConnection::Lock lock(*connection);
    if (!connection->await(pa_context_get_sink_info_list(connection->context(), addSink, &listing)))
        throw failure("pa_context_get_sink_info_list", pa_context_errno(connection->context()));
    return sinks;
}

std::unique_ptr<HapticStream> PulseHapticOutput::open(const HapticSink& sink, int channels, HapticRenderer& renderer) {
    // Checked before connecting. 0, or more than PA_CHANNELS_MAX, fails as PA_ERR_INVALID.
    if (channels < 1 || channels > static_cast<int>(PA_CHANNELS_MAX)) throw failure("pa_stream_new", PA_ERR_INVALID);
    // Each stream takes the current connection. A stream opened before a reconnect keeps the old
    // one.
    return std::make_unique<PulseHapticStream>(connection(), sink.id, channels, renderer, lateWrites_);
}

}  // namespace tessavane::platform::pulse
