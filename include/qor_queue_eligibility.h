/* qor_queue_eligibility.h — the C boundary between the plugin and the core.
 *
 * Defines: the host object (QeHostObject) with its type codes, the map entry
 * (QeHostMapEntry) and the host result (QeHostResult): the plain records in
 * which values cross the boundary, readable by both sides without sharing any
 * class. Pure C11 and C++; every record is packed and little-endian, fields in
 * their documented order.
 * Also: the handshake (QePluginHandshake, QeApiVersion, QePluginCallbacks), the
 * core link and the core's function table (QeCoreLink, QeCoreApi), events
 * (QeHostEvent), memory statistics (QeMemoryStats), requests and responses
 * with their value and header entries, the API description with its
 * function, argument, location, string-list, type, field, enumerator and event
 * records, and the exported entry load_qor_queue_eligibility.
 *
 * Sizes: with 4-byte pointers the records have their documented sizes (12, 17
 * and 17 bytes for the value records), asserted below. With 8-byte pointers the
 * pointer-width fields widen (20, 29 and 29 bytes); the field order stays.
 * Numbers, codes and counts stay 32 bits wide (64 for the memory counters).
 */
#ifndef QOR_QUEUE_ELIGIBILITY_H
#define QOR_QUEUE_ELIGIBILITY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define QE_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define QE_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define QE_POINTER_BYTES 4
#else
#define QE_POINTER_BYTES 8
#endif

/* ------------------------------------------------------------------------
 * Host objects
 *
 * A 64-bit number (types 2, 3 and 4; a double by its IEEE-754 bits) is laid
 * into the two payload words by pointer width: with 4-byte pointers word a
 * holds the low 32 bits and word b the high 32 bits; with 8-byte pointers word
 * a holds the whole number and word b is 0.
 *
 * Ownership: types 6, 8, 9 and 10 own their memory (C heap of the side that
 * made them, freed by that side); 5 and 7 borrow it. */
enum QeHostObjectType {
    QE_HOST_NONE = 0,            /* "": no value; both words 0 */
    QE_HOST_BOOL = 1,            /* "bool": a = 0 or 1 (low byte) */
    QE_HOST_SIGNED = 2,          /* "signed": 64-bit two's complement */
    QE_HOST_UNSIGNED = 3,        /* "unsigned": 64-bit */
    QE_HOST_FLOAT = 4,           /* "float": IEEE-754 double bits */
    QE_HOST_STRING_BORROWED = 5, /* "string": a = NUL-terminated text, b = length */
    QE_HOST_STRING_OWNED = 6,    /* "string": as 5, text on the C heap */
    QE_HOST_BLOB_BORROWED = 7,   /* "blob": a = bytes, b = count */
    QE_HOST_BLOB_OWNED = 8,      /* "blob": as 7, bytes on the C heap */
    QE_HOST_ARRAY = 9,           /* "collection": a = b consecutive QeHostObject (C heap) */
    QE_HOST_MAP = 10             /* "structure": a = b consecutive QeHostMapEntry (C heap) */
};

#pragma pack(push, 1)

typedef struct QeHostObject {
    uint32_t type; /* a QeHostObjectType code */
    uintptr_t a;
    uintptr_t b;
} QeHostObject;

typedef struct QeHostMapEntry {
    const char* key; /* NUL-terminated */
    QeHostObject value;
    uint8_t keyOwned; /* 1: key is on the C heap and is freed with the entry */
} QeHostMapEntry;

/* Where a host call returns a value or an error. */
typedef struct QeHostResult {
    QeHostObject value;
    char* error;    /* owned NUL-terminated message (C heap), or null */
    uint8_t failed; /* 1 when error is set */
} QeHostResult;

#pragma pack(pop)

#if QE_POINTER_BYTES == 4
QE_STATIC_ASSERT(sizeof(QeHostObject) == 12, "QeHostObject is 12 bytes");
QE_STATIC_ASSERT(offsetof(QeHostObject, a) == 4 && offsetof(QeHostObject, b) == 8,
                 "QeHostObject words at 4 and 8");
QE_STATIC_ASSERT(sizeof(QeHostMapEntry) == 17, "QeHostMapEntry is 17 bytes");
QE_STATIC_ASSERT(offsetof(QeHostMapEntry, value) == 4 && offsetof(QeHostMapEntry, keyOwned) == 16,
                 "QeHostMapEntry value at 4, owned flag at 16");
