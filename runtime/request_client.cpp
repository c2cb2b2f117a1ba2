// request_client.cpp — requests to other plugins, streamed answer bodies, Yield, the await
// stop and telemetry posts: the type-independent halves of AppModule's request templates.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "binding/host_object.h"
#include "codecs/json.h"
#include "diagnostics/assert.h"
#include "diagnostics/format.h"
#include "diagnostics/log.h"
#include "dispatch/route_table.h"
#include "runtime/module.h"

namespace Tarvik {

namespace {

constexpr uint32_t kStreamPiece = 4096;
// The announced size is a hint from the core: reserve at most this much up front, so that a
// wrong hint cannot ask for gigabytes before a single byte arrived.
constexpr uint32_t kMaxStreamReservation = 64u << 20;
// A larger text is given back to the heap rather than kept for the next body.
constexpr std::size_t kMaxKeptStreamText = 4u << 20;

}  // namespace

namespace ModuleDetail {

// The stream is closed before the release, because closing still reads the response's fields.
HostAnswer::~HostAnswer() {
    closeStream();
    if (response_.release != nullptr) {
        QeResponseRelease release = response_.release;
        release(&response_);
    }
}

// Safe to repeat: the flag is set before the callback runs, so the destructor's call after
// readStreamedBody has already closed the stream does nothing. A response without a read function
// is not a stream and is left alone.
void HostAnswer::closeStream() noexcept {
    if (response_.read != nullptr && !streamClosed_) {
        streamClosed_ = true;
        if (response_.close != nullptr) {
            QeStreamClose close = response_.close;
            close(response_.stream);
        }
    }
}

void awaitFailed(const std::future_error& error) noexcept {
    // The report carries only the code; the cause goes to the log just before it.
    const std::string text = formatText("Caught std::future_error in AppModule::Await: (%1) %2",
                                        error.code().value(), error.what());
    log(kLogError, kGroupDbg, "%s", text.c_str());
    fatalStop(kFatalAwaitException);
}

}  // namespace ModuleDetail

Failure AppModule::requestFailure(uint32_t status, std::string_view tmpl, uint32_t method,
                                  std::string_view path, std::string_view error) {
    return Failure::fromTemplate(status, tmpl, {requestMethodText(method), path, error});
}

// Gathers the named values into one structure and sends that as a single value. An empty list
// still sends a structure, one with no fields.
MaybeType<Failure, Empty> AppModule::SendRequest(uint32_t method, std::string_view path,
                                                 const NamedValues& values) {
    BindingProperty gathered;
    gathered.makeStructure();
    gathered.reserveFields(values.size());
    for (const auto& [name, value] : values) {
        gathered.field(name) = value;
    }
    return SendRequest(method, path, gathered);
}

// Converts the values to host objects, sends them and leaves the core's raw response in answer,
// where answerValue picks it up. On failure too, answer keeps what the core filled in and releases
// it in its destructor.
MaybeType<Failure, Empty> AppModule::sendValues(uint32_t method, std::string_view path,
                                                std::span<const BindingProperty> values,
                                                ModuleDetail::HostAnswer& answer) {
    // The view need not end in a null byte, so the request points at this owned copy.
    const std::string url(path);
    std::vector<QeHostValueEntry> entries(values.size());
    // Walks every entry, converted or not: with three values and a failure at index 1, entries 0,
    // 1 and 2 are all passed to freeHostObject, which must therefore accept value-initialised
    // ones.
    auto freeEntries = [&entries]() noexcept {
        for (QeHostValueEntry& entry : entries) {
            freeHostObject(entry.value);
        }
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        entries[i].name = nullptr;
        if (!toHostObject(values[i], entries[i].value, registry_)) {
            freeEntries();
            return requestFailure(RequestMessages::kNotSentStatus, RequestMessages::kNotSent,
                                  method, path, "Out of memory");
        }
    }
    QeHostRequest request{};
    request.method = hostMethodCode(method);
    request.path = url.c_str();
    // The request only borrows url and entries, so both must stay alive until hostSendRequest
    // returns.
    request.values = entries.empty() ? nullptr : entries.data();
    request.valueCount = static_cast<uint32_t>(entries.size());
    request.userWord = moduleHandle_;
    QeHostResponse& response = answer.response();
    // Clears the record without releasing it, so answer must not already hold a response. Fields
    // the core leaves unset then read as null, which means no error, no stream and nothing to
    // release.
    std::memset(static_cast<void*>(&response), 0, sizeof response);
    hostSendRequest(&response, &request);
    freeEntries();
    // The error text alone decides failure, not the status: a response with status 404 and a null
    // error counts as sent.
    if (const char* error = response.result.error; error != nullptr) {
        return requestFailure(response.status, RequestMessages::kErrorResponse, method, path,
                              error);
    }
    return Empty{};
}

// Turns the response into a value by draining its stream or importing its host object. Failures at
// this stage carry status 0 instead of the response's own status.
MaybeType<Failure, BindingProperty> AppModule::answerValue(uint32_t method, std::string_view path,
                                                           ModuleDetail::HostAnswer& answer) {
    if (answer.streamed()) {
        BindingResult body = readStreamedBody(answer);
        if (body.failed()) {
            return requestFailure(0, RequestMessages::kStreamFailed, method, path,
                                  body.errorMessage());
        }
        return std::move(body.value());
    }
    HostResult errors{};
    BindingProperty value;
    const QeHostObject object = answer.response().result.value;
    const bool imported = fromHostObject(errors, value, object, "<result>");
    if (!imported) {
        // The text is copied before freeHostResult gives up the storage behind it.
        std::string message(errors.error != nullptr ? errors.error : "");
        freeHostResult(errors);
        return requestFailure(0, RequestMessages::kConvertFailed, method, path, message);
    }
    freeHostResult(errors);
    return value;
}

BindingResult AppModule::readStreamedBody(ModuleDetail::HostAnswer& answer) {
    QeHostResponse& response = answer.response();
    // Taken, not shared: a handler that runs while this one yields may read a body of its own.
    std::string text;
    {
        std::lock_guard<std::mutex> lock(streamTextLock_);
        text.swap(streamText_);
    }
    text.clear();
    const uint32_t announced = response.streamSize;  // packed: read the word, bind no reference
    text.reserve(std::min(announced, kMaxStreamReservation));
    auto keepText = [this, &text]() noexcept {
        if (text.capacity() > kMaxKeptStreamText) {
            return;
        }
        std::lock_guard<std::mutex> lock(streamTextLock_);
        if (streamText_.capacity() < text.capacity()) {
            streamText_.swap(text);
        }
    };
    char buffer[kStreamPiece];
    // Set once: a read function may write more on every read or only the
    // final false, and both must end the body where it ends.
    uint8_t more = 1;
    do {
        uint32_t length = kStreamPiece;
        const bool read = response.read(response.stream, buffer, &length, &more) != 0;
        if (!read || length > kStreamPiece) {
            answer.closeStream();
            keepText();
            BindingResult failed;
            failed.setError(RequestMessages::kStreamReadError);
            return failed;
        }
        text.append(buffer, length);
        if (length < kStreamPiece && more != 0) {
            Yield();
        }
    } while (more != 0);
    BindingResult decoded = readJson(text);
    answer.closeStream();
    keepText();
    return decoded;
}

// The wait must be ended after the yield, so the three calls belong together in this order.
void AppModule::Yield() {
    hostBeginWait(kYieldWaitDescription, 0);
    hostYield();
    hostEndWait();
}

// The request finishes before this returns, so the future is already ready and get() does not
// block. A refused request arrives as a Failure value in it, not as an exception.
std::future<MaybeType<Failure, Empty>> TelemetrySink::SendTelemetry(std::string_view name,
                                                                    const NamedValues& fields) {
    std::promise<MaybeType<Failure, Empty>> promise;
    std::future<MaybeType<Failure, Empty>> future = promise.get_future();
    std::string path(kTelemetryPathPrefix);
    path.append(name);
    promise.set_value(module_->SendRequest(QE_METHOD_POST, path, fields));
    return future;
}

}  // namespace Tarvik
