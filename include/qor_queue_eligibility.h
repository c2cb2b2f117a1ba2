/* qor_queue_eligibility.h — the C boundary between the plugin and the core.
 *
 * Defines: the host object (QeHostObject) with its type codes, the map entry
 * (QeHostMapEntry) and the host result (QeHostResult): the plain records in
 * which values cross the boundary, readable by both sides without sharing any
 * class. Pure C11 and C++; every record is packed and little-endian, fields in
 * their documented order.
 *
 * Sizes: with 4-byte pointers the records have their documented sizes (12, 17
 * and 17 bytes), asserted below. With 8-byte pointers the pointer-width fields
 * widen (20, 29 and 29 bytes); the field order stays.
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

#ifdef __cplusplus
}
#endif

#endif /* QOR_QUEUE_ELIGIBILITY_H */
