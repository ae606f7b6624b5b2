// The writer's workers take frames in queue order, encode them in parallel and then wait for
// their turn to write, so the output order is the queue order whatever the encoding times. The
// queue is bounded, which bounds the memory the frame copies take.
#include "tools/capture/FrameWriter.h"

#include "platform/system/FileSystem.h"
#include "platform/system/PngFile.h"
#include "platform/system/WholeFile.h"

#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// zlib's fastest level: the stream only has to cross to another process once.
constexpr int STREAM_COMPRESSION_LEVEL = 1;

// One queued frame on its way to a worker; sequence is its place in the queue, counted from 0, and
// decides when it may be written.
struct FrameTask {
    int64_t sequence;
    std::vector<uint8_t> rgb;
    std::string pngPath;
    bool streamPixels;
};

} // namespace

struct FrameWriter {
    int width = 0;
    int height = 0;
    std::FILE* stream = nullptr;
    std::vector<std::thread> workers;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<FrameTask> queue;
    int64_t queued = 0;    // frames queued so far
    int64_t written = 0;   // frames whose turn to write has passed
    size_t capacity = 0;   // frames queued or being encoded at most
    bool stopping = false; // no more frames will come
    std::string failure;   // the first output that failed; "" while none did
    int failureError = 0;  // the system's error number of that failure (EIO when none said)
};

namespace {

// The record of a frame: header and payload.
std::vector<uint8_t> EncodeRecord(const std::vector<uint8_t>& rgb, bool pixels) {
    std::vector<uint8_t> record(FRAME_RECORD_HEADER_BYTES);
    uLongf size = 0;
    if (pixels) {
        // compress2 takes the room available in size and leaves the length used there, hence the
        // worst-case allocation first and the trim afterwards.
        size = compressBound(static_cast<uLong>(rgb.size()));
        record.resize(FRAME_RECORD_HEADER_BYTES + size);
        if (compress2(record.data() + FRAME_RECORD_HEADER_BYTES, &size, rgb.data(),
                      static_cast<uLong>(rgb.size()), STREAM_COMPRESSION_LEVEL) != Z_OK) {
            // An empty vector can only mean failure, as even a completion record has its four
            // header bytes.
            return {};
        }
        record.resize(FRAME_RECORD_HEADER_BYTES + size);
    }
    for (size_t i = 0; i < FRAME_RECORD_HEADER_BYTES; ++i) {
        // Lowest byte first: a payload of 258 bytes gives 2, 1, 0, 0, and a completion record
        // gives four zeros.
        record[i] = static_cast<uint8_t>((size >> (8 * i)) & 0xFF);
    }
    return record;
}

void RunWorker(FrameWriter* writer) {
    std::unique_lock<std::mutex> hold(writer->lock);
    for (;;) {
        writer->changed.wait(hold, [&] { return !writer->queue.empty() || writer->stopping; });
        if (writer->queue.empty()) {
            return;
        }
        FrameTask task = std::move(writer->queue.front());
        writer->queue.pop_front();
        const bool skip = !writer->failure.empty();
        hold.unlock();

        std::vector<uint8_t> png;
        std::vector<uint8_t> record;
        if (!skip && !task.pngPath.empty()) {
            png = EncodePng(task.rgb.data(), writer->width, writer->height);
        }
        if (!skip && writer->stream != nullptr) {
            record = EncodeRecord(task.rgb, task.streamPixels);
        }

        hold.lock();
        writer->changed.wait(hold, [&] { return writer->written == task.sequence; });
        if (writer->failure.empty()) {
            // Only the frame whose turn it is writes, so the lock need not be held for it.
            hold.unlock();
            std::string failed;
            int error = 0;
            if (!task.pngPath.empty()) {
                error = png.empty() ? EINVAL
                                    : WriteWholeFile(task.pngPath.c_str(), png.data(), png.size());
                failed = error != 0 ? task.pngPath : std::string();
            }
            errno = 0;
            if (failed.empty() && writer->stream != nullptr &&
                (record.empty() ||
                 std::fwrite(record.data(), 1, record.size(), writer->stream) != record.size() ||
                 std::fflush(writer->stream) != 0)) {
                failed = "the frame stream";
                error = errno != 0 ? errno : EIO;
            }
            hold.lock();
            if (!failed.empty() && writer->failure.empty()) {
                writer->failure = failed;
                writer->failureError = error;
            }
        }
        ++writer->written;
        writer->changed.notify_all();
    }
}

} // namespace