QE_STATIC_ASSERT(sizeof(QeHostResult) == 17, "QeHostResult is 17 bytes");
QE_STATIC_ASSERT(offsetof(QeHostResult, error) == 12 && offsetof(QeHostResult, failed) == 16,
                 "QeHostResult error at 12, failed flag at 16");
#else
QE_STATIC_ASSERT(sizeof(QeHostObject) == 20, "QeHostObject is 20 bytes with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostMapEntry) == 29, "QeHostMapEntry is 29 bytes with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostResult) == 29, "QeHostResult is 29 bytes with 8-byte pointers");
#endif

/* ------------------------------------------------------------------------
 * Calling convention of every function pointer and of the entry: the C
 * convention of the platform (cdecl on 32-bit Windows). */
#if defined(_WIN32) && defined(_M_IX86)
#define QE_CALL __cdecl
#else
#define QE_CALL
#endif

typedef struct QeCoreApi QeCoreApi;
typedef struct QeHostEvent QeHostEvent;
typedef struct QeHostRequest QeHostRequest;
typedef struct QeHostResponse QeHostResponse;
typedef struct QeMemoryStats QeMemoryStats;
typedef struct QeHostApiDescription QeHostApiDescription;

/* ------------------------------------------------------------------------
 * Handshake
 *
 * The core loads the library and calls load_qor_queue_eligibility once with a
 * handshake it owns. Only the three version words are read; on success all
 * seven words are written, the version words then holding the plugin's own
 * version. When the versions are incompatible the call does not return. When
 * the module cannot even be created, the version words are left as they were
 * and the four pointer words are written as null. The pointers stay valid
 * until the shutdown callback returns. */

#pragma pack(push, 1)

/* The numbers of a semantic version; its prerelease and build texts never
 * cross the boundary. */
typedef struct QeApiVersion {
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
} QeApiVersion;

/* The word by which the core knows a module; the plugin hands it back
 * unchanged. */
typedef uintptr_t QeModuleHandle;

/* Given to init; the module keeps the pointer and reads it while it lives. */
typedef struct QeCoreLink {
    QeCoreApi* api;
    QeModuleHandle moduleHandle;
} QeCoreLink;

/* The module's three callbacks; context is the handshake's context word. */
typedef struct QePluginCallbacks {
    /* Non-zero when the module started. Called once, after the entry. */
    uint8_t(QE_CALL* init)(void* context, const QeCoreLink* link);
    /* Called once at the end; every pointer the module gave out dies with it. */
    void(QE_CALL* shutdown)(void* context);
    /* Any time after the entry, from any thread. */
    void(QE_CALL* getMemoryStats)(void* context, QeMemoryStats* stats);
} QePluginCallbacks;

typedef struct QePluginHandshake {
    QeApiVersion apiVersion; /* in: the core's; out: the plugin's */
    const QePluginCallbacks* callbacks;
    void* context; /* the module object */
    const char* shortName;
    const QeHostApiDescription* description;
} QePluginHandshake;

/* The allocation counters of the plugin's own heap. Peak: the highest
 * bytesAllocated - bytesFreed seen after an allocation, and
 * allocationCount - freeCount when it was last raised. */
struct QeMemoryStats {
    uint64_t peakBytesInUse;
    uint64_t allocationsAtPeak;
    uint64_t bytesAllocated;
    uint64_t allocationCount;
    uint64_t bytesFreed;
    uint64_t freeCount;
    uint64_t reserved; /* always 0 */
};

/* ------------------------------------------------------------------------
 * Events
 *
 * Used in both directions; the sender owns the record and its payload for the
 * call only. On delivery handlerContext is the context given to subscribe. */
struct QeHostEvent {
    const char* name;
    QeHostObject payload;
    uintptr_t senderWord; /* the plugin sends 0; not read on delivery */
    void* handlerContext; /* 0 when sent */
};

typedef void(QE_CALL* QeEventHandler)(const QeHostEvent* event);

/* ------------------------------------------------------------------------
 * The core's functions
 *
 * Ten entries in this order; each takes the table itself first. Results are
 * not used. Entries 1 and 5 are never called by the plugin. */
