// A message: a what code and an ordered list of named, typed fields,
// each holding one or more values of its type.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "SupportDefs.h"

class BMessage {
public:
    uint32 what = 0;

    BMessage() = default;
    explicit BMessage(uint32 code) : what(code) {}
    BMessage(const BMessage&) = default;
    BMessage& operator=(const BMessage&) = default;
    virtual ~BMessage() = default;

    status_t AddInt32(const char* name, int32 value);
    status_t AddInt64(const char* name, int64 value);
    status_t AddFloat(const char* name, float value);
    status_t AddBool(const char* name, bool value);
    status_t AddString(const char* name, const char* value);

    // A failed Find leaves *value as it was.
    status_t FindInt32(const char* name, int32* value) const { return FindInt32(name, 0, value); }
    status_t FindInt32(const char* name, int32 index, int32* value) const;
    status_t FindInt64(const char* name, int64* value) const { return FindInt64(name, 0, value); }
    status_t FindInt64(const char* name, int32 index, int64* value) const;
    status_t FindFloat(const char* name, float* value) const { return FindFloat(name, 0, value); }
    status_t FindFloat(const char* name, int32 index, float* value) const;
    status_t FindBool(const char* name, bool* value) const { return FindBool(name, 0, value); }
    status_t FindBool(const char* name, int32 index, bool* value) const;
    // The text stays owned by the message.
    status_t FindString(const char* name, const char** value) const {
        return FindString(name, 0, value);
    }
    status_t FindString(const char* name, int32 index, const char** value) const;

    // Fields in the order they were first added.
    int32 CountNames(type_code type) const;
    status_t GetInfo(type_code type, int32 index, const char** nameFound, type_code* typeFound,
                     int32* countFound = nullptr) const;
    status_t GetInfo(const char* name, type_code* typeFound, int32* countFound = nullptr) const;
    bool HasField(const char* name) const { return FieldFor(name) != nullptr; }
    bool IsEmpty() const { return fFields.empty(); }
    void MakeEmpty() { fFields.clear(); }

    // The flat form, for crossing a process boundary (layout in MessageFlat.cpp).
    // FlattenedSize is negative (B_BAD_VALUE) when a string is too long for the form.
    ssize_t FlattenedSize() const;
    // B_BAD_VALUE when the buffer is null or smaller than FlattenedSize().
    status_t Flatten(char* buffer, ssize_t size) const;
    status_t Flatten(std::string* out) const;
    // The buffer must hold exactly one flat message. B_BAD_DATA for anything
    // malformed; on failure the message is left as it was.
    status_t Unflatten(const char* buffer, size_t size);

    using Value = std::variant<int32, int64, float, bool, std::string>;

    // The values of one field. Nearly every field holds one value, kept in place so
    // that filling a message costs no allocation per field.
    class ValueList {
    public:
        size_t size() const { return fCount; }
        bool empty() const { return fCount == 0; }
        const Value& operator[](size_t i) const { return i == 0 ? fFirst : fMore[i - 1]; }
        void push_back(Value value) {
            if (fCount == 0)
                fFirst = std::move(value);
            else
                fMore.push_back(std::move(value));
            fCount++;
        }

        class const_iterator {
        public:
            const_iterator(const ValueList* list, size_t index) : fList(list), fIndex(index) {}
            const Value& operator*() const { return (*fList)[fIndex]; }
            const Value* operator->() const { return &(*fList)[fIndex]; }
            const_iterator& operator++() {
                fIndex++;
                return *this;
            }
            bool operator!=(const const_iterator& o) const { return fIndex != o.fIndex; }
            bool operator==(const const_iterator& o) const { return fIndex == o.fIndex; }

        private:
            const ValueList* fList;
            size_t fIndex;
        };
        const_iterator begin() const { return const_iterator(this, 0); }
        const_iterator end() const { return const_iterator(this, fCount); }

    private:
        Value fFirst;
        std::vector<Value> fMore;
        size_t fCount = 0;
    };

    struct Field {
        std::string name;
        type_code type;
        ValueList values;
    };
    // Read-only view of the fields, for printing and flattening.
    const std::vector<Field>& Fields() const { return fFields; }

private:
    status_t Add(const char* name, type_code type, Value value);
    const Field* FieldFor(const char* name) const;
    template <typename T>
    status_t Find(const char* name, type_code type, int32 index, T* out) const;

    std::vector<Field> fFields;
};
