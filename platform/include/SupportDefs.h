// Integer types, status codes and type codes of the platform.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Supplies the integer widths, status codes and field type tags that the other headers build on.
// Errors are negative and success is 0. A signed return value can therefore carry either a result,
// such as a file descriptor or thread id, or an error.
typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef int32 status_t;
typedef int64 bigtime_t;
typedef uint32 type_code;

// Error codes: the general errors start at the most negative int32, as on the OS.
enum : status_t {
    // Counting up from INT32_MIN keeps each sum negative without overflow: B_TIMED_OUT is
    // INT32_MIN + 9, which is -2147483639.
    B_GENERAL_ERROR_BASE = INT32_MIN,
    B_NO_MEMORY = B_GENERAL_ERROR_BASE + 0,
    B_IO_ERROR = B_GENERAL_ERROR_BASE + 1,
    B_PERMISSION_DENIED = B_GENERAL_ERROR_BASE + 2,
    B_BAD_INDEX = B_GENERAL_ERROR_BASE + 3,
    B_BAD_TYPE = B_GENERAL_ERROR_BASE + 4,
    B_BAD_VALUE = B_GENERAL_ERROR_BASE + 5,
    B_MISMATCHED_VALUES = B_GENERAL_ERROR_BASE + 6,
    B_NAME_NOT_FOUND = B_GENERAL_ERROR_BASE + 7,
    B_NAME_IN_USE = B_GENERAL_ERROR_BASE + 8,
    B_TIMED_OUT = B_GENERAL_ERROR_BASE + 9,
    B_INTERRUPTED = B_GENERAL_ERROR_BASE + 10,
    B_WOULD_BLOCK = B_GENERAL_ERROR_BASE + 11,
    B_CANCELED = B_GENERAL_ERROR_BASE + 12,
    B_NO_INIT = B_GENERAL_ERROR_BASE + 13,
    B_BUSY = B_GENERAL_ERROR_BASE + 14,
    B_NOT_ALLOWED = B_GENERAL_ERROR_BASE + 15,
    B_BAD_DATA = B_GENERAL_ERROR_BASE + 16,

    B_OS_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x1000,
    B_BAD_SEM_ID = B_OS_ERROR_BASE + 0,
    B_NO_MORE_SEMS = B_OS_ERROR_BASE + 1,
    B_BAD_THREAD_ID = B_OS_ERROR_BASE + 0x300,
    B_NO_MORE_THREADS = B_OS_ERROR_BASE + 0x301,
    B_BAD_THREAD_STATE = B_OS_ERROR_BASE + 0x302,
    B_BAD_PORT_ID = B_OS_ERROR_BASE + 0x400,

    B_STORAGE_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x6000,
    B_ENTRY_NOT_FOUND = B_STORAGE_ERROR_BASE + 3,
    B_NOT_A_DIRECTORY = B_STORAGE_ERROR_BASE + 5,
    B_LINK_LIMIT = B_STORAGE_ERROR_BASE + 7,

    // Sits apart from the based ranges above but is still below B_OK, so a test for less than zero
    // catches it too.
    B_ERROR = -1,
    B_OK = 0,
    B_NO_ERROR = 0,
};

// Field type codes of BMessage.
enum : type_code {
    // The value of a multi-character constant is implementation-defined; GCC and Clang put the
    // first character in the highest byte, making 'LONG' 0x4C4F4E47.
    B_ANY_TYPE = 'ANYT',
    B_BOOL_TYPE = 'BOOL',
    B_FLOAT_TYPE = 'FLOT',
    B_INT32_TYPE = 'LONG',
    B_INT64_TYPE = 'LLNG',
    B_STRING_TYPE = 'CSTR',
};
