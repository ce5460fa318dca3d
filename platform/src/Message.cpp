/*
 * Stores a message's data as an ordered list of named fields, each with one type and one or more
 * values. The typed adders funnel into Add, which appends to the field of that name or starts a
 * new one, and the typed finders funnel into the Find template, which looks up by name, type and
 * index. Lookup is a linear scan in the order in which the names were first added.
 */
#include "Message.h"

#include <cstring>

namespace {
// Comparing the sizes first keeps memcmp within both texts.
bool same_name(const std::string& fieldName, const char* name, size_t length) {
    return fieldName.size() == length && memcmp(fieldName.data(), name, length) == 0;
}
}  // namespace

// The result points into fFields, so it goes stale when a new field makes the vector grow.
const BMessage::Field* BMessage::FieldFor(const char* name) const {
    if (name == nullptr)
        return nullptr;
    size_t length = strlen(name);
    for (const Field& field : fFields)
        if (same_name(field.name, name, length))
            return &field;
    return nullptr;
}

status_t BMessage::Add(const char* name, type_code type, Value value) {
    if (name == nullptr)
        return B_BAD_VALUE;
    size_t length = strlen(name);
    for (Field& field : fFields) {
        if (same_name(field.name, name, length)) {
            // The first value fixes the field's type: after AddInt32("x", 1), AddFloat("x", 2)
            // returns B_BAD_TYPE and leaves the message unchanged.
            if (field.type != type)
                return B_BAD_TYPE;
            field.values.push_back(std::move(value));
            return B_OK;
        }
    }
    // Pointer messages carry about a dozen fields: one allocation for all of them.
    if (fFields.empty())
        fFields.reserve(12);
    Field& field = fFields.emplace_back();
    field.name.assign(name, length);
    field.type = type;
    field.values.push_back(std::move(value));
    return B_OK;
}

status_t BMessage::AddInt32(const char* name, int32 value) {
    return Add(name, B_INT32_TYPE, value);
}
status_t BMessage::AddInt64(const char* name, int64 value) {
    return Add(name, B_INT64_TYPE, value);
}
status_t BMessage::AddFloat(const char* name, float value) {
    return Add(name, B_FLOAT_TYPE, value);
}
status_t BMessage::AddBool(const char* name, bool value) {
    return Add(name, B_BOOL_TYPE, value);
}

status_t BMessage::AddString(const char* name, const char* value) {
    if (value == nullptr)
        return B_BAD_VALUE;
    // Held as a std::string, so the message has its own copy of the text.
    return Add(name, B_STRING_TYPE, std::string(value));
}

template <typename T>
status_t BMessage::Find(const char* name, type_code type, int32 index, T* out) const {
    const Field* field = FieldFor(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (field->type != type)
        return B_BAD_TYPE;
    // Values are numbered from 0 in the order added, so a field with two values accepts 0 and 1.
    // The caller's variable is written only once these checks have passed.
    if (index < 0 || index >= static_cast<int32>(field->values.size()))
        return B_BAD_INDEX;
    if (out == nullptr)
        return B_BAD_VALUE;
    // A string is lent, not copied: the pointer refers to text inside the message, and adding more
    // values or fields can move that text. Callers that go on changing the message should copy it
    // first.
    if constexpr (std::is_same_v<T, const char*>)
        *out = std::get<std::string>(field->values[static_cast<size_t>(index)]).c_str();
    else
        *out = std::get<T>(field->values[static_cast<size_t>(index)]);
    return B_OK;
}

status_t BMessage::FindInt32(const char* name, int32 index, int32* value) const {
    return Find(name, B_INT32_TYPE, index, value);
}
status_t BMessage::FindInt64(const char* name, int32 index, int64* value) const {
    return Find(name, B_INT64_TYPE, index, value);
}
status_t BMessage::FindFloat(const char* name, int32 index, float* value) const {
    return Find(name, B_FLOAT_TYPE, index, value);
}
status_t BMessage::FindBool(const char* name, int32 index, bool* value) const {
    return Find(name, B_BOOL_TYPE, index, value);
}
status_t BMessage::FindString(const char* name, int32 index, const char** value) const {
    return Find(name, B_STRING_TYPE, index, value);
}

// GetInfo with the same type accepts indexes from 0 up to this count minus one.
int32 BMessage::CountNames(type_code type) const {
    int32 count = 0;
    for (const Field& field : fFields)
        if (type == B_ANY_TYPE || field.type == type)
            count++;
    return count;
}

status_t BMessage::GetInfo(type_code type, int32 index, const char** nameFound,
                           type_code* typeFound, int32* countFound) const {
    if (index < 0)
        return B_BAD_INDEX;
    for (const Field& field : fFields) {
        if (type != B_ANY_TYPE && field.type != type)
            continue;
        // The index counts down over matching fields only: with int32 "a", string "b" and int32
        // "c", B_INT32_TYPE and index 1 pass over "b" and find "c".
        if (index-- == 0) {
            if (nameFound != nullptr)
                *nameFound = field.name.c_str();
            if (typeFound != nullptr)
                *typeFound = field.type;
            if (countFound != nullptr)
                *countFound = static_cast<int32>(field.values.size());
            return B_OK;
        }
    }
    return B_BAD_INDEX;
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, int32* countFound) const {
    const Field* field = FieldFor(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (typeFound != nullptr)
        *typeFound = field->type;
    if (countFound != nullptr)
        *countFound = static_cast<int32>(field->values.size());
    return B_OK;
}
