// function_handler.h — the executor behind one published function.
//
// Defines: RequestDetails (what a handler that asks for it learns about its request),
// ArgumentPack, FunctionHandler (prepare, invoke, release, callable, request-details type),
// CallableTraits and CallableHandler<F>, which wraps any callable whose parameters and result
// are types of the binding runtime.
//
// A handler's outcome: a plain result is converted into the call's value; a
// MaybeType<Failure, T> either converts its T or fails the call with the failure's message
// and status — 500 when the failure carries none, and "Internal server error" when its
// message is empty. A handler whose first parameter is a RequestDetails (by value or const
// reference) receives the request there; its other parameters are the function's arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/convert.h"
#include "binding/static_type.h"
#include "binding/type_registry.h"
#include "diagnostics/maybe.h"
#include "dispatch/arguments.h"
#include "dispatch/call_context.h"

namespace Tarvik {

class ApiRegistry;

inline constexpr const char* kInternalServerErrorMessage = "Internal server error";
inline constexpr uint32_t kHandlerFailureStatus = 500;

// The request as a handler that asks for it sees it.
struct RequestDetails {
    uintptr_t userWord = 0;
    uint64_t time = 0;  //!< 100-nanosecond ticks since 1970-01-01 00:00 UTC
    const ApiRegistry* registry = nullptr;
    uint32_t method = 0;
    std::string customMethod;  //!< method 8 only
    std::string path;          //!< as received
    std::span<const BindingProperty> arguments;
    TextMap headers;
};

// The native parameters of one call, made by prepare and owned by the caller until release.
class ArgumentPack {
public:
    virtual ~ArgumentPack() = default;
};

class FunctionHandler {
public:
    virtual ~FunctionHandler() = default;

    // Converts values (one per argument) into the native parameters; a conversion failure
    // fails context. The pack is returned even then, for release.
    virtual std::unique_ptr<ArgumentPack> prepare(CallContext& context,
                                                  std::span<const BindingProperty> values,
                                                  uintptr_t userWord) = 0;
    // Runs the callable and stores its outcome in context.
    virtual void invoke(CallContext& context, const RequestDetails* details, ArgumentPack& pack,
                        uintptr_t userWord) = 0;
    virtual void release(std::unique_ptr<ArgumentPack> pack) noexcept { pack.reset(); }
    // The wrapped callable.
    virtual const void* callable() const noexcept = 0;
    // StaticType<RequestDetails> when the callable takes one, kNoTypeIdentity otherwise.
    virtual const TypeIdentity& requestDetailsType() const noexcept = 0;
};

// Whether identity names a request-details type.
inline bool isRequestDetailsType(const TypeIdentity& identity) noexcept {
    return identity.id != 0 && identity.id == StaticType<RequestDetails>::identity().id;
}

// ---------------------------------------------------------------------------
// Callable traits: the result and parameters of functions, function pointers and objects
// with one operator().

template <class F>
struct CallableTraits : CallableTraits<decltype(&std::remove_cvref_t<F>::operator())> {};

template <class R, class... A>
struct CallableTraits<R (*)(A...)> {
    using Result = R;
    using Parameters = std::tuple<A...>;
};
template <class R, class... A>
struct CallableTraits<R (*)(A...) noexcept> : CallableTraits<R (*)(A...)> {};
template <class R, class... A>
struct CallableTraits<R(A...)> : CallableTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct CallableTraits<R (C::*)(A...)> : CallableTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct CallableTraits<R (C::*)(A...) const> : CallableTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct CallableTraits<R (C::*)(A...) noexcept> : CallableTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct CallableTraits<R (C::*)(A...) const noexcept> : CallableTraits<R (*)(A...)> {};

namespace HandlerDetail {

template <class Tuple>
struct TakesDetails : std::false_type {};
template <class First, class... Rest>
struct TakesDetails<std::tuple<First, Rest...>>
    : std::is_same<std::remove_cvref_t<First>, RequestDetails> {};

template <class Tuple>
struct DropFirst;
template <class First, class... Rest>
struct DropFirst<std::tuple<First, Rest...>> {
    using type = std::tuple<Rest...>;
};

template <class Tuple>
struct Decayed;
template <class... A>
struct Decayed<std::tuple<A...>> {
    using Type = std::tuple<std::remove_cvref_t<A>...>;
};

// The value type a result stands for: T of MaybeType<Failure, T>, void for Empty.
template <class R>
struct ResultValue {
    using Type = R;
};
template <class T>
struct ResultValue<MaybeType<Failure, T>> {
    using Type = std::conditional_t<std::is_same_v<T, Empty>, void, T>;
};

}  // namespace HandlerDetail

template <class F>
class CallableHandler final : public FunctionHandler {
public:
    using Traits = CallableTraits<F>;
    using Result = typename Traits::Result;
    using ResultValue = typename HandlerDetail::ResultValue<std::remove_cvref_t<Result>>::Type;
    static constexpr bool kTakesDetails =
        HandlerDetail::TakesDetails<typename Traits::Parameters>::value;
    using ArgumentTypes =
        typename std::conditional_t<kTakesDetails,
                                    HandlerDetail::DropFirst<typename Traits::Parameters>,
                                    std::type_identity<typename Traits::Parameters>>::type;
    using Arguments = typename HandlerDetail::Decayed<ArgumentTypes>::Type;
    static constexpr std::size_t kArity = std::tuple_size_v<Arguments>;