struct QeCoreApi {
    /* response arrives zeroed and is complete on return; the core keeps no
     * pointer into the request. */
    void(QE_CALL* sendRequest)(QeCoreApi* api, QeHostResponse* response,
                               const QeHostRequest* request);
    void(QE_CALL* entry1)(QeCoreApi* api, uintptr_t a, uintptr_t b);
    void(QE_CALL* sendEvent)(QeCoreApi* api, const QeHostEvent* event);
    /* flags: 0 for resource events, 1 for service-proxy events. */
    void(QE_CALL* subscribe)(QeCoreApi* api, const char* eventName, QeModuleHandle moduleHandle,
                             QeEventHandler handler, void* handlerContext, uint32_t flags);
    void(QE_CALL* unsubscribe)(QeCoreApi* api, const char* eventName, QeModuleHandle moduleHandle);
    void(QE_CALL* entry5)(QeCoreApi* api, uintptr_t a, uintptr_t b, uintptr_t c, double d,
                          uintptr_t e);
    /* Lets the core deliver pending events and calls on this thread. */
    void(QE_CALL* yield)(QeCoreApi* api);
    /* word is always 0. */
    void(QE_CALL* beginWait)(QeCoreApi* api, const char* description, uintptr_t word);
    void(QE_CALL* endWait)(QeCoreApi* api);
    /* level 0 to 3; any thread. */
    void(QE_CALL* log)(QeCoreApi* api, int32_t level, const char* message);
};

/* ------------------------------------------------------------------------
 * Requests and responses
 *
 * The same two records carry the core's calls into the plugin's functions and
 * the plugin's requests to other plugins. */

/* RequestMethod codes; any other code counts as QE_METHOD_ANY. */
enum QeRequestMethod {
    QE_METHOD_ANY = 0, /* "" */
    QE_METHOD_DELETE = 1,
    QE_METHOD_GET = 2,
    QE_METHOD_HEAD = 3,
    QE_METHOD_OPTIONS = 4,
    QE_METHOD_PATCH = 5,
    QE_METHOD_POST = 6,
    QE_METHOD_PUT = 7,
    QE_METHOD_CUSTOM = 8 /* named by the custom method text */
};

/* ArgumentLocation codes; codes above 5 reach the core as QE_LOCATION_ANY. */
enum QeArgumentLocation {
    QE_LOCATION_ANY = 0,
    QE_LOCATION_QUERY = 1,
    QE_LOCATION_PATH = 2,
    QE_LOCATION_RESERVED = 3, /* passed through; never produced */
    QE_LOCATION_HEADER = 4,
    QE_LOCATION_BODY = 5
};

typedef struct QeHostValueEntry {
    const char* name; /* null for a positional value */
    QeHostObject value;
} QeHostValueEntry;

typedef struct QeHostHeaderEntry {
    const char* name;
    const char* value;
} QeHostHeaderEntry;

struct QeHostRequest {
    uint32_t method;  /* QeRequestMethod */
    const char* path; /* may carry a query string after "?" */
    const QeHostValueEntry* values;
    uint32_t valueCount;
    const void* functionContext; /* from the called function's record */
    const QeHostHeaderEntry* headers;
    uint32_t headerCount;
    const char* contentType;
    const uint8_t* body; /* null when there is no body */
    uint32_t bodyLength;
    uintptr_t userWord;       /* handed unchanged to the handler */
    const char* customMethod; /* read only for QE_METHOD_CUSTOM */
};

/* A body delivered in pieces. On entry *length is the buffer's size; on
 * return the bytes placed, and *more is 0 once nothing follows. 0: failed. */
typedef uint8_t(QE_CALL* QeStreamRead)(void* stream, void* buffer, uint32_t* length, uint8_t* more);
typedef void(QE_CALL* QeStreamClose)(void* stream);
typedef void(QE_CALL* QeResponseRelease)(QeHostResponse* response);

struct QeHostResponse {
    QeHostResult result;
    uint8_t flag;
    uint32_t code; /* 1, 2 or 3; otherwise 0 */
    uint32_t status;
    const char* text; /* never null once filled; the empty text is shared */
    QeHostHeaderEntry* headers;
    uint32_t headerCount;
    QeStreamRead read; /* streamed exactly when not null */
    QeStreamClose close;
    uint32_t streamSize; /* expected total, a hint */
    uint32_t reserved;   /* 0 */
    void* stream;
    /* Frees what the response owns (not the stream) and zeroes it. */
    QeResponseRelease release;
};

/* ------------------------------------------------------------------------
 * API description
 *
 * Handed to the core once, at the handshake. Each list is one array whose
 * records are also chained by their first word (null in the last). Every text
 * and array is owned by the module and unchanged until shutdown. Type codes are
 * the registry's TypeCode values 1 to 19, anything else given as 0; a type name
 * is the full name of the registered type an enum, struct, vector or map type
 * refers to, and "" otherwise. */