FrameWriter* StartFrameWriter(int threads, int width, int height, std::FILE* stream) {
    FrameWriter* writer = new FrameWriter;
    writer->width = width;
    writer->height = height;
    writer->stream = stream;
    const int count = threads < 1 ? 1 : threads;
    // With 3 workers, 6 frames may be pending: up to 3 being encoded and the others ready to
    // follow.
    writer->capacity = static_cast<size_t>(count) * 2;
    for (int i = 0; i < count; ++i) {
        writer->workers.emplace_back(RunWorker, writer);
    }
    return writer;
}

bool QueueFrame(FrameWriter* writer, const uint8_t* rgb, const std::string& pngPath,
                bool streamPixels) {
    const size_t bytes = static_cast<size_t>(writer->width) * writer->height * 3;
    FrameTask task{0, std::vector<uint8_t>(rgb, rgb + bytes), pngPath, streamPixels};
    std::unique_lock<std::mutex> hold(writer->lock);
    writer->changed.wait(hold, [&] {
        // The difference also counts frames that are encoded but still awaiting their turn. A
        // failure ends the wait too, so the caller learns of it.
        return static_cast<size_t>(writer->queued - writer->written) < writer->capacity ||
               !writer->failure.empty();
    });
    if (!writer->failure.empty()) {
        return false;
    }
    // Numbering and pushing under one hold of the lock keeps sequence equal to the queue order.
    task.sequence = writer->queued++;
    writer->queue.push_back(std::move(task));
    writer->changed.notify_all();
    return true;
}

bool FinishFrameWriter(FrameWriter* writer, std::string& failedPath, int* failedError) {
    {
        std::lock_guard<std::mutex> hold(writer->lock);
        writer->stopping = true;
    }
    writer->changed.notify_all();
    for (std::thread& worker : writer->workers) {
        worker.join();
    }
    failedPath = writer->failure;
    if (failedError != nullptr) {
        *failedError = writer->failureError;
    }
    const bool ok = writer->failure.empty();
    delete writer;
    return ok;
}

int ReadFrameRecord(std::FILE* stream, uint8_t* rgb, size_t frameBytes, bool& hadPixels) {
    const long start = std::ftell(stream);
    unsigned char header[FRAME_RECORD_HEADER_BYTES];
    if (std::fread(header, 1, sizeof header, stream) != sizeof header) {
        // The end-of-file state is cleared and the position restored so that a later call can read
        // the record again once more bytes have arrived.
        std::clearerr(stream);
        std::fseek(stream, start, SEEK_SET);
        return 0;
    }
    uint32_t size = 0;
    for (size_t i = 0; i < FRAME_RECORD_HEADER_BYTES; ++i) {
        size |= static_cast<uint32_t>(header[i]) << (8 * i);
    }
    hadPixels = size > 0;
    if (size == 0) {
        return 1;
    }
    // EncodeRecord never produces a payload above this bound, so a larger size means damage and is
    // rejected before memory is allocated for it.
    if (size > compressBound(static_cast<uLong>(frameBytes))) {
        return -1;
    }
    std::vector<uint8_t> payload(size);
    if (std::fread(payload.data(), 1, size, stream) != size) {
        std::clearerr(stream);
        std::fseek(stream, start, SEEK_SET);
        return 0;
    }
    uLongf unpacked = static_cast<uLongf>(frameBytes);
    // A payload that unpacks to fewer bytes than a frame is damaged too; rgb may then already be
    // partly overwritten.
    if (uncompress(rgb, &unpacked, payload.data(), size) != Z_OK || unpacked != frameBytes) {
        return -1;
    }
    return 1;
}
