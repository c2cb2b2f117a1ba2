// call_context.h — the state of one call from the core into a published function.
//
// Defines: BodyStream (a response body delivered in pieces: object, read and close
// functions, announced size) and CallContext (the call's result or failure, the outcome's
// flag, code, status, text and headers, and an owned body stream).
//
// A context lives only for one call entry. The handler's invoke fills it; writeResponse
// (dispatch/arguments.h) copies it into the core's response record and moves the stream
// there. A stream still held when the context is destroyed, or when the call fails, is
// closed here, so no path leaks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/property.h"
#include "include/qor_queue_eligibility.h"

namespace Tarvik {

// Elements that index paths ("ids.0=1") may add to collections in one call, all arguments
// together. A name alone must not be able to ask for memory without bound: without it
// "ids.2147483647=1" would ask for 32 GiB of empty elements, and a few nested indices per
// query piece would still multiply a short query into gigabytes.
inline constexpr uint32_t kMaxIndexPathElements = 4096;

// A body the core reads in pieces (read), then destroys (close). Held by value; the owner
// is whoever holds the object pointer last: a CallContext, then the response record.
struct BodyStream {
    void* object = nullptr;
    QeStreamRead read = nullptr;
    QeStreamClose close = nullptr;
    uint32_t size = 0;  //!< total bytes the stream expects to deliver; a hint

    bool empty() const noexcept { return object == nullptr && read == nullptr; }
};

class CallContext {
public:
    CallContext() = default;
    // Closes a body stream that was never handed over.
    ~CallContext();
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;

    // The result: the function's value on success, {"error": message} once failed.
    BindingResult& result() noexcept { return result_; }
    const BindingResult& result() const noexcept { return result_; }
    bool failed() const noexcept { return result_.failed(); }
    // The failure's message; "" while the call has not failed.
    std::string_view message() const noexcept { return result_.errorMessage(); }

    // Fails the call with message (replacing an earlier message) and closes any body stream.
    // The binding steps check failed() first, so their first error wins; the body step
    // calls this even on a failed call, so its message is the one reported.
    void fail(std::string_view message);

    // The handler's outcome.
    uint8_t flag() const noexcept { return flag_; }
    void setFlag(uint8_t flag) noexcept { flag_ = flag; }
    uint32_t code() const noexcept { return code_; }
    void setCode(uint32_t code) noexcept { code_ = code; }
    uint32_t status() const noexcept { return status_; }
    void setStatus(uint32_t status) noexcept { status_ = status; }
    const std::string& text() const noexcept { return text_; }
    void setText(std::string_view text) { text_.assign(text.data(), text.size()); }
    const std::vector<std::pair<std::string, std::string>>& headers() const noexcept {
        return headers_;
    }
    void addHeader(std::string_view name, std::string_view value) {
        headers_.emplace_back(std::string(name), std::string(value));
    }

    // What index paths may still add in this call; spend() takes n of it, false (nothing
    // taken) when n exceeds what is left.
    std::size_t indexPathBudget() const noexcept { return indexPathBudget_; }
    bool spendIndexPathBudget(std::size_t n) noexcept {
        if (n > indexPathBudget_) {
            return false;
        }
        indexPathBudget_ -= n;
        return true;
    }

    // Takes ownership of stream; a stream held before is closed first.
    void setBodyStream(const BodyStream& stream) noexcept;
    bool hasBodyStream() const noexcept { return !stream_.empty(); }
    const BodyStream& bodyStream() const noexcept { return stream_; }
    // Hands the stream over (the caller now closes it); the context holds none afterwards.
    BodyStream takeBodyStream() noexcept { return std::exchange(stream_, BodyStream{}); }

private:
    void closeStream() noexcept;

    BindingResult result_;
    uint8_t flag_ = 0;
    uint32_t code_ = 0;
    uint32_t status_ = 0;
    std::string text_;
    std::vector<std::pair<std::string, std::string>> headers_;
    BodyStream stream_;
    std::size_t indexPathBudget_ = kMaxIndexPathElements;
};

}  // namespace Tarvik