typedef struct QeHostArgumentRecord QeHostArgumentRecord;
typedef struct QeHostLocationEntry QeHostLocationEntry;
typedef struct QeHostStringListEntry QeHostStringListEntry;
typedef struct QeHostFunctionRecord QeHostFunctionRecord;
typedef struct QeHostTypeRecord QeHostTypeRecord;
typedef struct QeHostFieldRecord QeHostFieldRecord;
typedef struct QeHostEnumeratorRecord QeHostEnumeratorRecord;
typedef struct QeHostEventRecord QeHostEventRecord;

/* The core calls a function with the response to fill and the request. */
typedef void(QE_CALL* QeCallEntry)(QeHostResponse* response, const QeHostRequest* request);

struct QeHostApiDescription {
    const QeHostFunctionRecord* functions;
    uint32_t functionCount;
    const QeHostTypeRecord* types;
    uint32_t typeCount;
    const QeHostEventRecord* events;
    uint32_t eventCount;
};

struct QeHostArgumentRecord {
    const QeHostArgumentRecord* next;
    const char* name;
    const char* description;
    uint32_t typeCode;
    uint32_t elementTypeCode;
    const char* typeName;
    uint8_t optional;
};

struct QeHostLocationEntry {
    const QeHostLocationEntry* next;
    uint32_t location; /* QeArgumentLocation */
};

struct QeHostStringListEntry {
    const QeHostStringListEntry* next;
    const char* const* texts;
    uint32_t count;
};

struct QeHostFunctionRecord {
    const QeHostFunctionRecord* next;
    uint32_t reserved;           /* 0 */
    const void* functionContext; /* comes back in every request for the function */
    const char* name;
    const char* nameSpace;
    const QeHostArgumentRecord* arguments;
    uint32_t argumentCount;
    uint32_t resultTypeCode;
    uint32_t resultElementTypeCode;
    const char* resultTypeName;
    const char* description;
    const char* help;
    uint8_t threadSafe;
    const char* async; /* asynchronous: the result type's full name; else "" */
    const char* const* tags;
    uint32_t tagCount;
    QeCallEntry call;
    const QeHostLocationEntry* locations;
    const char* path;
    uint32_t method; /* QeRequestMethod 1 to 8, otherwise 0 */
    uint8_t flag;
    const QeHostStringListEntry* stringLists;
    uint32_t stringListCount;
    const char* customMethod;
};

/* One registered struct or enum: fields when it has any, else enumerators. */
struct QeHostTypeRecord {
    const QeHostTypeRecord* next;
    const char* name;
    const char* nameSpace;
    uint32_t size; /* native size as registered */
    const char* description;
    const char* const* tags;
    uint32_t tagCount;
    const QeHostFieldRecord* fields;
    const QeHostEnumeratorRecord* enumerators;
    uint32_t memberCount; /* fields, or enumerators when there are no fields */
};

struct QeHostFieldRecord {
    const QeHostFieldRecord* next;
    const char* name;
    const char* description;
    uint32_t offset; /* in the native record */
    uint32_t typeCode;
    uint32_t elementTypeCode;
    const char* typeName;
    uint8_t lastByte;
};

/* In byte order of the names. */
struct QeHostEnumeratorRecord {
    const QeHostEnumeratorRecord* next;
    const char* name;
    const char* description;
    int32_t number;
};

struct QeHostEventRecord {
    const QeHostEventRecord* next;
    const char* name;
    const char* nameSpace;
    const char* payloadTypeName;
    const char* description;
    const char* const* tags;
    uint32_t tagCount;
};

#pragma pack(pop)

#if QE_POINTER_BYTES == 4
QE_STATIC_ASSERT(sizeof(QeApiVersion) == 12, "QeApiVersion is 12 bytes");
QE_STATIC_ASSERT(sizeof(QeCoreLink) == 8 && offsetof(QeCoreLink, moduleHandle) == 4,
                 "QeCoreLink is 8 bytes, handle at 4");
QE_STATIC_ASSERT(sizeof(QePluginCallbacks) == 12 && offsetof(QePluginCallbacks, shutdown) == 4 &&
                     offsetof(QePluginCallbacks, getMemoryStats) == 8,
                 "QePluginCallbacks: init, shutdown, getMemoryStats at 0, 4, 8");