    CallableHandler(F callable, const FunctionRecord* function, const TypeRegistry* registry)
        : callable_(std::move(callable)), function_(function), registry_(registry) {}

    // The descriptors of the arguments, in order, and of the result.
    static std::vector<TypeDescriptor> argumentTypes(const TypeRegistry& registry) {
        return argumentTypes(registry, std::make_index_sequence<kArity>());
    }
    static TypeDescriptor resultType(const TypeRegistry& registry) {
        return describeType<ResultValue>(registry);
    }

    std::unique_ptr<ArgumentPack> prepare(CallContext& context,
                                          std::span<const BindingProperty> values,
                                          uintptr_t) override {
        auto pack = std::make_unique<Pack>();
        assignAll(context, *pack, values, std::make_index_sequence<kArity>());
        return pack;
    }

    void invoke(CallContext& context, const RequestDetails* details, ArgumentPack& pack,
                uintptr_t) override {
        Arguments& arguments = static_cast<Pack&>(pack).arguments;
        if constexpr (std::is_void_v<Result>) {
            call(details, arguments);
        } else {
            store(context, call(details, arguments));
        }
    }

    const void* callable() const noexcept override { return &callable_; }
    const TypeIdentity& requestDetailsType() const noexcept override {
        return kTakesDetails ? StaticType<RequestDetails>::identity() : kNoTypeIdentity;
    }

private:
    struct Pack final : ArgumentPack {
        Arguments arguments{};
    };

    template <std::size_t... I>
    static std::vector<TypeDescriptor> argumentTypes(const TypeRegistry& registry,
                                                     std::index_sequence<I...>) {
        return {describeType<std::tuple_element_t<I, Arguments>>(registry)...};
    }

    template <std::size_t... I>
    void assignAll(CallContext& context, Pack& pack, std::span<const BindingProperty> values,
                   std::index_sequence<I...>) {
        (void)context;
        (void)pack;
        (void)values;
        (assignOne<I>(context, pack, values), ...);
    }

    template <std::size_t I>
    void assignOne(CallContext& context, Pack& pack, std::span<const BindingProperty> values) {
        if (context.failed()) {
            return;
        }
        static const BindingProperty kEmpty;
        const BindingProperty& input = I < values.size() ? values[I] : kEmpty;
        std::string_view name;
        if (function_ != nullptr && I < function_->arguments.size()) {
            name = function_->arguments[I].name;
        }
        BindingResult converted;
        assignNative(converted, std::get<I>(pack.arguments), input, name, *registry_);
        if (converted.failed()) {
            context.fail(converted.errorMessage());
        }
    }

    decltype(auto) call(const RequestDetails* details, Arguments& arguments) {
        if constexpr (kTakesDetails) {
            static const RequestDetails kNoDetails;
            return std::apply(
                [&](auto&... values) -> decltype(auto) {
                    return callable_(details != nullptr ? *details : kNoDetails, values...);
                },
                arguments);
        } else {
            (void)details;
            return std::apply(callable_, arguments);
        }
    }

    template <class R>
    void store(CallContext& context, R&& outcome) {
        using Plain = std::remove_cvref_t<R>;
        if constexpr (IsMaybeType<Plain>::value) {
            if (outcome.failed()) {
                const Failure& failure = outcome.failure();
                context.fail(failure.message().empty()
                                 ? std::string_view(kInternalServerErrorMessage)
                                 : std::string_view(failure.message()));
                context.setStatus(failure.status() != 0 ? failure.status() : kHandlerFailureStatus);
                return;
            }
            if constexpr (!std::is_void_v<ResultValue>) {
                buildValue(context.result(), outcome.value(), *registry_);
            }
        } else {
            buildValue(context.result(), outcome, *registry_);
        }
    }

    F callable_;
    const FunctionRecord* function_;
    const TypeRegistry* registry_;
};

}  // namespace Tarvik
