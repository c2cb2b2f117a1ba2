// arguments.h — gathering a call's argument values, and the response record.
//
// Defines: ArgumentLocation, TextMap, BoundText, RouteArguments, the message texts of
// argument binding, percent-decoding and query strings, the header map and header-bound
// values, source binding (headers, path captures, query values, with index paths), value
// entries, decoding a text value and the request body by content type, bindArguments (all
// binding steps of one request in order), and writing and releasing the core's
// QeHostResponse.
//
// The call entry runs, in order: the route match, bindArguments, the handler's prepare and
// invoke, writeResponse. Every step records its failure in the CallContext; a step that
// finds the call already failed does nothing, except the body step, whose failure replaces
// an earlier message. Everything here reads untrusted input: lengths are honoured, nothing
// throws, and every malformed input ends in one of the messages below.
//
// Index paths ("ids.0=1", "point.x=2") grow collections and nest structures. Two limits keep
// hostile names from costing unbounded memory or stack: an index that would add more
// elements than the call's index-path budget has left (kMaxIndexPathElements for all
// arguments together, dispatch/call_context.h) answers kIndexOutOfRangeMessage, as does any
// index of 2^31 or more; a name with more than kMaxNestingDepth segments answers the
// nesting-depth message of binding/property.h. Elements that exist already cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binding/property.h"
#include "binding/type_registry.h"
#include "dispatch/call_context.h"
#include "include/qor_queue_eligibility.h"

namespace Tarvik {

// Where an argument of a route may come from. The route table stores one per argument.
enum class ArgumentLocation : uint32_t {
    Any = QE_LOCATION_ANY,            //!< any source
    Query = QE_LOCATION_QUERY,        //!< the query string
    Path = QE_LOCATION_PATH,          //!< a placeholder of the path template
    Reserved = QE_LOCATION_RESERVED,  //!< passed through to the core; never produced
    Header = QE_LOCATION_HEADER,      //!< a request header
    Body = QE_LOCATION_BODY,          //!< the request body
};

// Name to text, ordered by name (byte order). Query values, headers and path captures are
// bound in this order, so which of two bad names is reported does not depend on hashing.
using TextMap = std::map<std::string, std::string, std::less<>>;

// One value found for an argument outside the body: the name it is bound under and its text.
struct BoundText {
    std::string name;
    std::string value;
};

// What binding needs of a route: the function and the route's location per argument.
struct RouteArguments {
    const FunctionRecord& function;
    // One per argument; an argument past the end reads as Any.
    std::span<const ArgumentLocation> locations;