QE_STATIC_ASSERT(sizeof(QePluginHandshake) == 28, "QePluginHandshake is 28 bytes");
QE_STATIC_ASSERT(offsetof(QePluginHandshake, callbacks) == 12 &&
                     offsetof(QePluginHandshake, context) == 16 &&
                     offsetof(QePluginHandshake, shortName) == 20 &&
                     offsetof(QePluginHandshake, description) == 24,
                 "QePluginHandshake out pointers at 12, 16, 20, 24");
QE_STATIC_ASSERT(sizeof(QeMemoryStats) == 56 && offsetof(QeMemoryStats, bytesAllocated) == 16 &&
                     offsetof(QeMemoryStats, freeCount) == 40 &&
                     offsetof(QeMemoryStats, reserved) == 48,
                 "QeMemoryStats is seven 64-bit counters");
QE_STATIC_ASSERT(sizeof(QeHostEvent) == 24 && offsetof(QeHostEvent, payload) == 4 &&
                     offsetof(QeHostEvent, senderWord) == 16 &&
                     offsetof(QeHostEvent, handlerContext) == 20,
                 "QeHostEvent is 24 bytes: name, payload, sender word, handler context");
QE_STATIC_ASSERT(sizeof(QeCoreApi) == 40 && offsetof(QeCoreApi, sendEvent) == 8 &&
                     offsetof(QeCoreApi, subscribe) == 12 &&
                     offsetof(QeCoreApi, unsubscribe) == 16 && offsetof(QeCoreApi, yield) == 24 &&
                     offsetof(QeCoreApi, beginWait) == 28 && offsetof(QeCoreApi, endWait) == 32 &&
                     offsetof(QeCoreApi, log) == 36,
                 "QeCoreApi is ten pointers in order");
QE_STATIC_ASSERT(sizeof(QeHostValueEntry) == 16 && offsetof(QeHostValueEntry, value) == 4,
                 "QeHostValueEntry is 16 bytes");
QE_STATIC_ASSERT(sizeof(QeHostHeaderEntry) == 8, "QeHostHeaderEntry is 8 bytes");
QE_STATIC_ASSERT(sizeof(QeHostRequest) == 48, "QeHostRequest is 48 bytes");
QE_STATIC_ASSERT(offsetof(QeHostRequest, values) == 8 &&
                     offsetof(QeHostRequest, functionContext) == 16 &&
                     offsetof(QeHostRequest, headers) == 20 &&
                     offsetof(QeHostRequest, contentType) == 28 &&
                     offsetof(QeHostRequest, body) == 32 &&
                     offsetof(QeHostRequest, userWord) == 40 &&
                     offsetof(QeHostRequest, customMethod) == 44,
                 "QeHostRequest field offsets");
QE_STATIC_ASSERT(sizeof(QeHostResponse) == 62, "QeHostResponse is 62 bytes");
QE_STATIC_ASSERT(
    offsetof(QeHostResponse, flag) == 17 && offsetof(QeHostResponse, code) == 18 &&
        offsetof(QeHostResponse, status) == 22 && offsetof(QeHostResponse, text) == 26 &&
        offsetof(QeHostResponse, headers) == 30 && offsetof(QeHostResponse, headerCount) == 34 &&
        offsetof(QeHostResponse, read) == 38 && offsetof(QeHostResponse, close) == 42 &&
        offsetof(QeHostResponse, streamSize) == 46 && offsetof(QeHostResponse, stream) == 54 &&
        offsetof(QeHostResponse, release) == 58,
    "QeHostResponse field offsets");
QE_STATIC_ASSERT(sizeof(QeHostApiDescription) == 24, "QeHostApiDescription is six words");
QE_STATIC_ASSERT(sizeof(QeHostFunctionRecord) == 90, "QeHostFunctionRecord is 90 bytes");
QE_STATIC_ASSERT(offsetof(QeHostFunctionRecord, functionContext) == 8 &&
                     offsetof(QeHostFunctionRecord, arguments) == 20 &&
                     offsetof(QeHostFunctionRecord, resultTypeName) == 36 &&
                     offsetof(QeHostFunctionRecord, threadSafe) == 48 &&
                     offsetof(QeHostFunctionRecord, async) == 49 &&
                     offsetof(QeHostFunctionRecord, tags) == 53 &&
                     offsetof(QeHostFunctionRecord, call) == 61 &&
                     offsetof(QeHostFunctionRecord, locations) == 65 &&
                     offsetof(QeHostFunctionRecord, path) == 69 &&
                     offsetof(QeHostFunctionRecord, method) == 73 &&
                     offsetof(QeHostFunctionRecord, flag) == 77 &&
                     offsetof(QeHostFunctionRecord, stringLists) == 78 &&
                     offsetof(QeHostFunctionRecord, customMethod) == 86,
                 "QeHostFunctionRecord field offsets");
