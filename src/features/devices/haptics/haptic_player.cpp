/*
 * Plays wire haptic blocks on a controller's audio sink, whose last two channels drive the
 * actuators. play opens the stream on demand, waiting retryInterval_ after a failed start. It pads
 * lost blocks with silence and pushes each frame's last two channels into a stereo ring. render is
 * the callback handed to the stream: it holds output silent until kStartThreshold frames are
 * buffered, then writes the ring into the haptic channel pair and zeroes every other channel.
 * ring_ guards the ring, info_ the name, error and timing, and counters_ the statistics.
 */
#include "features/devices/haptics/haptic_player.h"

#include <algorithm>
#include <string>
#include <utility>

#include "text/l.h"

namespace tessavane {
namespace {

// A missing server gets a fixed message; otherwise the text is "step: code", followed by what()
// when it is not empty.
std::string describe(const platform::HapticOutputError& error) {
    if (error.kind == platform::HapticOutputError::Kind::noServer) return L::t("haptics.error.noSoundServer");
    std::string text = error.step + ": " + std::to_string(error.code);
    if (*error.what()) text += " (" + std::string(error.what()) + ")";
    return text;
}

}  // namespace

HapticPlayer::HapticPlayer(std::shared_ptr<platform::HapticOutputSystem> audio, int vendorID, int productID,
                           std::int64_t locationID, std::optional<std::string> usbDevicePath,
                           std::chrono::milliseconds retryInterval, Now now)
    : audio_(std::move(audio)),
      vendorID_(vendorID),
      productID_(productID),
      locationID_(locationID),
      usbDevicePath_(std::move(usbDevicePath)),
      retryInterval_(retryInterval),
      now_(std::move(now)),
      samples_(new float[2 * kRingFrames]()) {}

HapticPlayer::~HapticPlayer() { closeStream(); }

// Only sinks with the same IDs and more than one channel qualify. A matching USB path wins;
// otherwise the first qualifying sink is used, which is also the result when no path is given.
const platform::HapticSink* HapticPlayer::match(const std::vector<platform::HapticSink>& sinks, int vendorID,
                                                int productID, const std::optional<std::string>& usbDevicePath) {
    const platform::HapticSink* fallback = nullptr;
    for (const auto& sink : sinks) {
        if (sink.vendorID != vendorID || sink.productID != productID) continue;
        if (sink.channels <= 1) continue;
        if (usbDevicePath && sink.usbDevicePath == usbDevicePath) return &sink;
        if (!fallback) fallback = &sink;
    }
    return fallback;
}

std::optional<HapticPlayer::Output> HapticPlayer::find(platform::HapticOutputSystem& audio, int vendorID,
                                                        int productID,
                                                        const std::optional<std::string>& usbDevicePath) {
    // Any HapticOutputError from listing sinks ends as nothing found.
    try {
        auto sinks = audio.sinks();
        if (const auto* sink = match(sinks, vendorID, productID, usbDevicePath))
            return Output{sink->id, sink->name.value_or("DualSense"), sink->channels};
    } catch (const platform::HapticOutputError&) {
    }
    return std::nullopt;
}

void HapticPlayer::setError(std::optional<std::string> error) {
    std::lock_guard guard(info_);
    lastError_ = std::move(error);
}

bool HapticPlayer::start() {
    std::vector<platform::HapticSink> sinks;
    try {
        sinks = audio_->sinks();
    } catch (const platform::HapticOutputError& error) {
        setError(describe(error));
        return false;
    }
    const platform::HapticSink* sink = match(sinks, vendorID_, productID_, usbDevicePath_);
    if (!sink) {
        setError(L::t("haptics.error.noAudioDevice"));
        return false;
    }

    // The actuators are always the last two channels of the card.
    outputChannels_ = sink->channels < 3 ? 2 : sink->channels;
    firstHapticChannel_ = sink->channels < 3 ? 0 : sink->channels - 2;
    {
        std::lock_guard guard(info_);
        deviceName_ = sink->name.value_or("DualSense");
    }
    try {
        stream_ = audio_->open(*sink, outputChannels_, *this);
    } catch (const platform::HapticOutputError& error) {
        setError(describe(error));
        return false;
    }
    std::lock_guard guard(info_);
    lastError_.reset();
    playing_ = true;
    return true;
}

bool HapticPlayer::play(const Wire::Haptics::Block& block) {
    const int channels = block.channels;
    // A block needs at least two channels and one full frame.
    if (channels <= 1 || block.samples.size() < static_cast<std::size_t>(channels)) return false;

    if (stream_ && stream_->failed()) {
        // The sound card went away under us (unplugged, or the server restarted):
        // let this block try a fresh stream, as after a failed start.
        closeStream();
        resetRing();
    }
    bool started = false;
    if (!stream_) {
        // Within retryInterval_ of the last failed start, blocks are dropped without another
        // attempt.
        if (failedAt_ && now_() - *failedAt_ < retryInterval_) return false;
        if (!start()) {
            // Taken after the attempt, which may itself have waited on the sound server.
            failedAt_ = now_();
            return false;
        }
        failedAt_.reset();
        started = true;
    }

    {
        std::lock_guard guard(info_);
        lastBlockAt_ = now_();
    }
    // The gap is measured from the previous index, so it must be filled before lastIndex_ moves
    // on.
    fillGap(block.index);
    lastIndex_ = block.index;

    const std::size_t frames = block.samples.size() / static_cast<std::size_t>(channels);
    const std::int16_t* s = block.samples.data();
    bool dropped = false;
    bool warm = false;
    {
        std::lock_guard guard(ring_);
        for (std::size_t f = 0; f < frames; ++f) {
            const std::int16_t* frame = s + f * static_cast<std::size_t>(channels);
            // Only the last two channels of each frame are kept, scaled from int16 to the range −1
            // to just under 1.
            if (!push(frame[channels - 2] / 32768.0f, frame[channels - 1] / 32768.0f)) dropped = true;
        }
        // Only play ends the filling phase; render sets it again on an underrun.
        if (buffered_ >= kStartThreshold) filling_ = false;
        warm = warmedUp_;
    }
    {
        std::lock_guard guard(counters_);
        ++blocksPlayed_;
        // Overflow counts only once render has warmed up, because the warm-up itself discards the
        // backlog.
        if (warm && dropped) ++blocksDropped_;
    }
    // Returns true only when this call opened the stream.
    return started;
}

void HapticPlayer::fillGap(std::uint32_t index) {
    if (!lastIndex_) return;
    // Unsigned: a repeat, an older block and the wrap from 0xFFFFFFFF to 0 all fill nothing.
    const std::uint32_t next = *lastIndex_ + 1;
    // With last 10 and index 13, next is 11 < 13, so the gap is 2. Blocks 11 and 12 count as lost
    // and are replaced by 2 × kFramesPerMissingBlock silent frames. Gaps above kMaxFilledGap are
    // neither counted nor filled.
    if (!(next < index)) return;
    const std::uint32_t gap = index - *lastIndex_ - 1;
    if (gap < 1 || gap > kMaxFilledGap) return;
    {
        std::lock_guard guard(counters_);
        blocksLost_ += gap;
    }
    std::lock_guard guard(ring_);
    for (std::uint32_t i = 0; i < gap * kFramesPerMissingBlock; ++i) push(0, 0);
}

// The caller holds ring_. At the high-water mark the oldest frame is dropped to make room, so the
// newest frames survive and false is returned.
bool HapticPlayer::push(float left, float right) {
    bool kept = true;
    if (buffered_ >= kHighWaterMark) {
        readIndex_ = (readIndex_ + 1) % kRingFrames;
        --buffered_;
        kept = false;
    }
    samples_[2 * writeIndex_] = left;
    samples_[2 * writeIndex_ + 1] = right;
    writeIndex_ = (writeIndex_ + 1) % kRingFrames;
    ++buffered_;
    return kept;
}

void HapticPlayer::render(float* out, std::size_t frames, int channels) noexcept {
    if (!out || channels <= 0) return;
    const std::size_t width = static_cast<std::size_t>(channels);
    ring_.lock();
    if (!warmedUp_) {
        // Drop what piled up while the output was starting.
        warmedUp_ = true;
        if (buffered_ > kStartThreshold) {
            // Skips the oldest excess frames: if buffered_ is 4000 above kStartThreshold, the read
            // index advances 4000.
            readIndex_ = (readIndex_ + buffered_ - kStartThreshold) % kRingFrames;
            buffered_ = kStartThreshold;
        }
    }
    if (filling_ || buffered_ == 0) {
        // A ring that was playing and ran dry exactly at the end of the last
        // render is an underrun too: refill before playing again.
        const bool ranDry = !filling_;
        filling_ = true;
        // The lock is released before zeroing the output, so play is not held up by it.
        ring_.unlock();
        std::fill(out, out + frames * width, 0.0f);
        if (ranDry) {
            std::lock_guard guard(counters_);
            ++underruns_;
        }
        return;
    }
    const int left = firstHapticChannel_;
    // When the pair lies outside the stream's channels, the output stays silent but the ring is
    // still consumed.
    const bool fits = left + 1 < channels;
    bool underrun = false;
    for (std::size_t f = 0; f < frames; ++f) {
        float l = 0, r = 0;
        if (buffered_ > 0) {
            l = samples_[2 * readIndex_];
            r = samples_[2 * readIndex_ + 1];
            readIndex_ = (readIndex_ + 1) % kRingFrames;
            --buffered_;
        } else {
            underrun = true;
        }
        float* frame = out + f * width;
        std::fill(frame, frame + width, 0.0f);
        if (fits) {
            frame[left] = l;
            frame[left + 1] = r;
        }
    }
    // An underrun part-way through sends the ring back to filling.
    if (underrun) filling_ = true;
    ring_.unlock();
    if (underrun) {
        std::lock_guard guard(counters_);
        ++underruns_;
    }
}

void HapticPlayer::closeStream() {
    // The stream's destructor waits out a render in progress, so once it is
    // gone nothing reads the ring behind our back.
    stream_.reset();
    std::lock_guard guard(info_);
    playing_ = false;
}

void HapticPlayer::stop() {
    closeStream();
    // Forgetting the last index keeps the first block after a restart from counting as a gap.
    lastIndex_.reset();
    {
        std::lock_guard guard(info_);
        lastBlockAt_.reset();
    }
    resetRing();
}

void HapticPlayer::resetRing() {
    std::lock_guard guard(ring_);
    // warmedUp_ is cleared too, so the next render trims any backlog again.
    readIndex_ = writeIndex_ = buffered_ = 0;
    filling_ = true;
    warmedUp_ = false;
}

// The two locks are taken one after the other, so the device fields and the counters may come from
// different moments.
HapticPlayer::Status HapticPlayer::status() const {
    Status s;
    {
        std::lock_guard guard(info_);
        s.deviceName = deviceName_;
        s.playing = playing_;
        s.lastError = lastError_;
    }
    std::lock_guard guard(counters_);
    s.blocksPlayed = blocksPlayed_;
    s.blocksLost = blocksLost_;
    s.underruns = underruns_;
    s.blocksDropped = blocksDropped_;
    return s;
}

bool HapticPlayer::isPlaying() const {
    std::lock_guard guard(info_);
    return playing_;
}

std::optional<HapticPlayer::Clock::time_point> HapticPlayer::lastBlockAt() const {
    std::lock_guard guard(info_);
    return lastBlockAt_;
}

}  // namespace tessavane