    ArgumentLocation locationOf(std::size_t argument) const noexcept {
        return argument < locations.size() ? locations[argument] : ArgumentLocation::Any;
    }
};

// ---------------------------------------------------------------------------
// Messages (%N placeholders, diagnostics/format.h)

inline constexpr const char* kUnknownArgumentMessage = "Unknown argument '%1' for '%2'.";
inline constexpr const char* kInvalidLocationMessage =
    "Argument '%1' for '%2' was specified in an invalid location.";
inline constexpr const char* kExpectedValueMessage = "Expected value for argument '%1'.";
inline constexpr const char* kIndexFormatMessage = "Index %1 is in an incorrect format";
inline constexpr const char* kIndexOutOfRangeMessage = "Index %1 is out of range";
inline constexpr const char* kMsgPackValueMessage =
    "Couldn't deserialize MessagePack value for parameter '%1' of '%2': %3";
inline constexpr const char* kJsonValueMessage =
    "Couldn't deserialize JSON value for parameter '%1' of '%2': %3";
inline constexpr const char* kYamlValueMessage =
    "Couldn't deserialize YAML value for parameter '%1' of '%2': %3";
inline constexpr const char* kUnsupportedBodyMessage = "Unsupported body content type";
// The spelling is the one the core and its clients already match on.
inline constexpr const char* kExtraMsgPackBodyMessage = "Extra MessgePack data found in body";
// The result value could not be handed to the core (its C heap refused memory).
inline constexpr const char* kResultExportMessage = "Couldn't export the result: out of memory";

// ---------------------------------------------------------------------------
// Texts

// "+" becomes a space; "%" and two hexadecimal digits (either case) become that byte; a "%"
// with fewer than two characters after it is dropped; a "%" followed by two characters that
// are not both hexadecimal digits is kept with them, unchanged; any other byte is copied.
std::string percentDecode(std::string_view text);

// Splits at every "&" (empty pieces count); each piece's name is the decoded text before its
// first "=", the value the decoded text after it ("" when there is no "="). A later piece
// of the same name replaces the earlier value.
TextMap parseQueryString(std::string_view query);
// The query map of a request path: the text after its first "?", or an empty map.
TextMap queryOfPath(std::string_view path);

// The request's header entries in order, a later entry replacing an earlier one of the same
// name. A null name or value reads as "".
TextMap buildHeaderMap(const QeHostHeaderEntry* entries, uint32_t count);
// For each argument whose location is Any or Header, in argument order: the header whose
// name equals the argument's name in ASCII lower case exactly, recorded under the declared
// name.
std::vector<BoundText> headerBoundValues(const RouteArguments& route, const TextMap& headers);

// ---------------------------------------------------------------------------
// Binding

// One empty value per argument, with every non-optional bool argument false.
std::vector<BindingProperty> initialArgumentValues(const FunctionRecord& function);

// Binds one value from a header, path capture or query (name, text, source location) into
// values (one per argument). False, with the call failed, on the first problem.
bool bindSourceValue(CallContext& context, const RouteArguments& route,
                     std::vector<BindingProperty>& values, std::string_view name,
                     std::string_view text, ArgumentLocation location);

// Header-bound values (as Header), then path captures (as Path), then query values (as
// Query), stopping at the first failure. Does nothing on a failed call.
void bindSources(CallContext& context, const RouteArguments& route,
                 std::vector<BindingProperty>& values, std::span<const BoundText> headerBound,
                 const TextMap& captures, const TextMap& query);

// The request's value entries in order while the call has not failed: a named entry goes
// to the first argument of exactly that name, entry k without a name to argument
// k + captureCount; its host object replaces that argument's value.
void bindValueEntries(CallContext& context, const RouteArguments& route,
                      std::vector<BindingProperty>& values, const QeHostValueEntry* entries,
                      uint32_t count, std::size_t captureCount);

// The body, when body is not null and the route has a Body argument: decoded by content
// type into the first such argument. Runs on a failed call too; its failure replaces the
// earlier message. JSON and YAML bodies end at the first NUL byte or at length, whichever
// comes first; a MessagePack body must be used to its last byte.
void bindBody(CallContext& context, const RouteArguments& route,
              std::vector<BindingProperty>& values, const char* contentType, const uint8_t* body,
              uint32_t length);

// Decodes text into target by contentType (empty for headers, path and query) and the
// container flag (sniffing MessagePack, JSON or YAML by the first bytes when the content
// type is empty); otherwise a blob (application/octet-stream) or the string itself. The
// argument and function names fill the failure messages. False, with the call failed, when
// a decoder fails; target is then unchanged.
bool decodeTextValue(CallContext& context, BindingProperty& target, std::string_view text,
                     std::string_view contentType, bool containerFlag,
                     std::string_view argumentName, std::string_view functionName);

// Every binding step of one request after the route match, in order: header map and
// header-bound values, query map, source binding, value entries, body. captures are the
// match's decoded path captures. Returns one value per argument of the function.
std::vector<BindingProperty> bindArguments(CallContext& context, const RouteArguments& route,
                                           const QeHostRequest& request, const TextMap& captures);

// ---------------------------------------------------------------------------
// Response

// The response's release function: frees the host result, the text unless it is the shared
// empty text, every header name and value and the header array, then zeroes all of the
// record. The body stream is the close function's business and is not touched. A null
// response does nothing.
void QE_CALL releaseResponse(QeHostResponse* response);

// The shared empty text of responses; never freed.
const char* emptyResponseText() noexcept;

// Fills response, which must hold nothing that needs freeing (released or zeroed), from
// context: the result (an owned copy of the message when failed, else the value as a host
// object with enum values named by registry), flag, code (1 to 3, else 0), status, text,
// headers as owned copies, and the body stream, moved out of context. Stores
// releaseResponse as the release function.
void writeResponse(QeHostResponse& response, CallContext& context, const TypeRegistry* registry);

}  // namespace Tarvik