QE_STATIC_ASSERT(sizeof(QeHostArgumentRecord) == 25 &&
                     offsetof(QeHostArgumentRecord, typeCode) == 12 &&
                     offsetof(QeHostArgumentRecord, typeName) == 20 &&
                     offsetof(QeHostArgumentRecord, optional) == 24,
                 "QeHostArgumentRecord is 25 bytes");
QE_STATIC_ASSERT(sizeof(QeHostLocationEntry) == 8, "QeHostLocationEntry is 8 bytes");
QE_STATIC_ASSERT(sizeof(QeHostStringListEntry) == 12, "QeHostStringListEntry is 12 bytes");
QE_STATIC_ASSERT(sizeof(QeHostTypeRecord) == 40 && offsetof(QeHostTypeRecord, size) == 12 &&
                     offsetof(QeHostTypeRecord, tags) == 20 &&
                     offsetof(QeHostTypeRecord, fields) == 28 &&
                     offsetof(QeHostTypeRecord, enumerators) == 32 &&
                     offsetof(QeHostTypeRecord, memberCount) == 36,
                 "QeHostTypeRecord is 40 bytes");
QE_STATIC_ASSERT(sizeof(QeHostFieldRecord) == 29 && offsetof(QeHostFieldRecord, offset) == 12 &&
                     offsetof(QeHostFieldRecord, typeCode) == 16 &&
                     offsetof(QeHostFieldRecord, typeName) == 24 &&
                     offsetof(QeHostFieldRecord, lastByte) == 28,
                 "QeHostFieldRecord is 29 bytes");
QE_STATIC_ASSERT(sizeof(QeHostEnumeratorRecord) == 16 &&
                     offsetof(QeHostEnumeratorRecord, number) == 12,
                 "QeHostEnumeratorRecord is 16 bytes");
QE_STATIC_ASSERT(sizeof(QeHostEventRecord) == 28 &&
                     offsetof(QeHostEventRecord, payloadTypeName) == 12 &&
                     offsetof(QeHostEventRecord, tags) == 20 &&
                     offsetof(QeHostEventRecord, tagCount) == 24,
                 "QeHostEventRecord is 28 bytes");
#else
QE_STATIC_ASSERT(sizeof(QeCoreLink) == 16, "QeCoreLink with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QePluginCallbacks) == 24, "QePluginCallbacks with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QePluginHandshake) == 44, "QePluginHandshake with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeMemoryStats) == 56, "QeMemoryStats has no pointers");
QE_STATIC_ASSERT(sizeof(QeHostEvent) == 44, "QeHostEvent with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeCoreApi) == 80, "QeCoreApi with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostValueEntry) == 28, "QeHostValueEntry with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostHeaderEntry) == 16, "QeHostHeaderEntry with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostRequest) == 80, "QeHostRequest with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostResponse) == 98, "QeHostResponse with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostApiDescription) == 36, "QeHostApiDescription with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostFunctionRecord) == 150, "QeHostFunctionRecord with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostArgumentRecord) == 41, "QeHostArgumentRecord with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostLocationEntry) == 12, "QeHostLocationEntry with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostStringListEntry) == 20, "QeHostStringListEntry with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostTypeRecord) == 68, "QeHostTypeRecord with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostFieldRecord) == 45, "QeHostFieldRecord with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostEnumeratorRecord) == 28,
                 "QeHostEnumeratorRecord with 8-byte pointers");
QE_STATIC_ASSERT(sizeof(QeHostEventRecord) == 52, "QeHostEventRecord with 8-byte pointers");
#endif

/* ------------------------------------------------------------------------
 * The one exported function. */
#if !defined(QE_BUILDING_PLUGIN)
#define QE_EXPORT
#elif defined(_WIN32)
#define QE_EXPORT __declspec(dllexport)
#else
#define QE_EXPORT __attribute__((visibility("default")))
#endif

#define QE_PLUGIN_ENTRY_NAME "load_qor_queue_eligibility"
typedef void(QE_CALL* QePluginEntry)(QePluginHandshake* handshake);

QE_EXPORT void QE_CALL load_qor_queue_eligibility(QePluginHandshake* handshake);

#ifdef __cplusplus
}
#endif

#endif /* QOR_QUEUE_ELIGIBILITY_H */
